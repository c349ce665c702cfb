/*
 * Hosts the plug-in's web page in a browser component and links page events and native functions
 * to the editor's handlers. An 8 ms timer measures the elapsed time and asks the processor for a
 * frame text. The same tick pumps export audio and, while the page is shown, sends frame,
 * parameter and state events to it. On Linux and BSD the tick checks every few ticks whether the
 * window can be seen, hiding the browser when it cannot. Native-function answers given while the
 * page is hidden are held, and delivered on showing unless the page was reloaded since. The window
 * size is restored from the processor and stored back on resize; some keys are forwarded to the
 * page as web key codes.
 */
#include "PluginEditor.h"

#include "OnScreen.h"
#include "UiResources.h"

namespace
{
constexpr int kMinWidth = 520, kMinHeight = 180;
constexpr int kMaxWidth = 4096, kMaxHeight = 2400;
constexpr int kTimerMs = 8;
// Any measured step outside (0, 0.25] seconds is replaced by 1/60 s. For example, a 400 ms stall
// advances the frame by about 16.7 ms, not 400.
constexpr double kMaxStep = 0.25;
constexpr double kFallbackStep = 1.0 / 60.0;
// Appended to the resource provider root for the first load; F5 adds "&r=N" after it.
const char* const kStartQuery = "?edition=lite";
// About every 48 ms: a window shown again gets pictures well within 200 ms.
constexpr int kScreenCheckTicks = 6;
} // namespace

PrismelAudioProcessorEditor::PrismelAudioProcessorEditor (PrismelAudioProcessor& p)
    : AudioProcessorEditor (p),
      proc (p),
      uiDir (findUiDir()),
      isStandalone (p.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
{
    using Options = juce::WebBrowserComponent::Options;

#if JUCE_WINDOWS
    // On Windows, WebView2 keeps its data in this folder, created before the options name it.
    const auto userDataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                    .getChildFile ("Halvorin")
                                    .getChildFile ("PRISMEL")
                                    .getChildFile ("WebView2");
    userDataFolder.createDirectory();
#endif

    auto options = Options {}
#if JUCE_WINDOWS
                       .withBackend (Options::Backend::webview2)
                       .withWinWebView2Options (Options::WinWebView2 {}
                                                    .withUserDataFolder (userDataFolder)
                                                    .withBackgroundColour (juce::Colours::black)
                                                    .withStatusBarDisabled()
                                                    .withBuiltInErrorPageDisabled())
#endif
                       .withNativeIntegrationEnabled()
                       .withResourceProvider ([this] (const juce::String& path) { return serveResource (path); });

    options = options
                  .withEventListener ("openUrl", [] (juce::var payload) { handleOpenUrlEvent (payload); })
                  .withEventListener ("setParam", [this] (juce::var payload) { handleSetParamEvent (payload); })
                  .withEventListener ("uiHello", [this] (juce::var payload) { handleUiHelloEvent (payload); });

    // Wraps a handler so that its completion goes through answeredWhenShown. An answer produced
    // while the page is hidden then waits instead of being dropped.
    const auto native = [this] (void (PrismelAudioProcessorEditor::*handler) (const Args&, Completion)) {
        return [this, handler] (const Args& args, Completion completion) {
            (this->*handler) (args, answeredWhenShown (std::move (completion)));
        };
    };

    options = options
                  .withNativeFunction ("getInit", native (&PrismelAudioProcessorEditor::handleGetInit))
                  .withNativeFunction ("setParam", native (&PrismelAudioProcessorEditor::handleSetParam))
                  .withNativeFunction ("saveState", native (&PrismelAudioProcessorEditor::handleSaveState))
                  .withNativeFunction ("uiReady", native (&PrismelAudioProcessorEditor::handleUiReady))
                  .withNativeFunction ("hostFocus", native (&PrismelAudioProcessorEditor::handleHostFocus))
                  .withNativeFunction ("savePresetFile", native (&PrismelAudioProcessorEditor::handleSavePresetFile))
                  .withNativeFunction ("listUserPresets", native (&PrismelAudioProcessorEditor::handleListUserPresets))
                  .withNativeFunction ("loadUserPreset", native (&PrismelAudioProcessorEditor::handleLoadUserPreset))
                  .withNativeFunction ("deletePresetFile", native (&PrismelAudioProcessorEditor::handleDeletePresetFile))
                  .withNativeFunction ("beginGesture", native (&PrismelAudioProcessorEditor::handleBeginGesture))
                  .withNativeFunction ("endGesture", native (&PrismelAudioProcessorEditor::handleEndGesture))
                  .withNativeFunction ("exportProbe", native (&PrismelAudioProcessorEditor::handleExportProbe))
                  .withNativeFunction ("exportAppend", native (&PrismelAudioProcessorEditor::handleExportAppend))
                  .withNativeFunction ("exportAudioStart", native (&PrismelAudioProcessorEditor::handleExportAudioStart))
                  .withNativeFunction ("exportFinish", native (&PrismelAudioProcessorEditor::handleExportFinish))
                  .withNativeFunction ("exportStill", native (&PrismelAudioProcessorEditor::handleExportStill))
                  .withNativeFunction ("windowCanDrag", native (&PrismelAudioProcessorEditor::handleWindowCanDrag))
                  .withNativeFunction ("windowDragStart", native (&PrismelAudioProcessorEditor::handleWindowDragStart))
                  .withNativeFunction ("windowDragTo", native (&PrismelAudioProcessorEditor::handleWindowDragTo))
                  .withNativeFunction ("windowDragEnd", native (&PrismelAudioProcessorEditor::handleWindowDragEnd))
                  .withNativeFunction ("windowToggleMax", native (&PrismelAudioProcessorEditor::handleWindowToggleMax))
                  .withNativeFunction ("windowClose", native (&PrismelAudioProcessorEditor::handleWindowClose))
                  .withNativeFunction ("windowOptions", native (&PrismelAudioProcessorEditor::handleWindowOptions));

    // The browser is built only after every listener and native function is in the options, which
    // it takes at construction.
    browser = std::make_unique<juce::WebBrowserComponent> (options);
    addAndMakeVisible (*browser);
    browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot() + kStartQuery);

    setWantsKeyboardFocus (true);

    // Read before the limits are applied: they resize the empty editor, and
    // resized() would store that minimum size.
    const auto w = juce::jlimit (kMinWidth, kMaxWidth, proc.editorWidth());
    // A stored size outside the limits is brought inside them: a stored height of 100 opens at
    // 180.
    const auto h = juce::jlimit (kMinHeight, kMaxHeight, proc.editorHeight());
    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    setSize (w, h);

    // Seeded here so the first tick's step counts from construction and is not a huge value.
    lastTickMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (kTimerMs);
}

PrismelAudioProcessorEditor::~PrismelAudioProcessorEditor()
{
    // The timer is stopped first, so no tick calls into the processor during teardown. Gestures
    // the page left open are then ended, so the host is not left mid-drag.
    stopTimer();
    proc.endAllGestures();
    proc.shutdownExport();
}

juce::File PrismelAudioProcessorEditor::findUiDir()
{
    return prismel::findUiDir();
}

std::optional<juce::WebBrowserComponent::Resource> PrismelAudioProcessorEditor::serveResource (const juce::String& path) const
{
    return prismel::serveResource (uiDir, path);
}

//==============================================================================
void PrismelAudioProcessorEditor::timerCallback()
{
    if (browser == nullptr)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    // A keyboard claim lasts until keyboardClaimedUntilMs. If the browser takes the focus before
    // that deadline, the editor grabs it back. If the deadline simply passes, the claim is just
    // cleared.
    if (keyboardClaimedUntilMs > 0.0 && (now > keyboardClaimedUntilMs || browser->hasKeyboardFocus (true)))
    {
        const auto takenBack = now <= keyboardClaimedUntilMs;
        keyboardClaimedUntilMs = 0.0;
        if (takenBack)
            grabKeyboardFocus();
    }

    auto dt = (now - lastTickMs) / 1000.0;
    lastTickMs = now;
    if (dt <= 0.0 || dt > kMaxStep)
        dt = kFallbackStep;

#if JUCE_LINUX || JUCE_BSD
    // A countdown that runs the viewability check once every kScreenCheckTicks ticks, not on each
    // tick.
    if (--ticksToScreenCheck <= 0)
    {
        ticksToScreenCheck = kScreenCheckTicks;
        // Showing or hiding the page follows what the X server reports. Blank embedded views are
        // remapped only while the page is shown.
        showPage (prismel::isOnScreen (*this));
        if (pageShown)
            prismel::mapEmbeddedViews (*this);
    }
#endif

    // These two run even while the page is hidden, so analysis and export keep going; only the
    // events to the page stop.
    const auto frame = proc.tickFrameJSON (dt);
    proc.exportPumpAudio();

    // A hidden page gets nothing; changes wait until it shows.
    if (! pageShown)
        return;

    browser->emitEventIfBrowserIsVisible ("prismel-frame", frame);

    // The early return above means the dirty flag and any pending state are not taken while the
    // page is hidden. They stay set and are delivered once it shows.
    if (proc.takeParamsDirty())
        browser->emitEventIfBrowserIsVisible ("prismel-params", proc.paramsJSON());

    if (const auto state = proc.takeStateWhenPageReady())
        browser->emitEventIfBrowserIsVisible ("prismel-state", *state);
}

void PrismelAudioProcessorEditor::showPage (bool shown)
{
    if (shown == pageShown)
        return;

    pageShown = shown;
    browser->setVisible (shown);

    if (shown)
    {
        // The held list is emptied before any answer runs. Answers queued before an F5 reload
        // carry an older generation and are dropped, so a new page never gets an old page's reply.
        for (auto& [page, answer] : std::exchange (heldAnswers, {}))
            if (page == pageGeneration)
                answer();
    }
}

// JUCE drops events to a hidden browser, answers included: they are held
// until it shows, or else the page would wait for them for ever.
PrismelAudioProcessorEditor::Completion PrismelAudioProcessorEditor::answeredWhenShown (Completion completion)
{
    return [safe = juce::Component::SafePointer<PrismelAudioProcessorEditor> (this),
            completion = std::move (completion)] (juce::var result) {
        // If the editor is gone or the page is shown, the answer is sent at once. Only a live
        // editor with a hidden page holds it.
        if (safe != nullptr && ! safe->pageShown)
            safe->heldAnswers.emplace_back (safe->pageGeneration, [completion, result] { completion (result); });
        else
            completion (std::move (result));
    };
}

void PrismelAudioProcessorEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // The browser is inset on every side; jmax keeps the size from going negative when the window
    // is smaller than twice the inset.
    if (browser != nullptr)
        browser->setBounds (browserInset, browserInset,
                            juce::jmax (0, w - 2 * browserInset),
                            juce::jmax (0, h - 2 * browserInset));

    if (grip != nullptr)
        grip->setBounds (getLocalBounds().removeFromBottom (grip->getHeight()).removeFromRight (grip->getWidth()));

    // Sizes below the minimum, such as the empty editor's size during construction, are not
    // stored.
    if (w >= kMinWidth && h >= kMinHeight)
    {
        proc.storeEditorSize (w, h);
    }
}

bool PrismelAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::F5Key)
    {
        if (browser != nullptr)
        {
            // A new reloadCount makes each URL differ. The bumped pageGeneration marks held
            // answers from the old page as stale. The key counts as handled even with no browser.
            ++reloadCount;
            ++pageGeneration;
            browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot() + kStartQuery
                              + "&r=" + juce::String (reloadCount));
        }
        return true;
    }

    const auto text = key.getTextCharacter();
    juce::String name;

    if (code == juce::KeyPress::returnKey) name = "Enter";
    else if (code == juce::KeyPress::escapeKey) name = "Escape";
    else if (code == juce::KeyPress::leftKey) name = "ArrowLeft";
    else if (code == juce::KeyPress::upKey) name = "ArrowUp";
    else if (code == juce::KeyPress::rightKey) name = "ArrowRight";
    else if (code == juce::KeyPress::downKey) name = "ArrowDown";
    else if (text == 3) name = "Enter";
    else if (code >= juce::KeyPress::numberPad1 && code <= juce::KeyPress::numberPad9)
        name = "Numpad" + juce::String (code - juce::KeyPress::numberPad0);
    else if (code >= '1' && code <= '9')
        name = "Digit" + juce::String::charToString (static_cast<juce::juce_wchar> (code));
    else if (text == '/')
        name = "Slash";
    else
    {
        // The code is upper-cased, so 'a' and 'A' both give KeyA. S is forwarded only with Shift
        // held.
        const auto upper = juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (code));
        if (upper == 'A' || upper == 'B' || upper == 'F' || upper == 'H' || upper == 'R')
            name = "Key" + juce::String::charToString (upper);
        else if (upper == 'S' && key.getModifiers().isShiftDown())
            name = "KeyS";
    }

    // Keys with no mapping return false, so they pass on to other handlers instead of being
    // swallowed.
    if (name.isEmpty() || browser == nullptr)
        return false;

    auto* object = new juce::DynamicObject();
    object->setProperty ("code", name);
    // This event, like the others, is dropped while the browser is not visible.
    browser->emitEventIfBrowserIsVisible ("prismel-key", juce::var (object));
    return true;
}
