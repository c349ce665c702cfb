// What the plug-in starts inside a host, seen from the host: its web view's
// helper and the desktop queries of its window code hold none of the host's
// descriptors and leave no zombie behind.
#include "HostScreen.h"
#include "support/Processes.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
using prismel::test::ChildInfo;
using prismel::test::ScopedEnv;
using prismel::test::TolerantXErrors;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void pumpMessagesFor (int ms)
{
    const auto end = nowMs() + ms;
    while (nowMs() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Pumps the host's messages until done() holds or timeoutMs has passed.
bool pumpUntil (const std::function<bool()>& done, double timeoutMs)
{
    for (const auto end = nowMs() + timeoutMs; ! done();)
    {
        if (nowMs() > end)
            return false;
        pumpMessagesFor (50);
    }
    return true;
}

// The plug-in's editor open in a host's window, with a home of its own and
// the test page.
struct OpenEditor
{
    const juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("prismel-host-home-" + juce::Uuid().toString(), {}, false);
    const ScopedEnv homeEnv { "HOME", (home.createDirectory(), home.getFullPathName().toRawUTF8()) };
    const ScopedEnv dataEnv { "XDG_DATA_HOME", nullptr };
    const ScopedEnv cacheEnv { "XDG_CACHE_HOME", nullptr };
    const ScopedEnv uiEnv { "PRISMEL_UI_DIR", juce::File (PRISMEL_TEST_FIXTURES).getChildFile ("host-ui").getFullPathName().toRawUTF8() };
    const TolerantXErrors xErrors;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;

    OpenEditor()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, PRISMEL_VST3_BUNDLE);
        if (found.isEmpty())
            return;

        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VST3PluginFormat());
        juce::String error;
        instance = formats.createPluginInstance (*found[0], 48000.0, 512, error);
        if (instance == nullptr)
            return;

        instance->prepareToPlay (48000.0, 512);
        editor.reset (instance->createEditorIfNeeded());
        if (editor == nullptr)
            return;

        window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->addToDesktop();
        window->setVisible (true);
    }

    ~OpenEditor()
    {
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        if (editor != nullptr)
            instance->editorBeingDeleted (editor.get());
        editor.reset();
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
        home.deleteRecursively();
    }

    bool isOpen() const { return window != nullptr; }
};

// The web view's helper, once it runs as itself (after its exec), and
// everything it started; empty while there is none.
std::vector<ChildInfo> webViewHelperTree()
{
    for (const auto& child : prismel::test::childrenOf ((int) ::getpid()))
    {
        // A file of /proc has no size, so it is read to its end; the
        // arguments are separated by NULs.
        std::ifstream in ("/proc/" + std::to_string (child.pid) + "/cmdline", std::ios::binary);
        const std::string args ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        if (child.state != 'Z' && args.find (std::string ("--juce-gtkwebkitfork-child") + '\0') != std::string::npos)
            return prismel::test::processTreeOf (child);
    }
    return {};
}

bool hasWebProcess (const std::vector<ChildInfo>& tree)
{
    for (const auto& process : tree)
        if (process.name.startsWith ("WebKitWebProc"))
            return true;
    return false;
}

juce::String describe (const std::vector<ChildInfo>& processes)
{
    juce::StringArray names;
    for (const auto& p : processes)
        names.add (juce::String (p.pid) + " " + juce::String::charToString (p.state) + " " + p.name);
    return names.joinIntoString (", ");
}
} // namespace

// A host that opened a pipe and a file without close-on-exec: neither reaches
// the web view's helper nor the WebKit processes it starts.
TEST (HostChildren, TheWebViewHelperHoldsNoneOfTheHostsDescriptors)
{
    juce::Desktop::getInstance();
    const prismel::test::InheritableDescriptors hostOwn (
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("prismel-host-file", ".txt", false));
    ASSERT_TRUE (hostOwn.isOpen());

    OpenEditor open;
    ASSERT_TRUE (open.isOpen());

    std::vector<ChildInfo> tree;
    ASSERT_TRUE (pumpUntil ([&] { return hasWebProcess (tree = webViewHelperTree()); }, 90000.0))
        << "no web view helper with a WebKit web process; seen: " << describe (tree);

    for (const auto& process : tree)
    {
        const auto held = hostOwn.foundIn (prismel::test::descriptorTargets (process.pid));
        EXPECT_TRUE (held.isEmpty()) << process.name << " (" << process.pid << ") holds " << held;
    }
}

// The window code asks the desktop's settings tool for the scale and the
// theme. Here each query stalls, waiting for its schemas, as on a machine too
// busy to run it in time: while it runs it holds none of the host's
// descriptors, and once it ends it stays behind neither as a zombie of the
// host nor running.
TEST (HostChildren, AStalledDesktopQueryHoldsNothingOfTheHostsAndLeavesNoZombie)
{
    // The host's own queries are done before the stalling starts.
    juce::Desktop::getInstance();
    const prismel::test::InheritableDescriptors hostOwn (
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("prismel-host-file", ".txt", false));
    ASSERT_TRUE (hostOwn.isOpen());

    const auto schemas = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("prismel-stalled-schemas", {}, false);
    ASSERT_TRUE (schemas.createDirectory());
    const auto fifo = schemas.getChildFile ("gschemas.compiled");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The queries run on the message thread, so they are watched from another.
    std::atomic<bool> watching { true };
    juce::StringArray queries, held;
    std::thread watcher ([&] {
        while (watching)
        {
            for (const auto& child : prismel::test::childrenOf ((int) ::getpid()))
            {
                if (child.name != "gsettings" || child.state == 'Z')
                    continue;
                queries.addIfNotAlreadyThere (juce::String (child.pid));
                const auto holds = hostOwn.foundIn (prismel::test::descriptorTargets (child.pid));
                if (holds.isNotEmpty())
                    held.addIfNotAlreadyThere ("gsettings (" + juce::String (child.pid) + ") holds " + holds);
            }
            juce::Thread::sleep (20);
        }
    });

    {
        // A reader of the FIFO waits in its open() until a writer comes.
        const ScopedEnv stalled ("GSETTINGS_SCHEMA_DIR", schemas.getFullPathName().toRawUTF8());
        OpenEditor open;
        EXPECT_TRUE (open.isOpen());
        EXPECT_TRUE (pumpUntil ([] { return hasWebProcess (webViewHelperTree()); }, 90000.0));

        // Now every waiting query goes on and ends; later ones find no FIFO.
        const auto writer = ::open (fifo.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
        EXPECT_GE (writer, 0);
        (void) fifo.deleteFile();
        pumpMessagesFor (200);
        ::close (writer);
        watching = false;
        watcher.join();
    }

    const auto leftBehind = [] {
        std::vector<ChildInfo> left;
        for (const auto& child : prismel::test::childrenOf ((int) ::getpid()))
            if (child.state == 'Z' || child.name == "gsettings")
                left.push_back (child);
        return left;
    };
    // The helper, ended with the editor, is reaped a moment later.
    pumpUntil ([&] { return leftBehind().empty(); }, 5000.0);
    schemas.deleteRecursively();

    EXPECT_FALSE (queries.isEmpty()) << "the plug-in ran no desktop query";
    EXPECT_EQ (held.joinIntoString ("; "), "");
    EXPECT_EQ (describe (leftBehind()), "");
}

// A helper whose end the close gives up waiting for (here a tracer holds its
// exit back for three seconds, as a busy machine may delay a killed
// process's end) is reaped once it has ended: it stays no zombie in the host.
TEST (HostChildren, AHelperTheCloseGaveUpOnIsReapedOnceItEnds)
{
    juce::Desktop::getInstance();
    int helper = -1;
    pid_t tracer = -1;
    {
        OpenEditor open;
        ASSERT_TRUE (open.isOpen());

        std::vector<ChildInfo> tree;
        ASSERT_TRUE (pumpUntil ([&] { return hasWebProcess (tree = webViewHelperTree()); }, 90000.0))
            << "no web view helper with a WebKit web process; seen: " << describe (tree);
        helper = tree.front().pid;

        int ready[2];
        ASSERT_EQ (::pipe (ready), 0);
        tracer = ::fork();
        if (tracer == 0)
        {
            // Between fork and exit only async-signal-safe calls.
            const char attached = ::ptrace (PTRACE_SEIZE, helper, nullptr, nullptr) == 0 ? 1 : 0;
            [[maybe_unused]] const auto written = ::write (ready[1], &attached, 1);
            const timespec hold { 3, 0 };
            ::nanosleep (&hold, nullptr);
            ::_exit (0);
        }
        ::close (ready[1]);
        char attached = 0;
        const auto got = ::read (ready[0], &attached, 1);
        ::close (ready[0]);
        ASSERT_TRUE (tracer > 0 && got == 1 && attached == 1) << "the tracer could not attach to the helper";
    }

    ASSERT_EQ (::waitpid (tracer, nullptr, 0), tracer);
    const auto reaped = [helper] { return ::kill (helper, 0) != 0 && errno == ESRCH; };
    EXPECT_TRUE (pumpUntil (reaped, 5000.0)) << "the helper " << helper << " stays in the host: "
                                             << describe (prismel::test::childrenOf ((int) ::getpid()));
}
