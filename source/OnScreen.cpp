// Kept apart: Xlib's macros (KeyPress, None, Bool) clash with JUCE's names.
// JUCE's X declarations (Linux and BSD only), for its own connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "OnScreen.h"

#include <cstring>
#include <vector>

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

void mapEmbeddedViews (const juce::Component& component)
{
#if JUCE_LINUX || JUCE_BSD
    // The embedding maps the web view's window only when its XEMBED_MAPPED
    // flag changes; once left unmapped otherwise (a blank first start), the
    // shown window stays blank. The flag still says whether it should show.
    auto* peer = component.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return;

    auto& x = *juce::X11Symbols::getInstance();
    const auto infoAtom = juce::XWindowSystem::getInstance()->getAtoms().XembedInfo;
    constexpr long mappedFlag = 1; // XEMBED_MAPPED

    const auto children = [&] (::Window parent) {
        std::vector<::Window> found;
        ::Window root = 0, parentOfParent = 0, *list = nullptr;
        unsigned int n = 0;
        if (x.xQueryTree (display, parent, &root, &parentOfParent, &list, &n) != 0 && list != nullptr)
        {
            found.assign (list, list + n);
            x.xFree (list);
        }
        return found;
    };
    const auto mapState = [&] (::Window w) {
        XWindowAttributes attributes {};
        return x.xGetWindowAttributes (display, w, &attributes) != 0 ? attributes.map_state : -1;
    };

    // The web view's window is the helper's, which may be gone at any moment:
    // its errors are caught here, never handed to the host's handler.
    juce::XWindowSystemUtilities::ScopedXErrorTrap trap (display);
    for (const auto host : children ((::Window) peer->getNativeHandle()))
    {
        if (mapState (host) != IsViewable)
            continue;

        for (const auto client : children (host))
        {
            if (mapState (client) != IsUnmapped)
                continue;

            // As the embedding reads it: mapped unless the flag says otherwise.
            juce::XWindowSystemUtilities::GetXProperty info (display, client, infoAtom, 0, 2, false, infoAtom);
            long flags = mappedFlag;
            if (info.success && info.actualFormat == 32 && info.numItems >= 2 && info.data != nullptr)
                std::memcpy (&flags, info.data + sizeof (long), sizeof (long));

            if ((flags & mappedFlag) != 0)
                x.xMapWindow (display, client);
        }
    }
#else
    juce::ignoreUnused (component);
#endif
}

} // namespace prismel
