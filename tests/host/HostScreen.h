#pragma once
// The host's own look at its windows through the X server, on a connection
// of its own, as a desktop or a host toolkit acts on them.

#include <dlfcn.h>

namespace prismel::test
{
// Maps or unmaps a window (a host hiding its plug-in window); waits until the
// X server has done it.
bool setWindowMapped (unsigned long window, bool mapped);

// Makes any X error end the process with exit status 3, as GDK's handler
// does for a connection that is not its own (a plug-in's); says which error
// it was first. The display gets the atoms a desktop has.
void makeXErrorsFatal();

// Like a real host, keep X errors from ending the process: a bare virtual
// display lacks atoms that a desktop provides, and Xlib's default handler
// exits on the first error.
struct TolerantXErrors
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    SetHandler set = nullptr;
    Handler previous = nullptr;

    TolerantXErrors()
    {
        if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
            set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler"));
        if (set != nullptr)
            previous = set ([] (void*, void*) { return 0; });
    }
    ~TolerantXErrors()
    {
        if (set != nullptr)
            set (previous);
    }
};

} // namespace prismel::test
