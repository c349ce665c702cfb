// Kept apart: Xlib's macros (KeyPress, None, Bool) clash with JUCE's names.
// JUCE's own X declarations, for its connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "NativeWindows.h"
#include "WindowEvents.h"

#include <X11/Xlib.h>

namespace prismel::test
{
namespace
{
// Opens a connection of its own to the default display, apart from JUCE's, and keeps it for the
// program's life; display stays null when the open fails, and only an opened display is closed.
struct Connection
{
    Display* display = XOpenDisplay (nullptr);
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
};

// Copies the window's direct children out of the server's array before XFree releases it; a failed
// query or a childless window gives an empty vector.
std::vector<Window> childrenOf (Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;

    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        result.assign (children, children + count);
        XFree (children);
    }
    return result;
}

// The peer's embedding windows: its mapped children that hold a foreign window.
struct Embedding
{
    Window window;
    XWindowAttributes host;
    std::vector<Window> inner;
};

// A child counts only when its attributes can be read, it is viewable and it has at least one
// child of its own; unmapped or unreadable children are skipped.
std::vector<Embedding> embeddingsOf (Display* display, Window top)
{
    std::vector<Embedding> found;
    for (const auto child : childrenOf (display, top))
    {
        XWindowAttributes host {};
        if (XGetWindowAttributes (display, child, &host) == 0 || host.map_state != IsViewable)
            continue;
        if (auto inner = childrenOf (display, child); ! inner.empty())
            found.push_back ({ child, host, std::move (inner) });
    }
    return found;
}
} // namespace

std::vector<EmbeddedWindow> embeddedWindows (juce::ComponentPeer& peer)
{
    // Opened on the first call; with no display every call returns an empty list.
    static Connection connection;
    std::vector<EmbeddedWindow> found;
    auto* display = connection.display;
    if (display == nullptr)
        return found;

    // On X11 a JUCE peer's native handle is its top-level Window id, which the cast passes to the
    // tree queries.
    for (const auto& embedding : embeddingsOf (display, reinterpret_cast<Window> (peer.getNativeHandle())))
    {
        for (const auto inner : embedding.inner)
        {
            XWindowAttributes client {};
            if (XGetWindowAttributes (display, inner, &client) == 0)
                continue;

            const auto& host = embedding.host;
            found.push_back ({ { host.x, host.y, host.width, host.height },
                               { client.x, client.y, client.width, client.height } });
            // Only the first readable inner window of each embedding is reported, so each entry
            // pairs one host with one client.
            break;
        }
    }
    return found;
}

void handleJuceXEventsOnly()
{
    juce::XWindowSystem::getInstance();
    handleWindowEventsSentSoFar();
}

bool sendKeyboardRequestOfTheWebView (juce::ComponentPeer& peer)
{
    static Connection connection;
    auto* display = connection.display;
    if (display == nullptr)
        return false;

    // Only the first embedding is used: the body returns on its first pass, and false is left for
    // a peer with no embedding.
    for (const auto& embedding : embeddingsOf (display, reinterpret_cast<Window> (peer.getNativeHandle())))
    {
        const auto child = embedding.window;
        // As the toolkit's plug sends it (XEMBED_REQUEST_FOCUS).
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = child;
        e.xclient.message_type = XInternAtom (display, "_XEMBED", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        // data.l[0] carries the timestamp and data.l[1] the XEmbed message code.
        e.xclient.data.l[1] = 3;
        XSendEvent (display, child, False, NoEventMask, &e);
        // Waits until the server has processed the sent event, so the JUCE side can receive it the
        // next time its events are handled.
        XSync (display, False);
        return true;
    }
    return false;
}
} // namespace prismel::test
