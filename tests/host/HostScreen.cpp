// Kept apart: Xlib's macros (KeyPress, None, Bool) clash with JUCE's names.
#include "HostScreen.h"

#include <X11/Xlib.h>

namespace prismel::test
{
namespace
{
Display* display()
{
    static Display* const connection = XOpenDisplay (nullptr);
    return connection;
}
} // namespace

bool setWindowMapped (unsigned long window, bool mapped)
{
    auto* dpy = display();
    if (dpy == nullptr)
        return false;
    if (mapped)
        XMapWindow (dpy, window);
    else
        XUnmapWindow (dpy, window);
    XSync (dpy, False);
    return true;
}

} // namespace prismel::test
