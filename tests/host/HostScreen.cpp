// Kept apart: Xlib's macros (KeyPress, None, Bool) clash with JUCE's names.
#include "HostScreen.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>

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

void makeXErrorsFatal()
{
    XSetErrorHandler ([] (Display*, XErrorEvent* e) -> int {
        std::fprintf (stderr, "fatal X error: code %d, request %d.%d, resource 0x%lx\n", (int) e->error_code,
                      (int) e->request_code, (int) e->minor_code, (unsigned long) e->resourceid);
        std::fflush (stderr);
        ::_exit (3);
    });
}

} // namespace prismel::test
