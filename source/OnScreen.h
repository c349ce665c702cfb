#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace prismel
{

// Whether the component's window can be seen at all: false while the window
// or one of its ancestors is unmapped or minimised. Linux only; true elsewhere.
bool isOnScreen (const juce::Component&);

} // namespace prismel
