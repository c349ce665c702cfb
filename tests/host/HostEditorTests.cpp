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

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("prismel-host-home", {}, false);
    home.createDirectory();
    const EnvironmentOverride homeEnv ("HOME", home.getFullPathName());
    const EnvironmentOverride uiEnv ("PRISMEL_UI_DIR",
                                     juce::File (__FILE__).getParentDirectory().getSiblingFile ("fixtures")
                                         .getChildFile ("host-ui").getFullPathName());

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
    home.deleteRecursively();
}
