// The editor inside a window like JUCE's standalone wrapper window: a
// DocumentWindow whose first direct TextButton child is its options button.
#include "WebViewSupport.h"

using namespace prismel::test;

namespace
{
// Counts close requests and options clicks instead of acting on them, so the editor's handlers can
// be checked while the window stays. It starts with a native title bar 26 high and a grey
// background, which the tests expect the standalone set-up to change.
struct WrapperWindow : juce::DocumentWindow
{
    juce::TextButton options { "Options" };
    int closes = 0, optionClicks = 0;

    WrapperWindow()
        : DocumentWindow ("Halvorin Prismel", juce::Colours::grey,
                          DocumentWindow::minimiseButton | DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setTitleBarHeight (26);
        // Component's version is called so the button becomes a direct child of the window rather
        // than going through the window's own override.
        Component::addAndMakeVisible (options);
        options.onClick = [this] { ++optionClicks; };
    }

    void closeButtonPressed() override { ++closes; }
};

// Sets both the global wrapper type and the type of the next processor. On destruction it restores
// the saved global type and resets the next-processor type to undefined.
struct ScopedWrapperType
{
    juce::AudioProcessor::WrapperType previous = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    // As the wrappers do it: the next processor made on this thread takes the type.
    explicit ScopedWrapperType (juce::AudioProcessor::WrapperType t)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = t;
        juce::AudioProcessor::setTypeOfNextNewPlugin (t);
    }
    ~ScopedWrapperType()
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    }
};

// Calls a native handler directly and counts its completions.
struct Reply
{
    int count = 0;
    juce::var value;
    PrismelAudioProcessorEditor::Completion completion()
    {
        // The completion captures this, so the Reply must outlive every call of the completion.
        return [this] (juce::var v) { ++count; value = v; };
    }
};

using Handler = void (PrismelAudioProcessorEditor::*) (const PrismelAudioProcessorEditor::Args&,
                                                       PrismelAudioProcessorEditor::Completion);

// Expects the handler to complete exactly once before it returns, that is, synchronously. If it
// never completes, the returned value is the default void var.
juce::var invoke (PrismelAudioProcessorEditor& editor, Handler handler, const juce::Array<juce::var>& args = {})
{
    Reply reply;
    (editor.*handler) (args, reply.completion());
    EXPECT_EQ (reply.count, 1);
    return reply.value;
}

// The window shows the editor without owning it, so TearDown detaches the editor and takes the
// window off the desktop before ui and proc go. wrapper is reset last, so the wrapper type stays
// set while the processor exists.
struct StandaloneWindow : testing::Test
{
    TemporaryHome home;
    std::unique_ptr<ScopedWrapperType> wrapper;
    std::unique_ptr<PrismelAudioProcessor> proc;
    std::unique_ptr<EditorHarness> ui;
    WrapperWindow window;

    void open (juce::AudioProcessor::WrapperType type)
    {
        // Must come before the processor is made, because the next processor built on this thread
        // takes the type.
        wrapper = std::make_unique<ScopedWrapperType> (type);
        proc = std::make_unique<PrismelAudioProcessor>();
        ui = std::make_unique<EditorHarness> (*proc);
        window.setContentNonOwned (ui->editor.get(), true);
        // Replaces whatever size the content resize chose, so every test starts at 800 by 600 at
        // (100, 100).
        window.setBounds (100, 100, 800, 600);
        window.addToDesktop();
        window.setVisible (true);
    }

    void TearDown() override
    {
        window.clearContentComponent();
        window.removeFromDesktop();
        pumpFor (200);
        ui.reset();
        proc.reset();
        wrapper.reset();
    }
};
} // namespace

TEST_F (StandaloneWindow, SetUpOnceFramelessBlackAndResizable)
{
    open (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *ui->editor;
    // Under the standalone wrapper type, the editor finds this window as its standalone window.
    EXPECT_EQ (editor.findStandaloneWindow(), &window);
    ASSERT_TRUE (pumpUntil ([&] { return editor.getBrowserInset() == 6; }, kReplyTimeoutMs));

    EXPECT_FALSE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getTitleBarHeight(), 0);
    EXPECT_EQ (window.getBackgroundColour().getARGB(), 0xff000000u);
    EXPECT_TRUE (window.isOpaque());
    EXPECT_TRUE (window.isResizable());
    EXPECT_TRUE (editor.isResizable());
    // The editor has no corner resizer of its own here; the presses are expected to go to the
    // window's corner resizer.
    EXPECT_EQ (editor.resizableCorner, nullptr);
    EXPECT_EQ (editor.getWebView()->getBounds(), editor.getLocalBounds().reduced (6));

    // The grip: three faint white lines in the bottom-right corner, nothing
    // else, and a press on any of them round the page goes to the window's
    // corner resizer.
    editor.setSize (520, 180);
    // With the inset of 6 on each side: 520 − 12 = 508 wide and 180 − 12 = 168 high, starting at
    // (6, 6).
    EXPECT_EQ (editor.getWebView()->getBounds(), juce::Rectangle<int> (6, 6, 508, 168));
    // The image starts fully transparent, so any pixel with alpha above zero was drawn by paint.
    juce::Image image (juce::Image::ARGB, 520, 180, true);
    {
        juce::Graphics g (image);
        editor.paint (g);
    }
    int drawn = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 520; ++x)
            if (const auto c = image.getPixelAt (x, y); c.getAlpha() > 0)
            {
                ++drawn;
                // Everything drawn must lie in the last 14 pixels of each direction, i.e. x ≥ 506
                // and y ≥ 166.
                EXPECT_TRUE (x >= 520 - 14 && y >= 180 - 14) << x << "," << y;
                // Alpha may reach 0x2e plus one step of slack; brightness 1 means pure white.
                EXPECT_LE (c.getAlpha(), 0x2e + 1);
                EXPECT_EQ (c.getBrightness(), 1.0f);
                if (! editor.getWebView()->getBounds().contains (x, y))
                {
                    // Pixels of the grip that lie outside the web view must hit-test to a
                    // ResizableCornerComponent.
                    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (editor.getComponentAt (x, y)), nullptr) << x << "," << y;
                }
            }
    EXPECT_GT (drawn, 6);

    // Later changes of the hierarchy do not run the set-up again.
    window.setTitleBarHeight (20);
    window.clearContentComponent();
    // The editor is attached again without a content resize. The title bar keeps the 20 set just
    // before, showing the set-up did not run a second time.
    window.setContentNonOwned (&editor, false);
    pumpFor (200);
    EXPECT_EQ (window.getTitleBarHeight(), 20);

    // The page, loaded inside the window, sees a window it may drag.
    ASSERT_TRUE (ui->waitForPage());
    // The page's answer must be a boolean, and it must be true.
    const auto canDrag = ui->reply (ui->call ("windowCanDrag"));
    ASSERT_TRUE (canDrag.has_value() && canDrag->isBool());
    EXPECT_TRUE (static_cast<bool> (*canDrag));
}

TEST_F (StandaloneWindow, DragIsClampedToTheDisplays)
{
    open (juce::AudioProcessor::wrapperType_Standalone);
    auto& e = *ui->editor;
    using E = PrismelAudioProcessorEditor;

    // The true argument limits this to the displays' user areas, so the clamping cases below are
    // computed against the same area.
    const auto area = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
    ASSERT_GT (area.getWidth(), 240);
    const auto place = [&] { window.setBounds (100, 100, 800, 600); };
    const auto at = [&] { return window.getBounds().getTopLeft(); };

    // No move before a start, with one argument, or after the end.
    place();
    // A drag-to without a preceding start leaves the window at (100, 100).
    invoke (e, &E::handleWindowDragTo, { 50, 50 });
    EXPECT_EQ (at(), juce::Point<int> (100, 100));
    EXPECT_TRUE (invoke (e, &E::handleWindowDragStart).isVoid());
    // A drag-to with a single argument is ignored even after a start.
    invoke (e, &E::handleWindowDragTo, { 50 });
    EXPECT_EQ (at(), juce::Point<int> (100, 100));

    struct Case
    {
        juce::var dx, dy;
        juce::Point<int> expected;
    };
    // Traced cases. dx −2000 leaves 120 of the 800 pixels on the displays, so x = left − 800 +
    // 120. A large drag down and right leaves 120 by 60 visible. The top edge may not go above the
    // area. Fractions are truncated toward zero, so 10.7 gives 110 and −10.7 gives 90. "25px"
    // counts as 25. true counts as 1, and void counts as 0.
    const Case cases[] = {
        { -2000, 0, { area.getX() - 800 + 120, 100 } },
        { 5000, 5000, { area.getRight() - 120, area.getBottom() - 60 } },
        { 0, -500, { 100, area.getY() } },
        { 10.7, 0, { 110, 100 } },
        { -10.7, "25px", { 90, 125 } },
        { true, juce::var(), { 101, 100 } },
    };
    for (const auto& c : cases)
    {
        place();
        invoke (e, &E::handleWindowDragStart);
        // The third argument, 999, is ignored. The handler completes with void, and the width
        // stays 800 because only the position changes.
        EXPECT_TRUE (invoke (e, &E::handleWindowDragTo, { c.dx, c.dy, 999 }).isVoid());
        EXPECT_EQ (at(), c.expected) << c.dx.toString() << " " << c.dy.toString();
        EXPECT_EQ (window.getWidth(), 800);
    }

    // Offsets count from the start, not from the previous move.
    place();
    invoke (e, &E::handleWindowDragStart);
    invoke (e, &E::handleWindowDragTo, { 50, 0 });
    invoke (e, &E::handleWindowDragTo, { 60, 0 });
    // Both offsets count from the start at x = 100, so the second move gives 100 + 60 = 160, not
    // 210.
    EXPECT_EQ (at(), juce::Point<int> (160, 100));

    invoke (e, &E::handleWindowDragEnd);
    // After the end, a drag-to is ignored until the next start.
    invoke (e, &E::handleWindowDragTo, { 300, 0 });
    EXPECT_EQ (at(), juce::Point<int> (160, 100));
}

TEST_F (StandaloneWindow, FullScreenOptionsAndClose)
{
    open (juce::AudioProcessor::wrapperType_Standalone);
    auto& e = *ui->editor;
    using E = PrismelAudioProcessorEditor;

    EXPECT_TRUE (invoke (e, &E::handleWindowCanDrag).isBool());
    const bool before = window.isFullScreen();
    invoke (e, &E::handleWindowToggleMax);
    // Each toggle flips full-screen, so two toggles bring back the starting state.
    EXPECT_NE (window.isFullScreen(), before);
    invoke (e, &E::handleWindowToggleMax);
    EXPECT_EQ (window.isFullScreen(), before);

    invoke (e, &E::handleWindowOptions);
    // The options click reaches the button only on the message loop, hence the wait.
    EXPECT_TRUE (pumpUntil ([&] { return window.optionClicks == 1; }, kReplyTimeoutMs));

    // The page's call completes before the window starts to close.
    Reply reply;
    // The completion runs inside the call, before closeButtonPressed, which comes later from the
    // message loop.
    e.handleWindowClose ({}, [&] (juce::var) { ++reply.count; EXPECT_EQ (window.closes, 0); });
    EXPECT_EQ (reply.count, 1);
    EXPECT_EQ (window.closes, 0);
    EXPECT_TRUE (pumpUntil ([&] { return window.closes == 1; }, kReplyTimeoutMs));

    // A close posted just before the editor goes does nothing. JUCE's X11
    // embedding posts a raw-pointer callback on every resize of the web view,
    // so the resizes above are let through before the editor is deleted.
    pumpFor (300);
    e.handleWindowClose ({}, [] (juce::var) {});
    window.clearContentComponent();
    ui.reset();
    pumpFor (100);
    // The close posted just before the editor was deleted never reaches the window, so the count
    // stays at 1.
    EXPECT_EQ (window.closes, 1);
}

TEST_F (StandaloneWindow, InAPlugInNothingHappens)
{
    // Under the VST3 wrapper type, the editor finds no standalone window and changes nothing about
    // it.
    open (juce::AudioProcessor::wrapperType_VST3);
    auto& e = *ui->editor;
    using E = PrismelAudioProcessorEditor;

    pumpFor (200);
    EXPECT_EQ (e.findStandaloneWindow(), nullptr);
    EXPECT_EQ (e.getBrowserInset(), 0);
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colours::grey);
    EXPECT_NE (e.resizableCorner, nullptr);

    // Every handler still completes exactly once (invoke checks this), but the bounds, full-screen
    // state and counters stay untouched.
    EXPECT_FALSE (static_cast<bool> (invoke (e, &E::handleWindowCanDrag)));
    invoke (e, &E::handleWindowDragStart);
    invoke (e, &E::handleWindowDragTo, { 300, 300 });
    invoke (e, &E::handleWindowToggleMax);
    invoke (e, &E::handleWindowOptions);
    invoke (e, &E::handleWindowClose);
    pumpFor (200);
    EXPECT_EQ (window.getBounds().getTopLeft(), juce::Point<int> (100, 100));
    EXPECT_FALSE (window.isFullScreen());
    EXPECT_EQ (window.optionClicks, 0);
    EXPECT_EQ (window.closes, 0);
}
