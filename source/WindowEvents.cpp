// JUCE's X declarations, for its own connection (only X11 builds use them).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_EventLoopInternal_linux.h>
#endif

namespace prismel
{
void handleWindowEventsSentSoFar()
{
    JUCE_ASSERT_MESSAGE_THREAD
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    int fd = -1;
    {
        // A round trip: whatever the server had for us when it answered is now queued here.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* x = juce::X11Symbols::getInstance();
        x->xSync (display, False);
        fd = x->xConnectionNumber (display);
    }
    // The display's own handler, so each event goes where JUCE sends it.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
#endif
}
} // namespace prismel
