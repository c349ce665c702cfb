// The built VST3's editor, opened the way a host opens it through JUCE's VST3
// hosting. The host cannot reach into the plug-in's page, so the test page
// reports what it received through the plug-in state.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <dlfcn.h>
#include <optional>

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

struct EnvironmentOverride
{
    std::string name;
    std::optional<std::string> previous;
    EnvironmentOverride (const char* n, const juce::String& value) : name (n)
    {
        if (const char* old = std::getenv (n))
            previous = old;
        ::setenv (n, value.toRawUTF8(), 1);
    }
    ~EnvironmentOverride()
    {
        if (previous)
            ::setenv (name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }
};

// A home of its own and the test page, for as long as a test runs.
struct TestHome
{
    const juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("prismel-host-home", {}, false);
    const bool created = home.createDirectory().wasOk();
    const EnvironmentOverride homeEnv { "HOME", home.getFullPathName() };
    const EnvironmentOverride uiEnv { "PRISMEL_UI_DIR",
                                      juce::File (PRISMEL_TEST_FIXTURES).getChildFile ("host-ui").getFullPathName() };
    ~TestHome() { home.deleteRecursively(); }
};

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

std::unique_ptr<juce::AudioPluginInstance> loadPrismel()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String (PRISMEL_VST3_BUNDLE));
    if (found.isEmpty())
        return {};

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::String error;
    return formats.createPluginInstance (*found[0], 48000.0, 512, error);
}

struct StateReader : juce::AudioProcessor
{
    using juce::AudioProcessor::getXmlFromBinary;
};

// The frame count the page last stored as its state ("frames:N"), or -1.
int framesReportedByPage (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);

    // The host wraps the plug-in's own state block, in JUCE's Base64 form, in its own XML.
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
            const auto blob = inner->getStringAttribute ("uiblob");
            if (blob.startsWith ("frames:"))
                return blob.fromFirstOccurrenceOf ("frames:", false, false).getIntValue();
        }
    }
    return -1;
}
} // namespace

TEST (HostEditor, EditorOpensAndItsPageReceivesFrames)
{
    const TestHome testHome;

    auto instance = loadPrismel();
    ASSERT_NE (instance, nullptr);
    juce::Desktop::getInstance(); // opens the display, so libX11 is loaded
    const TolerantXErrors xErrors;
    instance->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (instance->hasEditor());

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_GE (editor->getWidth(), 520);
        EXPECT_GE (editor->getHeight(), 180);

        juce::DocumentWindow window ("host", juce::Colours::black, 0);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.addToDesktop();
        window.setVisible (true);

        // Generous: the plug-in starts WebKitGTK in its own child process.
        int frames = -1;
        const auto end = juce::Time::getMillisecondCounterHiRes() + 90000.0;
        while (juce::Time::getMillisecondCounterHiRes() < end && (frames = framesReportedByPage (*instance)) < 20)
            pumpMessagesFor (100);

        std::cout << "[ host     ] the page in the hosted VST3 reported " << frames << " frames" << std::endl;
        EXPECT_GE (frames, 20);

        window.clearContentComponent();
        window.removeFromDesktop();
        instance->editorBeingDeleted (editor.get());
    }

    instance->releaseResources();
    instance.reset();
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
        auto window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->addToDesktop();
        window->setVisible (true);

        const auto end = juce::Time::getMillisecondCounterHiRes() + 90000.0;
        while (juce::Time::getMillisecondCounterHiRes() < end && framesReportedByPage (*instance) < 5)
            pumpMessagesFor (50);
        ASSERT_GE (framesReportedByPage (*instance), 5);

        bool gone = false;
        juce::MessageManager::callAsync ([&]
        {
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
