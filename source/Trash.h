#pragma once

#include <juce_core/juce_core.h>

namespace prismel
{
/** Moves a file into the user's trash, where the desktop lists it and can put
    it back. Returns false, with the file left where it was, when that fails.
    On Linux the home trash is written as the freedesktop.org trash layout
    describes ($XDG_DATA_HOME/Trash with files/ and info/); elsewhere JUCE's
    own trash call is used.
*/
bool moveFileToTrash (const juce::File& file);

#if JUCE_LINUX || JUCE_BSD
/** The user's home trash folder: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash. */
juce::File userTrashFolder();

/** A path as the Path line of a .trashinfo file holds it: each byte other than
    an unreserved character or "/" as %XX. */
juce::String escapedTrashPath (const juce::String& path);
#endif
} // namespace prismel
