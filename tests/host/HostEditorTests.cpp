// The built VST3's editor, opened the way a host opens it through JUCE's VST3
// hosting. The host cannot reach into the plug-in's page, so the test page
// reports what it received through the plug-in state.
#include <fstream>
#include "HostScreen.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
void pumpMessagesFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

using prismel::test::ScopedEnv;
using prismel::test::TolerantXErrors;

// A home of its own and the test page, for as long as a test runs.
struct TestHome
{
    const juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("prismel-host-home-" + juce::Uuid().toString(), {}, false);
    const bool created = home.createDirectory().wasOk();
    const ScopedEnv homeEnv { "HOME", home.getFullPathName().toRawUTF8() };
    const ScopedEnv uiEnv { "PRISMEL_UI_DIR",
                            juce::File (PRISMEL_TEST_FIXTURES).getChildFile ("host-ui").getFullPathName().toRawUTF8() };
    ~TestHome() { home.deleteRecursively(); }
};

std::unique_ptr<juce::AudioPluginInstance> loadPrismel (const juce::String& bundle = PRISMEL_VST3_BUNDLE)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    if (found.isEmpty())
        return {};

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::String error;
    return formats.createPluginInstance (*found[0], 48000.0, 512, error);
}

struct StateReader final : juce::AudioProcessor
{
    using juce::AudioProcessor::getXmlFromBinary;
};

// What the test page last stored as its state ("frames:N ..."), or "".
juce::String reportOfPage (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);

    // The host wraps the plug-in's own state block, in JUCE's Base64 form, in its own XML.
    const auto outer = StateReader::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (outer == nullptr)
        return {};

    for (auto* child : outer->getChildIterator())
    {
        juce::MemoryBlock decoded;
        if (! decoded.fromBase64Encoding (child->getAllSubText().trim()))
            continue;

        if (const auto inner = StateReader::getXmlFromBinary (decoded.getData(), (int) decoded.getSize()))
        {
            const auto blob = inner->getStringAttribute ("uiblob");
            if (blob.startsWith ("frames:"))
                return blob;
        }
    }
    return {};
}

// A number of the page's report ("frames", "draws", "page", "unanswered"), or -1.
juce::int64 reportedByPage (juce::AudioPluginInstance& instance, const juce::String& key)
{
    const auto report = reportOfPage (instance);
    const auto at = report.indexOf (key + ":");
    return at < 0 ? -1 : report.substring (at + key.length() + 1).getLargeIntValue();
}

// The frame count the page last stored as its state, or -1.
int framesReportedByPage (juce::AudioPluginInstance& instance)
{
    return (int) reportedByPage (instance, "frames");
}

// A host's window around the editor, as a simple host shows it.
std::unique_ptr<juce::DocumentWindow> hostWindowFor (juce::AudioProcessorEditor& editor)
{
    auto window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0);
    window->setUsingNativeTitleBar (true);
    window->setContentNonOwned (&editor, true);
    window->addToDesktop();
    window->setVisible (true);
    return window;
}

// Pumps the host's messages until the page has reported at least n frames, and
// returns how many it reported. Generous: the plug-in starts WebKitGTK in its
// own child process.
int waitForPageFrames (juce::AudioPluginInstance& instance, int n, int stepMs = 50)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 90000.0;
    int frames = framesReportedByPage (instance);
    while (frames < n && juce::Time::getMillisecondCounterHiRes() < end)
    {
        pumpMessagesFor (stepMs);
        frames = framesReportedByPage (instance);
    }
    return frames;
}

// Opens the editor of the VST3 at bundle in a window and returns how many
// frames its page reported.
int framesSeenByPage (const juce::String& bundle)
{
    auto instance = loadPrismel (bundle);
    EXPECT_NE (instance, nullptr);
    if (instance == nullptr)
        return -1;

    juce::Desktop::getInstance(); // opens the display, so libX11 is loaded
    const TolerantXErrors xErrors;
    instance->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (instance->hasEditor());

    int frames = -1;
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        EXPECT_NE (editor, nullptr);
        if (editor == nullptr)
            return -1;
        EXPECT_GE (editor->getWidth(), 520);
        EXPECT_GE (editor->getHeight(), 180);

        const auto window = hostWindowFor (*editor);
        frames = waitForPageFrames (*instance, 20, 100);

        window->clearContentComponent();
        window->removeFromDesktop();
        instance->editorBeingDeleted (editor.get());
    }

    instance->releaseResources();
    instance.reset();
    return frames;
}
} // namespace

TEST (HostEditor, EditorOpensAndItsPageReceivesFrames)
{
    const TestHome testHome;
    const auto frames = framesSeenByPage (PRISMEL_VST3_BUNDLE);
    std::cout << "[ host     ] the page in the hosted VST3 reported " << frames << " frames" << std::endl;
    EXPECT_GE (frames, 20);
}

TEST (HostEditor, PageIsFoundInTheBundleWhereverItLies)
{
    // A copy of the bundle elsewhere, with the test page as its Resources/ui
    // and nothing else to find it by: the plug-in finds it from its own library.
    const TestHome testHome;
    const ScopedEnv uiEnv ("PRISMEL_UI_DIR", "");
    const auto copy = testHome.home.getChildFile ("plug-ins").getChildFile (juce::File (PRISMEL_VST3_BUNDLE).getFileName());
    ASSERT_TRUE (juce::File (PRISMEL_VST3_BUNDLE).copyDirectoryTo (copy));
    const auto ui = copy.getChildFile ("Contents/Resources/ui");
    ASSERT_TRUE (ui.deleteRecursively());
    ASSERT_TRUE (juce::File (PRISMEL_TEST_FIXTURES).getChildFile ("host-ui").copyDirectoryTo (ui));

    const auto frames = framesSeenByPage (copy.getFullPathName());
    std::cout << "[ host     ] the page in the copied VST3 reported " << frames << " frames" << std::endl;
    EXPECT_GE (frames, 20);
}

// The last instance goes from inside a message while the plug-in's own events
// wait: the host's run loop has already copied the callbacks for them, and
// must not call a handler of the instance that went (as pluginval does).
TEST (HostEditor, LastInstanceGoesWhileItsEventsWait)
{
    const TestHome testHome;
    juce::Desktop::getInstance();
    const TolerantXErrors xErrors;

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        auto instance = loadPrismel();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);

        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto window = hostWindowFor (*editor);
        ASSERT_GE (waitForPageFrames (*instance, 5), 5);

        bool gone = false;
        juce::MessageManager::callAsync ([&] {
            window->clearContentComponent();
            window.reset();
            instance->editorBeingDeleted (editor.get());
            editor.reset();
            instance->releaseResources();
            instance.reset();
            gone = true;
        });

        // The plug-in's timers and page post their messages meanwhile, so its
        // descriptors are ready in the same round as the host's own queue.
        juce::Thread::sleep (200);
        pumpMessagesFor (300);
        EXPECT_TRUE (gone);
    }
}

// WebKit and its JavaScript engine start threads as they load, and those
// threads outlive any instance: unloading the libraries under them crashes the
// host later, at a moment that depends on the machine's load.
TEST (HostEditor, WebKitStaysLoadedOnceThePlugInIsGone)
{
    const TestHome testHome;
    juce::Desktop::getInstance();
    const TolerantXErrors xErrors;

    const auto mapped = [] (const char* name) {
        return juce::File ("/proc/self/maps").loadFileAsString().contains (name);
    };

    {
        auto instance = loadPrismel();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);

        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto window = hostWindowFor (*editor);
        ASSERT_GE (waitForPageFrames (*instance, 1), 1);
        ASSERT_TRUE (mapped ("libjavascriptcoregtk"));

        window->clearContentComponent();
        window.reset();
        instance->editorBeingDeleted (editor.get());
        editor.reset();
        instance->releaseResources();
    }

    pumpMessagesFor (500);
    EXPECT_TRUE (mapped ("libjavascriptcoregtk"));
    EXPECT_TRUE (mapped ("libwebkit2gtk"));
}

namespace
{
// The plug-in in a host with a home of its own: nothing of the user's is touched.
struct HostedPrismel
{
    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("prismel-host-home-" + juce::Uuid().toString(), {}, false);
    const ScopedEnv homeEnv { "HOME", (home.createDirectory(), home.getFullPathName().toRawUTF8()) };
    const ScopedEnv dataEnv { "XDG_DATA_HOME", nullptr };
    const ScopedEnv cacheEnv { "XDG_CACHE_HOME", nullptr };
    const ScopedEnv uiEnv { "PRISMEL_UI_DIR", juce::File (PRISMEL_TEST_FIXTURES).getChildFile ("host-ui").getFullPathName().toRawUTF8() };
    std::unique_ptr<juce::AudioPluginInstance> instance = loadPrismel();
    juce::MemoryBlock freshState;

    HostedPrismel()
    {
        if (instance != nullptr)
        {
            juce::Desktop::getInstance();
            instance->prepareToPlay (48000.0, 512);
            instance->getStateInformation (freshState);
        }
    }

    ~HostedPrismel()
    {
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
        home.deleteRecursively();
    }

    // Opens the editor in a window until its page has taken frames; then the
    // host closes it, unless told to stay.
    bool openEditor (const std::function<void()>& whileOpen = {})
    {
        instance->setStateInformation (freshState.getData(), (int) freshState.getSize());
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        if (editor == nullptr)
            return false;

        const auto window = hostWindowFor (*editor);
        const auto ok = waitForPageFrames (*instance, 1, 100) >= 1;

        if (ok && whileOpen)
            whileOpen();

        window->clearContentComponent();
        window->removeFromDesktop();
        instance->editorBeingDeleted (editor.get());
        return ok;
    }

    // The folders directly under the user's data and cache folders.
    juce::StringArray userFolders() const
    {
        juce::StringArray names;
        for (const auto* dir : { ".local/share", ".cache" })
            for (const auto& f : home.getChildFile (dir).findChildFiles (juce::File::findDirectories, false))
                names.add (f.getRelativePathFrom (home));
        names.sort (false);
        return names;
    }
};

// The processes whose parent is this one, or their pid's "state" letter.
std::vector<std::pair<int, char>> childProcesses()
{
    std::vector<std::pair<int, char>> found;
    for (const auto& dir : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = dir.getChildFile ("stat").loadFileAsString();
        // pid (name) state ppid ...: the name may hold blanks and brackets.
        const auto rest = stat.fromLastOccurrenceOf (")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (rest, " ", "");
        if (fields.size() > 1 && fields[1].getIntValue() == (int) ::getpid())
            found.push_back ({ dir.getFileName().getIntValue(), fields[0][0] });
    }
    return found;
}

// This process's open descriptors, each with what it refers to.
std::map<int, juce::String> openDescriptors()
{
    std::map<int, juce::String> fds;
    if (auto* dir = ::opendir ("/proc/self/fd"))
    {
        while (const auto* entry = ::readdir (dir))
        {
            char target[256] {};
            const auto path = std::string ("/proc/self/fd/") + entry->d_name;
            if (entry->d_name[0] != '.' && ::readlink (path.c_str(), target, sizeof (target) - 1) > 0)
                fds[std::atoi (entry->d_name)] = target;
        }
        ::closedir (dir);
    }
    return fds;
}

bool closesOnExec (int fd)
{
    return (::fcntl (fd, F_GETFD) & FD_CLOEXEC) != 0;
}
} // namespace

// Nor does it leave descriptors: each open gives its own back, and those it
// holds while open reach no child the program starts.
TEST (HostEditor, OpeningTheEditorAgainLeavesNoNewFoldersNorDescriptors)
{
    HostedPrismel host;
    ASSERT_NE (host.instance, nullptr);
    const TolerantXErrors xErrors;

    ASSERT_TRUE (host.openEditor());
    const auto afterFirst = host.userFolders();
    pumpMessagesFor (200);
    const auto descriptorsAfterFirst = openDescriptors().size();
    for (int i = 0; i < 3; ++i)
    {
        const auto before = openDescriptors();
        ASSERT_TRUE (host.openEditor ([&] {
            for (const auto& [fd, target] : openDescriptors())
            {
                if (before.count (fd) == 0 && target.startsWith ("pipe:"))
                {
                    EXPECT_TRUE (closesOnExec (fd)) << "descriptor " << fd << " (" << target << ") would pass to a child";
                }
            }
        }));
    }
    EXPECT_EQ (host.userFolders().joinIntoString (", "), afterFirst.joinIntoString (", "));
    pumpMessagesFor (200);
    EXPECT_EQ (openDescriptors().size(), descriptorsAfterFirst);
}

// A host that is killed, or crashes, with the editor open: the web view's
// helper and WebKit's own processes must end with it. This process adopts
// the orphans (a child subreaper), so it sees whatever is left.
TEST (HostEditor, AKilledHostLeavesNoProcessBehind)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);

    EXPECT_EXIT ({
        HostedPrismel host;
        const TolerantXErrors xErrors;
        if (host.instance != nullptr)
            host.openEditor ([] { ::kill (::getpid(), SIGKILL); });
        ::_exit (3);
    },
                 testing::KilledBySignal (SIGKILL), "");

    std::vector<std::pair<int, char>> left;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 3000.0;
    do
    {
        while (::waitpid (-1, nullptr, WNOHANG) > 0)
        {
        }
        left = childProcesses();
        if (left.empty())
            break;
        juce::Thread::sleep (50);
    } while (juce::Time::getMillisecondCounterHiRes() < end);

    juce::StringArray names;
    for (const auto& [pid, state] : left)
    {
        names.add (juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim()
                   + " (" + juce::String (pid) + ")");
        ::kill (pid, SIGKILL);
    }
    for (int i = 0; i < 250 && ! childProcesses().empty(); ++i)
    {
        while (::waitpid (-1, nullptr, WNOHANG) > 0)
        {
        }
        juce::Thread::sleep (20);
    }
    ::prctl (PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE (names.isEmpty()) << "left running 3 s after the host died: " << names.joinIntoString (", ");
}

namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// The web view's helper: the child of this process started with the helper's argument.
// cmdline separates the arguments by NULs, which would end a juce::String early.
bool isWebViewHelper (const juce::File& cmdline)
{
    // A file of /proc has no size, so read it to its end.
    std::ifstream in (cmdline.getFullPathName().toStdString(), std::ios::binary);
    const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    return bytes.find (std::string ("--juce-gtkwebkitfork-child") + '\0') != std::string::npos;
}

int webViewHelper()
{
    for (const auto& [pid, state] : childProcesses())
        if (state != 'Z'
            && isWebViewHelper (juce::File ("/proc/" + juce::String (pid) + "/cmdline")))
            return pid;
    return -1;
}

// A child's state letter, or 0 when it is not (or no longer) a child of this process.
char stateOf (int pid)
{
    for (const auto& [child, state] : childProcesses())
        if (child == pid)
            return state;
    return 0;
}

// Opens the editor in a window and closes it at once, before its page has
// loaded; returns how long the closing took in ms.
double openAndCloseAtOnce (juce::AudioPluginInstance& instance)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    if (editor == nullptr)
        return -1.0;
    auto window = hostWindowFor (*editor);
    pumpMessagesFor (5);
    const auto start = nowMs();
    window->clearContentComponent();
    window.reset();
    instance.editorBeingDeleted (editor.get());
    editor.reset();
    return nowMs() - start;
}

// What the message thread does while one step of its loop takes long, seen
// from another thread: the state letter of its task and, when it waits, the
// system call it waits in (R: running or waiting for a core; S 7: poll...).
class StallWatch
{
public:
    StallWatch()
        : task ("/proc/self/task/" + std::to_string (::gettid())),
          watcher ([this] {
              while (! done.load())
              {
                  juce::Thread::sleep (20);
                  if (nowMs() - stepStart.load() > 200.0)
                      sample();
              }
          })
    {
    }
    ~StallWatch()
    {
        done = true;
        watcher.join();
    }

    void stepStarts() const { stepStart = nowMs(); }

    juce::String seen() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        juce::StringArray parts;
        for (const auto& [what, count] : samples)
            parts.add (what + " x" + juce::String (count));
        return parts.isEmpty() ? juce::String ("nothing seen") : parts.joinIntoString (", ");
    }

private:
    void sample()
    {
        const auto stat = juce::File (task + "/stat").loadFileAsString();
        auto what = stat.fromLastOccurrenceOf (")", false, false).trim().upToFirstOccurrenceOf (" ", false, false);
        if (what != "R")
            what << " " << juce::File (task + "/syscall").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).trim();
        const std::lock_guard<std::mutex> lock (mutex);
        ++samples[what];
    }

    const std::string task;
    mutable std::atomic<double> stepStart { nowMs() };
    std::atomic<bool> done { false };
    mutable std::mutex mutex;
    std::map<juce::String, int> samples;
    std::thread watcher;
};

// Fails the death test's child with a message the parent shows.
[[noreturn]] void failChild (const juce::String& why)
{
    std::cerr << "child: " << why << std::endl;
    ::_exit (1);
}

// The test's verdict comes from the child's exit; one that hangs is ended
// by the alarm and fails as killed by SIGALRM.
constexpr unsigned kChildWatchdogSeconds = 120;
// Closing the view is bounded at two seconds; the rest is slack for a busy machine.
constexpr double kCloseBoundMs = 3000.0;

// Runs body with the plug-in in a host of its own, in a death test's child
// (what it does to its helpers stays there); the child passes by returning.
void expectInHostedChild (const std::function<void (HostedPrismel&)>& body)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT ({
        ::alarm (kChildWatchdogSeconds);
        HostedPrismel host;
        const TolerantXErrors xErrors;
        if (host.instance == nullptr)
            failChild ("the plug-in did not load");
        body (host);
        ::_exit (0);
    },
                 testing::ExitedWithCode (0), "");
}
} // namespace

// The web view's helper ends or stops under an open editor: the host lives
// on, its message loop keeps turning while frames still go to the helper,
// and closing the editor is quick whatever became of the helper.
TEST (HostEditor, TheHostOutlivesItsWebViewHelper)
{
    struct Fate
    {
        const char* name;
        std::function<void (int pid)> whileOpen, justBeforeClosing;
    };
    const auto nothing = [] (int) {};
    const Fate fates[] = {
        { "killed", [] (int pid) { ::kill (pid, SIGKILL); }, nothing },
        { "crashed", [] (int pid) { ::kill (pid, SIGSEGV); }, nothing },
        { "stopped", [] (int pid) { ::kill (pid, SIGSTOP); }, nothing },
        // Held up, it misses the host's "quit" and SIGTERM, then goes on
        // only to die of that SIGTERM: it ends by a signal while the host
        // waits for it.
        { "slow to quit, then ended by a signal", nothing,
          [] (int pid) {
              ::kill (pid, SIGSTOP);
              std::thread ([pid] {
                  juce::Thread::sleep (1700);
                  if (stateOf (pid) != 0)
                      ::kill (pid, SIGCONT);
              }).detach();
          } },
        { "already ended, not yet reaped",
          [] (int pid) {
              ::kill (pid, SIGKILL);
              for (int i = 0; i < 200 && stateOf (pid) != 'Z'; ++i)
                  juce::Thread::sleep (10);
          },
          nothing },
    };

    for (const auto& fate : fates)
    {
        SCOPED_TRACE (fate.name);
        expectInHostedChild ([&] (HostedPrismel& host) {
            double closeStart = 0.0;
            const auto opened = host.openEditor ([&] {
                const auto helper = webViewHelper();
                if (helper <= 0)
                    failChild ("no web view helper found");
                fate.whileOpen (helper);

                // The editor sends frames all along.
                double longestStep = 0.0, last = nowMs();
                {
                    const StallWatch watch;
                    for (const auto end = last + 1500.0; nowMs() < end;)
                    {
                        watch.stepStarts();
                        pumpMessagesFor (10);
                        longestStep = std::max (longestStep, nowMs() - last);
                        last = nowMs();
                    }
                    if (longestStep > 1000.0)
                        failChild ("the message loop was held up for " + juce::String (longestStep)
                                   + " ms; its thread meanwhile: " + watch.seen());
                }
                fate.justBeforeClosing (helper);
                closeStart = nowMs();
            });
            const auto closeMs = nowMs() - closeStart;
            if (! opened)
                failChild ("the page did not load");
            std::cerr << "child: closing took " << closeMs << " ms" << std::endl;
            if (closeMs > kCloseBoundMs)
                failChild ("closing took " + juce::String (closeMs) + " ms");
            // A helper that died of its fate may be reaped a moment after
            // the close; one left behind stays.
            const auto left = [] { return webViewHelper() > 0 || ! childProcesses().empty(); };
            for (const auto end = nowMs() + 5000.0; left() && nowMs() < end;)
                pumpMessagesFor (20);
            if (left())
            {
                juce::StringArray names;
                for (const auto& [pid, state] : childProcesses())
                    names.add (juce::String (pid) + " " + juce::String::charToString (state) + " "
                               + juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim());
                failChild ("the helper is still there, or left unreaped: " + names.joinIntoString (", "));
            }
        });
    }
}

// Opened and closed at once, the view may ask its helper to quit before the
// helper's main loop runs: each closing must still be quick, and no helper
// may be left behind.
TEST (HostEditor, EditorOpenedAndClosedAtOnceClosesQuickly)
{
    expectInHostedChild ([] (HostedPrismel& host) {
        for (int round = 0; round < 8; ++round)
        {
            const auto closeMs = openAndCloseAtOnce (*host.instance);
            std::cerr << "child: closing took " << closeMs << " ms" << std::endl;
            if (closeMs < 0.0 || closeMs > kCloseBoundMs)
                failChild ("round " + juce::String (round) + ": closing took " + juce::String (closeMs) + " ms");
            if (webViewHelper() > 0)
                failChild ("round " + juce::String (round) + ": the helper outlived the view");
        }
    });
}

#ifdef PRISMEL_STANDALONE
// The helper, run as the program runs it, asked to quit before its main loop
// has started: it must quit, not wait for a "quit" it has already read.
TEST (HostEditor, WebViewHelperQuitsWhenAskedBeforeItsMainLoop)
{
    const TestHome testHome;
    int toHelper[2], fromHelper[2];
    ASSERT_EQ (::pipe2 (toHelper, O_CLOEXEC), 0);
    ASSERT_EQ (::pipe2 (fromHelper, O_CLOEXEC), 0);
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer's stop of the helper's threads at its exit crashes there;
    // what counts here is how the helper ends, not its leaks.
    ::setenv ("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif

    const auto pid = ::fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        ::dup2 (toHelper[0], 10);
        ::dup2 (fromHelper[1], 11);
        ::execl (PRISMEL_STANDALONE, PRISMEL_STANDALONE, "--juce-gtkwebkitfork-child", "10", "11", (char*) nullptr);
        ::_exit (127);
    }
    ::close (toHelper[0]);
    ::close (fromHelper[1]);

    const auto sendCommand = [&] (const std::string& json) {
        const size_t size = json.size();
        std::string frame (reinterpret_cast<const char*> (&size), sizeof (size));
        frame += json;
        return ::write (toHelper[1], frame.data(), frame.size()) == (ssize_t) frame.size();
    };
    // Both at once: the "quit" waits in the pipe while the helper sets up.
    EXPECT_TRUE (sendCommand (R"({"cmd":"init","params":{"nativeIntegrationsEnabled":false,"userAgent":"","userScript":"","allowedOrigin":""}})"));
    EXPECT_TRUE (sendCommand (R"({"cmd":"quit"})"));

    // The helper stays connected: an end of the pipe would end it anyway.
    int status = 0;
    bool ended = false;
    for (const auto end = nowMs() + 60000.0; ! ended && nowMs() < end;)
    {
        ended = ::waitpid (pid, &status, WNOHANG) == pid;
        if (! ended)
            juce::Thread::sleep (20);
    }
    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }
    ::close (toHelper[1]);
    ::close (fromHelper[0]);

    EXPECT_TRUE (ended) << "the helper went on running after its \"quit\"";
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
}
#endif

namespace
{
// The CPU time (user and system) in seconds, or its share of a core: the web
// view's helper itself, and its descendants (WebKit's processes).
struct WebViewCpu
{
    double helper = 0.0, webKit = 0.0;
    double inAll() const { return helper + webKit; }
};

WebViewCpu webViewCpuSeconds (int helper)
{
    std::map<int, int> parentOf;
    std::map<int, double> cpuOf;
    const auto ticks = (double) ::sysconf (_SC_CLK_TCK);
    for (const auto& dir : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = dir.getFileName().getIntValue();
        const auto stat = dir.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        // After "pid (comm)": state ppid ... utime stime, the 14th and 15th fields of stat.
        if (pid > 0 && fields.size() > 12)
        {
            parentOf[pid] = fields[1].getIntValue();
            cpuOf[pid] = (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / ticks;
        }
    }

    WebViewCpu cpu;
    for (const auto& [pid, seconds] : cpuOf)
    {
        if (pid == helper)
            cpu.helper = seconds;
        else
            for (auto p = parentOf[pid]; p > 1; p = parentOf.count (p) != 0 ? parentOf[p] : 0)
                if (p == helper)
                {
                    cpu.webKit += seconds;
                    break;
                }
    }
    return cpu;
}

// The share of a core the helper and WebKit used while the host ran its
// messages for ms. Process time: a busy machine only makes it smaller.
WebViewCpu webViewCpuOver (int helper, int ms)
{
    const auto before = webViewCpuSeconds (helper);
    const auto start = nowMs();
    pumpMessagesFor (ms);
    const auto after = webViewCpuSeconds (helper);
    const auto seconds = (nowMs() - start) / 1000.0;
    return { (after.helper - before.helper) / seconds, (after.webKit - before.webKit) / seconds };
}

juce::String describe (const WebViewCpu& share)
{
    return "helper " + juce::String (share.helper * 100.0, 1) + " %, WebKit " + juce::String (share.webKit * 100.0, 1)
           + " %, in all " + juce::String (share.inAll() * 100.0, 1) + " %";
}

// The bytes the host has written to the helper that the helper has not yet
// read, or -1. Its command line names the pipe it reads: "<flag> <in> <out>".
int unreadByHelper (int helper)
{
    std::ifstream in ("/proc/" + std::to_string (helper) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline (in, arg, '\0');)
        args.push_back (arg);
    const auto flag = std::find (args.begin(), args.end(), "--juce-gtkwebkitfork-child");
    if (flag == args.end() || flag + 1 == args.end())
        return -1;

    const auto path = "/proc/" + std::to_string (helper) + "/fd/" + *(flag + 1);
    const auto fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int unread = -1;
    if (::ioctl (fd, FIONREAD, &unread) != 0)
        unread = -1;
    ::close (fd);
    return unread;
}

// The host's window, as a host hiding its plug-in window does it.
void setMapped (juce::DocumentWindow& window, bool mapped)
{
    ASSERT_TRUE (prismel::test::setWindowMapped ((unsigned long) window.getPeer()->getNativeHandle(), mapped));
}
} // namespace

// Many hosts only hide their plug-in window when the user closes it: the
// editor and its web view live on, unseen, and must draw nothing until the
// window shows again, with the page as it was.
TEST (HostEditor, AHiddenWindowsPageDrawsNothingAndGoesOnWhenShown)
{
    HostedPrismel hosted;
    ASSERT_NE (hosted.instance, nullptr);
    const TolerantXErrors xErrors;
    auto& instance = *hosted.instance;

    EXPECT_TRUE (hosted.openEditor ([&] {
        auto* window = dynamic_cast<juce::DocumentWindow*> (instance.getActiveEditor()->getTopLevelComponent());
        ASSERT_NE (window, nullptr);
        waitForPageFrames (instance, 20, 50);
        const auto page = reportedByPage (instance, "page");
        const auto framesShown = framesReportedByPage (instance);

        setMapped (*window, false);
        // Reports that were on their way come in meanwhile, even on a busy machine.
        pumpMessagesFor (1500);
        const auto drawsHidden = reportedByPage (instance, "draws");
        pumpMessagesFor (2000);
        const auto drawsLater = reportedByPage (instance, "draws");
        const auto unansweredHidden = reportedByPage (instance, "unanswered");

        setMapped (*window, true);
        const auto shownAt = nowMs();
        while (reportedByPage (instance, "draws") <= drawsLater && nowMs() < shownAt + 10000.0)
            pumpMessagesFor (10);
        const auto resumedMs = nowMs() - shownAt;
        waitForPageFrames (instance, framesShown + 20, 10);
        // Calls made while hidden have their answers once it shows; one may be on its way.
        for (const auto end = nowMs() + 5000.0; reportedByPage (instance, "unanswered") > 1 && nowMs() < end;)
            pumpMessagesFor (10);

        std::cout << "[ host     ] the page drew again " << juce::roundToInt (resumedMs)
                  << " ms after its window showed; " << unansweredHidden << " of its calls waited while hidden" << std::endl;
        EXPECT_EQ (drawsLater, drawsHidden) << "the page drew while its window was hidden";
        // Its report comes every 100 ms.
        EXPECT_LT (resumedMs, 2000.0) << "no pictures after the window showed again";
        EXPECT_GE (framesReportedByPage (instance), framesShown + 20) << "no frames after the window showed again";
        EXPECT_EQ (reportedByPage (instance, "page"), page) << "the page was loaded again";
        EXPECT_LE (reportedByPage (instance, "unanswered"), 1) << "calls made while hidden were never answered";
    }));
}

// The plug-in's own page: hidden, the web view's processes all but sleep.
TEST (HostEditor, AHiddenWindowsWebViewUsesNextToNoCpu)
{
    HostedPrismel hosted;
    ASSERT_NE (hosted.instance, nullptr);
    const TolerantXErrors xErrors;
    const ScopedEnv uiEnv ("PRISMEL_UI_DIR", ""); // the page from the bundle
    auto& instance = *hosted.instance;

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    const auto window = hostWindowFor (*editor);

    // Loaded and drawing: WebKit's web process has started and used a second.
    const auto start = nowMs();
    int helper = -1;
    while ((helper <= 0 || webViewCpuSeconds (helper).webKit < 1.0) && nowMs() < start + 90000.0)
    {
        pumpMessagesFor (100);
        if (helper <= 0)
            helper = webViewHelper();
    }
    ASSERT_GT (helper, 0) << "no web view helper found";
    pumpMessagesFor (3000);
    const auto shown = webViewCpuOver (helper, 2000);

    // Hidden once the helper has taken all the host sent it, the command that
    // hides the view last: on a busy machine it may lag behind the frames.
    setMapped (*window, false);
    pumpMessagesFor (500);
    const auto unmappedAt = nowMs();
    for (int emptyChecks = 0; emptyChecks < 3 && nowMs() < unmappedAt + 60000.0;)
    {
        pumpMessagesFor (20);
        emptyChecks = unreadByHelper (helper) == 0 ? emptyChecks + 1 : 0;
    }
    const auto takenMs = nowMs() - unmappedAt;
    pumpMessagesFor (500);
    const auto hidden = webViewCpuOver (helper, 3000);

    setMapped (*window, true);
    pumpMessagesFor (500);
    const auto again = webViewCpuOver (helper, 2000);

    std::cout << "[ host     ] shown: " << describe (shown) << "\n[ host     ] the helper had taken the host's messages "
              << juce::roundToInt (takenMs) << " ms after the unmap was seen\n[ host     ] hidden: " << describe (hidden)
              << "\n[ host     ] shown again: " << describe (again) << std::endl;
    EXPECT_LT (takenMs, 60000.0) << "the helper never took the host's messages";
    EXPECT_GT (shown.inAll(), 0.05) << "the page did not draw";
    EXPECT_LT (hidden.inAll(), 0.05);
    EXPECT_GT (again.inAll(), 0.05) << "the page did not draw again";

    window->clearContentComponent();
    window->removeFromDesktop();
    instance.editorBeingDeleted (editor.get());
}
