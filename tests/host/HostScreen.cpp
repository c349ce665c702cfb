// Kept apart: Xlib's macros (KeyPress, None, Bool) clash with JUCE's names.
#include "HostScreen.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <initializer_list>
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
    // A desktop's window manager has these; a bare virtual display does not,
    // and a window's properties would name no atom at all.
    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                              "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_MOVERESIZE",
                              "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL",
                              "_NET_WORKAREA" })
        XInternAtom (display(), name, False);
    XSync (display(), False);

    XSetErrorHandler ([] (Display*, XErrorEvent* e) -> int {
        std::fprintf (stderr, "fatal X error: code %d, request %d.%d, resource 0x%lx\n", (int) e->error_code,
                      (int) e->request_code, (int) e->minor_code, (unsigned long) e->resourceid);
        std::fflush (stderr);
        ::_exit (3);
    });
}

} // namespace prismel::test
