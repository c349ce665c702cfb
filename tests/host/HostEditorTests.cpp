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

std::unique_ptr<juce::AudioPluginInstance> loadPrismel (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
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

// Opens the editor of the VST3 at bundle in a window and returns how many
// frames its page reported within the time given.
int framesSeenByPage (const juce::File& bundle)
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

        juce::DocumentWindow window ("host", juce::Colours::black, 0);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.addToDesktop();
        window.setVisible (true);

        // Generous: the plug-in starts WebKitGTK in its own child process.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 90000.0;
        while (juce::Time::getMillisecondCounterHiRes() < end && (frames = framesReportedByPage (*instance)) < 20)
            pumpMessagesFor (100);

        window.clearContentComponent();
        window.removeFromDesktop();
        instance->editorBeingDeleted (editor.get());
    }

    instance->releaseResources();
    instance.reset();
    return frames;
}

struct TempHome
{
    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("prismel-host-home", {}, false);
    bool created = home.createDirectory().wasOk();
    EnvironmentOverride homeEnv { "HOME", home.getFullPathName() };
    ~TempHome() { home.deleteRecursively(); }
};
} // namespace

TEST (HostEditor, EditorOpensAndItsPageReceivesFrames)
{
    const TempHome home;
    const EnvironmentOverride uiEnv ("PRISMEL_UI_DIR",
                                     juce::File (PRISMEL_TEST_FIXTURES).getChildFile ("host-ui").getFullPathName());

    const auto frames = framesSeenByPage (juce::File (juce::String (PRISMEL_VST3_BUNDLE)));
    std::cout << "[ host     ] the page in the hosted VST3 reported " << frames << " frames" << std::endl;
    EXPECT_GE (frames, 20);
}

TEST (HostEditor, PageIsFoundInTheBundleWhereverItLies)
{
    // A copy of the bundle elsewhere, with the test page as its Resources/ui
    // and nothing else to find it by: the plug-in finds it from its own library.
    const TempHome home;
    const EnvironmentOverride uiEnv ("PRISMEL_UI_DIR", "");
    const auto copy = home.home.getChildFile ("plug-ins").getChildFile (juce::File (PRISMEL_VST3_BUNDLE).getFileName());
    ASSERT_TRUE (juce::File (PRISMEL_VST3_BUNDLE).copyDirectoryTo (copy));
    const auto ui = copy.getChildFile ("Contents/Resources/ui");
    ASSERT_TRUE (ui.deleteRecursively());
    ASSERT_TRUE (juce::File (PRISMEL_TEST_FIXTURES).getChildFile ("host-ui").copyDirectoryTo (ui));

    const auto frames = framesSeenByPage (copy);
    std::cout << "[ host     ] the page in the copied VST3 reported " << frames << " frames" << std::endl;
    EXPECT_GE (frames, 20);
}
