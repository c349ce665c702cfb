// Kept apart: Xlib's macros (KeyPress, None, Bool) clash with JUCE's names.
// JUCE's X declarations (Linux and BSD only), for its own connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "OnScreen.h"

namespace prismel
{

bool isOnScreen (const juce::Component& component)
{
#if JUCE_LINUX || JUCE_BSD
    // A host that closes its plug-in window often only unmaps it (or an
    // ancestor); nothing reaches the editor or the web view then, but the
    // X server knows: a window is viewable only while all its ancestors are mapped.
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return true;

    XWindowAttributes attributes {};
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) peer->getNativeHandle(), &attributes) == 0)
            return true;
    }
    return attributes.map_state == IsViewable;
#else
    juce::ignoreUnused (component);
    return true;
#endif
}

} // namespace prismel
