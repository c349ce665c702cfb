#pragma once
// The host's own look at its windows through the X server, on a connection
// of its own, as a desktop or a host toolkit acts on them.

namespace prismel::test
{
// Maps or unmaps a window (a host hiding its plug-in window); waits until the
// X server has done it.
bool setWindowMapped (unsigned long window, bool mapped);

} // namespace prismel::test
