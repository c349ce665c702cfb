#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace prismel
{

// Whether the component's window can be seen at all: false while the window
// or one of its ancestors is unmapped or minimised. Linux only; true elsewhere.
bool isOnScreen (const juce::Component&);

// Maps the embedded web view's window where it was left unmapped although it
// says it should be shown. Linux only; nothing elsewhere.
void mapEmbeddedViews (const juce::Component&);

} // namespace prismel
