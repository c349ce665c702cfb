#pragma once
// The host's own look at its windows through the X server, on a connection
// of its own, as a desktop or a host toolkit acts on them.

namespace prismel::test
{
// Maps or unmaps a window (a host hiding its plug-in window); waits until the
// X server has done it.
bool setWindowMapped (unsigned long window, bool mapped);

// Makes any X error end the process with exit status 3, as GDK's handler
// does for a connection that is not its own (a plug-in's); says which error
// it was first. The display gets the atoms a desktop has.
void makeXErrorsFatal();

} // namespace prismel::test
