// The editor inside JUCE's own standalone window, the one the program runs:
// its title bar, its notification bar and the web view's native window.
#include "NativeWindows.h"
#include "WebViewSupport.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

using namespace prismel::test;

namespace
{
// Each test gets its own home folder, and PRISMEL_UI_DIR points at the webview-ui fixture for the
// test's lifetime. settings is declared before window, so it outlives the window that holds a
// pointer to it.
struct StandaloneProgram : testing::Test
{
    TemporaryHome home;
    ScopedEnv uiEnv { "PRISMEL_UI_DIR", fixture ("webview-ui").getFullPathName().toRawUTF8() };
    // Kept across windows, like the program's settings file across runs.
    juce::PropertySet settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;

    void open (bool inputMuted)
    {
        // Written before the window is built, because the standalone holder reads the mute flag
        // from these settings when it starts.
        settings.setValue ("shouldMuteInput", inputMuted);
        // The false argument means the window does not take ownership of settings, so they carry
        // over to the next window.
        window = std::make_unique<juce::StandaloneFilterWindow> ("Prismel under test", juce::Colours::grey, &settings, false);
        window->setVisible (true);
    }

    // As the program quits: the plug-in state is saved, then the window goes.
    void quit()
    {
        window->pluginHolder->savePluginState();
        window.reset();
        pumpFor (100);
    }

    PrismelAudioProcessorEditor& editor() const
    {
        // The cast result is dereferenced unchecked: call this only after the active editor exists
        // and is a PrismelAudioProcessorEditor.
        return *dynamic_cast<PrismelAudioProcessorEditor*> (window->getAudioProcessor()->getActiveEditor());
    }

    // Once the standalone set-up has run, the editor reports an inset of 6, which is what the
    // tests wait for.
    bool isSetUp() const { return editor().getBrowserInset() == 6; }

    void TearDown() override
    {
        // Pumping after the reset lets callbacks posted by the closing window run while the rest
        // of the fixture still exists.
        window.reset();
        pumpFor (200);
    }
};
} // namespace

TEST_F (StandaloneProgram, EditorKeepsItsSizeAndPlaceOverRestarts)
{
    std::optional<juce::Rectangle<int>> first;

    for (int run = 1; run <= 3; ++run)
    {
        SCOPED_TRACE (run);
        // Only run 2 starts muted. Run 3 therefore checks that the editor returns to the first
        // run's place once the bar is gone.
        open (run == 2);
        const auto topLeft = window->getPosition();
        // The title bar and the position are checked only after set-up, so topLeft is taken before
        // set-up can move anything.
        ASSERT_TRUE (pumpUntil ([&] { return isSetUp(); }, kReplyTimeoutMs));
        pumpFor (100);

        EXPECT_EQ (window->getTitleBarHeight(), 0);
        EXPECT_EQ (window->getPosition(), topLeft);
        const auto placed = editor().getScreenBounds();
        if (! first)
            first = placed;
        // The notification bar of the muted input sits above the editor.
        EXPECT_EQ (placed, run == 2 ? first->translated (0, 30) : *first);
        quit();
    }
}

TEST_F (StandaloneProgram, WebViewWindowCoversTheBrowserAfterEveryLayoutChange)
{
    open (true);
    ASSERT_TRUE (pumpUntil ([&] { return isSetUp(); }, kReplyTimeoutMs));
    ASSERT_TRUE (waitForIn (*editor().getWebView(), "window.prismelTest && window.prismelTest.ready", kPageTimeoutMs));

    std::vector<EmbeddedWindow> found;
    juce::Rectangle<int> expected;
    // Maps the web view's bounds into the peer component's coordinates and asks the X server. It
    // is true only when there is exactly one embedding, its host sits at those bounds, and its
    // client fills the host from the host's origin.
    const auto covers = [&] {
        auto* peer = window->getPeer();
        auto* view = editor().getWebView();
        expected = peer->getComponent().getLocalArea (view, view->getLocalBounds());
        found = embeddedWindows (*peer);
        return found.size() == 1 && found[0].host == expected && found[0].client == expected.withZeroOrigin();
    };

    struct Step
    {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        { "shown with the notification bar", [] {} },
        { "input unmuted, bar hidden", [&] { window->pluginHolder->getMuteInputValue().setValue (false); } },
        { "input muted again", [&] { window->pluginHolder->getMuteInputValue().setValue (true); } },
        { "editor resized", [&] { editor().setSize (900, 560); } },
        { "window moved", [&] { window->setTopLeftPosition (60, 50); } },
        { "title bar back", [&] { window->setTitleBarHeight (26); } },
        { "unmuted under the title bar", [&] { window->pluginHolder->getMuteInputValue().setValue (false); } },
    };

    for (const auto& step : steps)
    {
        step.change();
        // Once everything posted by the change has run.
        pumpFor (500);
        // pumpUntil evaluates covers again and again, so expected and found hold the last
        // attempt's values for the failure message.
        EXPECT_TRUE (pumpUntil (covers, 5000))
            << step.what << ": the browser is at " << expected.toString() << ", the native window at "
            << (found.empty() ? juce::String ("none") : found[0].host.toString() + " holding " + found[0].client.toString());
    }
}

TEST_F (StandaloneProgram, AClickOnThePageHandsTheKeysToTheEditor)
{
    open (false);
    ASSERT_TRUE (pumpUntil ([&] { return isSetUp(); }, kReplyTimeoutMs));
    auto& view = *editor().getWebView();
    ASSERT_TRUE (waitForIn (view, "window.prismelTest && window.prismelTest.ready", kPageTimeoutMs));
    clickThePageThenPressKeys (view);
}
