#pragma once
// What the X server itself says about the native windows under a JUCE window,
// asked on a connection of the test's own.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace prismel::test
{
struct EmbeddedWindow
{
    juce::Rectangle<int> host;   // the embedding window, in the top-level window's pixels
    juce::Rectangle<int> client; // the foreign window inside it, in the embedding window's pixels
};

// The mapped child windows of the peer's window that hold a foreign window
// (the web view's), as the X server has them now.
std::vector<EmbeddedWindow> embeddedWindows (juce::ComponentPeer&);
} // namespace prismel::test
