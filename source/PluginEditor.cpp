#include "PluginEditor.h"

#include "UiResources.h"

namespace
{
constexpr int kMinWidth = 520, kMinHeight = 180;
constexpr int kMaxWidth = 4096, kMaxHeight = 2400;
constexpr int kTimerMs = 8;
constexpr double kMaxStep = 0.25;
constexpr double kFallbackStep = 1.0 / 60.0;
constexpr int kStandaloneInset = 6;
const char* const kStartQuery = "?edition=lite";
const char* const kBadArgs = R"({"ok":false,"err":"bad args"})";
} // namespace

PrismelAudioProcessorEditor::PrismelAudioProcessorEditor (PrismelAudioProcessor& p)
    : AudioProcessorEditor (p),
      proc (p),
      uiDir (findUiDir()),
      isStandalone (p.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
{
    using Options = juce::WebBrowserComponent::Options;

#if JUCE_WINDOWS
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

    const auto native = [this] (void (PrismelAudioProcessorEditor::*handler) (const Args&, Completion)) {
        return [this, handler] (const Args& args, Completion completion) { (this->*handler) (args, std::move (completion)); };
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

    browser = std::make_unique<juce::WebBrowserComponent> (options);
    addAndMakeVisible (*browser);
    browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot() + kStartQuery);

    setWantsKeyboardFocus (true);

    // Read before the limits are applied: they resize the empty editor, and
    // resized() would store that minimum size.
    const auto w = juce::jlimit (kMinWidth, kMaxWidth, proc.editorWidth());
    const auto h = juce::jlimit (kMinHeight, kMaxHeight, proc.editorHeight());
    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    setSize (w, h);

    lastTickMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (kTimerMs);
}

PrismelAudioProcessorEditor::~PrismelAudioProcessorEditor()
{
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
    auto dt = (now - lastTickMs) / 1000.0;
    lastTickMs = now;
    if (dt <= 0.0 || dt > kMaxStep)
        dt = kFallbackStep;

    browser->emitEventIfBrowserIsVisible ("prismel-frame", proc.tickFrameJSON (dt));
    proc.exportPumpAudio();

    if (proc.takeParamsDirty())
        browser->emitEventIfBrowserIsVisible ("prismel-params", proc.paramsJSON());

    if (const auto state = proc.takeStateWhenPageReady())
        browser->emitEventIfBrowserIsVisible ("prismel-state", *state);
}

void PrismelAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (browserInset < 1)
        return;

    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x2e)));
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    for (const float off : { 4.0f, 8.0f, 12.0f })
        g.drawLine (w - 1.0f, h - off, w - off, h - 1.0f, 1.0f);
}

void PrismelAudioProcessorEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    if (browser != nullptr)
        browser->setBounds (browserInset, browserInset,
                            juce::jmax (0, w - 2 * browserInset),
                            juce::jmax (0, h - 2 * browserInset));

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
        const auto upper = juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (code));
        if (upper == 'A' || upper == 'B' || upper == 'F' || upper == 'H' || upper == 'R')
            name = "Key" + juce::String::charToString (upper);
        else if (upper == 'S' && key.getModifiers().isShiftDown())
            name = "KeyS";
    }

    if (name.isEmpty() || browser == nullptr)
        return false;

    auto* object = new juce::DynamicObject();
    object->setProperty ("code", name);
    browser->emitEventIfBrowserIsVisible ("prismel-key", juce::var (object));
    return true;
}

//==============================================================================
void PrismelAudioProcessorEditor::handleOpenUrlEvent (const juce::var& payload)
{
    prismel::openWebAddress (payload.toString());
}

void PrismelAudioProcessorEditor::handleSetParamEvent (const juce::var& payload)
{
    auto* object = payload.getDynamicObject();
    if (object == nullptr)
        return;

    const double value = object->getProperty ("v");
    const auto id = object->getProperty ("id").toString();
    proc.uiSetParam (id, value);
}

void PrismelAudioProcessorEditor::handleUiHelloEvent (const juce::var&)
{
    ++pageGeneration;
    proc.pageSaidHello();
}

void PrismelAudioProcessorEditor::handleGetInit (const Args&, Completion completion)
{
    completion (proc.initJSON());
}

void PrismelAudioProcessorEditor::handleSetParam (const Args& args, Completion completion)
{
    if (args.size() >= 2)
        proc.uiSetParam (args[0].toString(), static_cast<double> (args[1]));
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleSaveState (const Args& args, Completion completion)
{
    if (args.size() >= 1)
        proc.setUiBlob (args[0].toString());
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleUiReady (const Args&, Completion completion)
{
    proc.pageIsReady();
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleHostFocus (const Args&, Completion completion)
{
    grabKeyboardFocus();
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleSavePresetFile (const Args& args, Completion completion)
{
    if (args.size() >= 2)
        proc.savePresetFile (args[0].toString(), args[1].toString());
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleListUserPresets (const Args&, Completion completion)
{
    completion (proc.listUserPresets());
}

void PrismelAudioProcessorEditor::handleLoadUserPreset (const Args& args, Completion completion)
{
    juce::String text;
    if (args.size() >= 1)
        text = proc.loadUserPreset (args[0].toString());
    completion (std::move (text));
}

void PrismelAudioProcessorEditor::handleDeletePresetFile (const Args& args, Completion completion)
{
    bool removed = false;
    if (args.size() >= 1)
        removed = proc.deletePresetFile (args[0].toString());
    completion (removed);
}

void PrismelAudioProcessorEditor::handleBeginGesture (const Args& args, Completion completion)
{
    if (args.size() >= 1)
        proc.beginGesture (args[0].toString());
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleEndGesture (const Args& args, Completion completion)
{
    if (args.size() >= 1)
        proc.endGesture (args[0].toString());
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleExportProbe (const Args&, Completion completion)
{
    completion (proc.exportProbe());
}

void PrismelAudioProcessorEditor::handleExportAppend (const Args& args, Completion completion)
{
    if (args.size() < 2)
    {
        completion (juce::String (kBadArgs));
        return;
    }
    completion (proc.exportAppend (args[0].toString(), args[1].toString()));
}

void PrismelAudioProcessorEditor::handleExportAudioStart (const Args& args, Completion completion)
{
    if (args.size() < 1)
    {
        completion (juce::String (kBadArgs));
        return;
    }
    completion (proc.exportAudioStart (args[0].toString()));
}

void PrismelAudioProcessorEditor::handleExportFinish (const Args&, Completion completion)
{
    // The mux may take minutes, so it runs off the message thread and the
    // reply follows when it is done. By then the editor may be gone, or the
    // page reloaded (by F5 or by itself) with promise numbers of its own:
    // neither gets it.
    proc.finishSessionAsync ([safe = juce::Component::SafePointer<PrismelAudioProcessorEditor> (this),
                              page = pageGeneration,
                              completion = std::move (completion)] (const juce::String& reply) {
        if (safe != nullptr && safe->browser != nullptr && safe->pageGeneration == page)
            completion (reply);
    });
}

void PrismelAudioProcessorEditor::handleExportStill (const Args& args, Completion completion)
{
    if (args.size() < 1)
    {
        completion (juce::String (kBadArgs));
        return;
    }
    completion (proc.exportStill (args[0].toString()));
}

//==============================================================================
juce::DocumentWindow* PrismelAudioProcessorEditor::findStandaloneWindow() const
{
    if (! isStandalone)
        return nullptr;

    for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (auto* window = dynamic_cast<juce::DocumentWindow*> (c))
            return window;

    return nullptr;
}

void PrismelAudioProcessorEditor::parentHierarchyChanged()
{
    if (! isStandalone || windowSetUpPosted)
        return;

    if (findStandaloneWindow() == nullptr)
        return;

    windowSetUpPosted = true;
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PrismelAudioProcessorEditor> (this)] {
        if (safe != nullptr)
            safe->setUpStandaloneWindow();
    });
}

void PrismelAudioProcessorEditor::setUpStandaloneWindow()
{
    auto* window = findStandaloneWindow();
    if (window == nullptr)
        return;

    // The window gives up the title bar's height instead of passing it on to
    // the editor, which would store it and start taller every time.
    auto* content = window->getContentComponent();
    const auto contentBounds = content != nullptr ? content->getBounds() : juce::Rectangle<int>();

    window->setUsingNativeTitleBar (false);
    window->setTitleBarHeight (0);

    if (content != nullptr)
        window->setContentComponentSize (contentBounds.getWidth(), contentBounds.getHeight());
    window->setBackgroundColour (juce::Colours::black);
    window->setResizable (true, false);

    setResizable (true, false);
    browserInset = kStandaloneInset;
    resized();
    repaint();
}

void PrismelAudioProcessorEditor::closeStandaloneWindow()
{
    if (auto* window = findStandaloneWindow())
        window->closeButtonPressed();
}

void PrismelAudioProcessorEditor::handleWindowCanDrag (const Args&, Completion completion)
{
    completion (findStandaloneWindow() != nullptr);
}

void PrismelAudioProcessorEditor::handleWindowDragStart (const Args&, Completion completion)
{
    if (auto* window = findStandaloneWindow())
    {
        dragStart = window->getBounds().getTopLeft();
        dragging = true;
    }
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleWindowDragTo (const Args& args, Completion completion)
{
    auto* window = (dragging && args.size() >= 2) ? findStandaloneWindow() : nullptr;

    if (window != nullptr)
    {
        auto x = dragStart.x + static_cast<int> (args[0]);
        auto y = dragStart.y + static_cast<int> (args[1]);

        const auto area = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);

        if (area.getWidth() > 0 && area.getHeight() > 0)
        {
            const auto w = window->getWidth();
            const auto left = area.getX() - w + 120;
            const auto right = area.getRight() - 120;
            const auto top = area.getY();
            const auto bottom = area.getBottom() - 60;

            if (x < left) x = left;
            else if (x > right) x = right;

            if (y < top) y = top;
            else if (y > bottom) y = bottom;
        }

        window->setBounds (x, y, window->getWidth(), window->getHeight());
    }

    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleWindowDragEnd (const Args&, Completion completion)
{
    dragging = false;
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleWindowToggleMax (const Args&, Completion completion)
{
    if (auto* window = findStandaloneWindow())
        window->setFullScreen (! window->isFullScreen());
    completion (juce::var());
}

void PrismelAudioProcessorEditor::handleWindowClose (const Args&, Completion completion)
{
    completion (juce::var());
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PrismelAudioProcessorEditor> (this)] {
        if (safe != nullptr)
            safe->closeStandaloneWindow();
    });
}

void PrismelAudioProcessorEditor::handleWindowOptions (const Args&, Completion completion)
{
    if (auto* window = findStandaloneWindow())
    {
        for (auto* child : window->getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                button->triggerClick();
                break;
            }
        }
    }
    completion (juce::var());
}
