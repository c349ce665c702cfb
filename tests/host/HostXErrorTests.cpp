// The plug-in in a host whose X error handler ends the process, as a GTK
// host's does: whatever becomes of the web view's helper, and with it its
// windows, no X request of the plug-in may fail into the host's handler.
#include "HostScreen.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <signal.h>
#include <unistd.h>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
using prismel::test::ScopedEnv;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void pumpMessagesUntil (const std::function<bool()>& done, double ms)
{
    for (const auto end = nowMs() + ms; ! done() && nowMs() < end;)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

void pumpMessagesFor (double ms)
{
    pumpMessagesUntil ([] { return false; }, ms);
}

[[noreturn]] void failChild (const juce::String& why)
{
    std::cerr << "child: " << why << std::endl;
    ::_exit (1);
}

// The web view's helper: a child of this process run with the helper's argument.
int webViewHelper()
{
    for (const auto& dir : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = dir.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() < 2 || fields[0] == "Z" || fields[1].getIntValue() != (int) ::getpid())
            continue;
        // cmdline's arguments end in NULs, which would end a juce::String early.
        std::ifstream in (dir.getChildFile ("cmdline").getFullPathName().toStdString(), std::ios::binary);
        const std::string args ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        if (args.find (std::string ("--juce-gtkwebkitfork-child") + '\0') != std::string::npos)
            return dir.getFileName().getIntValue();
    }
    return -1;
}

struct StateReader final : juce::AudioProcessor
{
    using juce::AudioProcessor::getXmlFromBinary;
};

// A number the test page last stored in the plug-in state ("frames:N draws:N
// page:N ..."), or -1.
juce::int64 reportedByPage (juce::AudioPluginInstance& instance, const juce::String& key)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto outer = StateReader::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (outer == nullptr)
        return -1;
    for (auto* child : outer->getChildIterator())
    {
        juce::MemoryBlock decoded;
        if (! decoded.fromBase64Encoding (child->getAllSubText().trim()))
            continue;
        if (const auto inner = StateReader::getXmlFromBinary (decoded.getData(), (int) decoded.getSize()))
        {
            const auto report = inner->getStringAttribute ("uiblob");
            const auto at = report.indexOf (" " + key + ":");
            if (report.startsWith ("frames:") && at >= 0)
                return report.substring (at + key.length() + 2).getLargeIntValue();
        }
    }
    return -1;
}

// The editor in a host's window, as a simple host shows it.
struct OpenEditor
{
    juce::AudioPluginInstance& instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor { instance.createEditorIfNeeded() };
    std::unique_ptr<juce::DocumentWindow> window;

    explicit OpenEditor (juce::AudioPluginInstance& i) : instance (i)
    {
        if (editor == nullptr)
            failChild ("no editor");
        window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->addToDesktop();
        window->setVisible (true);
    }

    // Waits until a page other than the one before draws; returns its id.
    juce::int64 waitForPageOtherThan (juce::int64 before)
    {
        const auto drawing = [&] {
            const auto page = reportedByPage (instance, "page");
            return page >= 0 && page != before && reportedByPage (instance, "draws") > 0;
        };
        // Generous: WebKitGTK starts in the helper's own processes.
        pumpMessagesUntil (drawing, 90000.0);
        if (! drawing())
            failChild ("the page did not draw");
        return reportedByPage (instance, "page");
    }

    void setMapped (bool mapped)
    {
        if (! prismel::test::setWindowMapped ((unsigned long) window->getPeer()->getNativeHandle(), mapped))
            failChild ("no display of the host's own");
    }

    // Closes it as a host does; returns how long that took in ms.
    double close()
    {
        const auto start = nowMs();
        window->clearContentComponent();
        window.reset();
        instance.editorBeingDeleted (editor.get());
        editor.reset();
        return nowMs() - start;
    }
};

// Closing the view is bounded at two seconds; the rest is slack for a busy machine.
constexpr double kCloseBoundMs = 3000.0;

// The helper is killed under an open editor, shown or in a window the host
// has unmapped; the host lives on, the hidden editor shows its page again
// once shown, the editor closes quickly, and a new one shows a working page.
void killTheHelperUnder (bool unmapped)
{
    ::alarm (300); // a hang fails as killed by SIGALRM
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("prismel-host-home-" + juce::Uuid().toString(), {}, false);
    home.createDirectory();
    const ScopedEnv homeEnv ("HOME", home.getFullPathName().toRawUTF8());
    const ScopedEnv dataEnv ("XDG_DATA_HOME", nullptr);
    const ScopedEnv cacheEnv ("XDG_CACHE_HOME", nullptr);
    const ScopedEnv uiEnv ("PRISMEL_UI_DIR",
                           juce::File (PRISMEL_TEST_FIXTURES).getChildFile ("host-ui").getFullPathName().toRawUTF8());

    // Before the host's windows and the plug-in, as a GTK host on a desktop has it.
    prismel::test::makeXErrorsFatal();
    juce::Desktop::getInstance();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, PRISMEL_VST3_BUNDLE);
    if (found.isEmpty())
        failChild ("the plug-in was not found");
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    if (instance == nullptr)
        failChild ("the plug-in did not load: " + error);
    instance->prepareToPlay (48000.0, 512);

    juce::int64 page = -1;
    {
        OpenEditor open (*instance);
        page = open.waitForPageOtherThan (-1);
        if (unmapped)
        {
            open.setMapped (false);
            pumpMessagesFor (500);
        }

        const auto helper = webViewHelper();
        if (helper <= 0)
            failChild ("no web view helper found");
        ::kill (helper, SIGKILL);
        pumpMessagesFor (10000);

        // Shown again, it starts a new helper with its page.
        double backMs = 0.0;
        if (unmapped)
        {
            open.setMapped (true);
            const auto shownAt = nowMs();
            page = open.waitForPageOtherThan (page);
            backMs = nowMs() - shownAt;
            if (webViewHelper() <= 0 || webViewHelper() == helper)
                failChild ("the editor shown again has no new helper");
        }

        const auto closeMs = open.close();
        std::cout << "[ host     ] helper killed, " << (unmapped ? "window unmapped" : "editor shown")
                  << ": the host lived on 10 s; " << (unmapped ? "page back " + juce::String (juce::roundToInt (backMs)) + " ms after shown; " : "")
                  << "closing took " << juce::roundToInt (closeMs) << " ms" << std::endl;
        if (closeMs > kCloseBoundMs)
            failChild ("closing took " + juce::String (closeMs) + " ms");
    }

    {
        OpenEditor again (*instance);
        again.waitForPageOtherThan (page);
        if (webViewHelper() <= 0)
            failChild ("the new editor has no helper");
        again.close();
    }

    instance->releaseResources();
    instance.reset();
    pumpMessagesFor (200);
    home.deleteRecursively();
}
} // namespace

TEST (HostXErrors, TheHostOutlivesItsWebViewHelperUnderAFatalXErrorHandler)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (const auto unmapped : { false, true })
    {
        SCOPED_TRACE (unmapped ? "its window unmapped" : "the editor shown");
        EXPECT_EXIT (
            {
                killTheHelperUnder (unmapped);
                ::_exit (0);
            },
            testing::ExitedWithCode (0), "");
    }
}
