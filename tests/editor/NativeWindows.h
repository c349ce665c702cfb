#pragma once
// What the X server itself says about the native windows under a JUCE window,
// asked on a connection of the test's own; and JUCE's X connection run alone.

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

// Waits until the X server has answered all JUCE has sent it, then runs JUCE's
// handler of the X connection and nothing else, as a VST3 host may: what JUCE
// posts from those events stays on its message queue.
void handleJuceXEventsOnly();

// Sends, from another X connection, the web view's request for the keyboard
// as its toolkit does on a click; false when the peer embeds no window.
bool sendKeyboardRequestOfTheWebView (juce::ComponentPeer&);
} // namespace prismel::test
