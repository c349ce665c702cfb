#pragma once

namespace prismel
{
/** Handles, here and now, the window system's events that are already on
    their way to this program. A page's call can overtake an event that was
    sent before it (the web view's helper hands its keyboard request to the
    X server, its call to a pipe): the call then acts on a stale picture of
    who holds the keyboard unless what was sent first is seen first.
    Message thread only; elsewhere than X11 this does nothing.
*/
void handleWindowEventsSentSoFar();
} // namespace prismel
