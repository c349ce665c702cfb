// The Linux program's entry. JUCE's own would wait without a word when the X
// display is missing (it runs on with no window) or does not answer (the
// connection blocks): this one looks at the display first, with a time limit,
// and says what is wrong. The web view's helper process, which the program
// starts as itself with JUCE's own first argument, goes straight to JUCE.
#include <juce_events/juce_events.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
constexpr const char* kCommand = "halvorin-prismel";
constexpr auto kDisplayWait = std::chrono::seconds (4);

enum class DisplayCheck
{
    opened,
    refused,
    silent,
    noXlib
};

// XOpenDisplay on a thread of its own: a server that accepts the connection
// and never replies holds it for ever, and the program must still end then.
DisplayCheck checkDisplay (const std::string& name)
{
    auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (xlib == nullptr)
        return DisplayCheck::noXlib;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (xlib, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (xlib, "XCloseDisplay"));
    if (openDisplay == nullptr || closeDisplay == nullptr)
        return DisplayCheck::noXlib;

    struct Shared
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool opened = false;
    };
    auto shared = std::make_shared<Shared>();

    // Detached: when the server never answers, the program ends with it blocked.
    std::thread ([shared, name, openDisplay, closeDisplay] {
        auto* display = openDisplay (name.c_str());
        if (display != nullptr)
            closeDisplay (display);
        const std::lock_guard<std::mutex> hold (shared->lock);
        shared->opened = display != nullptr;
        shared->finished = true;
        shared->done.notify_all();
    }).detach();

    std::unique_lock<std::mutex> hold (shared->lock);
    if (! shared->done.wait_for (hold, kDisplayWait, [&] { return shared->finished; }))
        return DisplayCheck::silent;
    return shared->opened ? DisplayCheck::opened : DisplayCheck::refused;
}

void printUsage()
{
    std::printf ("Usage: %s [--help]\n"
                 "\n"
                 "Halvorin Prismel, a music visualizer: it shows the sound of its audio input.\n"
                 "It needs an X display (DISPLAY). The audio device is chosen in the window's\n"
                 "Options menu (Audio/MIDI Settings); the choice is kept in\n"
                 "~/.config/Halvorin Prismel.settings.\n"
                 "\n"
                 "  -h, --help   show this text and exit\n",
                 kCommand);
}

bool isHelp (const char* arg)
{
    return std::strcmp (arg, "--help") == 0 || std::strcmp (arg, "-h") == 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const bool webViewHelper = argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0;

    if (! webViewHelper)
    {
        for (int i = 1; i < argc; ++i)
        {
            if (isHelp (argv[i]))
            {
                printUsage();
                return 0;
            }
        }

        // The name JUCE opens: DISPLAY, or :0.0 when it is empty.
        const char* env = std::getenv ("DISPLAY");
        const bool unset = env == nullptr || *env == '\0';
        const std::string name = unset ? ":0.0" : env;

        const auto check = checkDisplay (name);
        if (check != DisplayCheck::opened)
        {
            const char* why = check == DisplayCheck::silent   ? "it does not answer"
                              : check == DisplayCheck::noXlib ? "libX11.so.6 cannot be loaded"
                              : unset                         ? "DISPLAY is not set"
                                                              : "no X server takes the connection";
            std::fprintf (stderr,
                          "%s: cannot open the display \"%s\" (%s).\n"
                          "%s: start it from a desktop session, or set DISPLAY to a running X server,\n"
                          "%s: for example a virtual one: Xvfb :99 & DISPLAY=:99 %s\n",
                          kCommand, name.c_str(), why, kCommand, kCommand, kCommand);
            std::fflush (stderr);
            // not exit(): the check's thread may still be blocked in Xlib
            std::_Exit (1);
        }
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
