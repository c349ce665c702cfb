#pragma once

#include "PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

// The whole user interface is the page in one web view; the editor feeds it
// frames, carries the bridge and, in the standalone program, drives the window.
class PrismelAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                          private juce::Timer
{
public:
    using Args = juce::Array<juce::var>;
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;

    explicit PrismelAudioProcessorEditor (PrismelAudioProcessor&);
    ~PrismelAudioProcessorEditor() override;

    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    static juce::File findUiDir();
    std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path) const;

    // Events from the page.
    static void handleOpenUrlEvent (const juce::var& payload);
    void handleSetParamEvent (const juce::var& payload);
    void handleUiHelloEvent (const juce::var& payload);

    // Native functions of the page, each completing exactly once.
    void handleGetInit (const Args&, Completion);
    void handleSetParam (const Args&, Completion);
    void handleSaveState (const Args&, Completion);
    void handleUiReady (const Args&, Completion);
    void handleHostFocus (const Args&, Completion);
    void handleSavePresetFile (const Args&, Completion);
    void handleListUserPresets (const Args&, Completion);
    void handleLoadUserPreset (const Args&, Completion);
    void handleDeletePresetFile (const Args&, Completion);
    void handleBeginGesture (const Args&, Completion);
    void handleEndGesture (const Args&, Completion);
    void handleExportProbe (const Args&, Completion);
    void handleExportAppend (const Args&, Completion);
    void handleExportAudioStart (const Args&, Completion);
    void handleExportFinish (const Args&, Completion);
    void handleExportStill (const Args&, Completion);
    void handleWindowCanDrag (const Args&, Completion);
    void handleWindowDragStart (const Args&, Completion);
    void handleWindowDragTo (const Args&, Completion);
    void handleWindowDragEnd (const Args&, Completion);
    void handleWindowToggleMax (const Args&, Completion);
    void handleWindowClose (const Args&, Completion);
    void handleWindowOptions (const Args&, Completion);

    // The standalone wrapper's window around the editor, or null in a plug-in.
    juce::DocumentWindow* findStandaloneWindow() const;

    juce::WebBrowserComponent* getWebView() const noexcept { return browser.get(); }
    const juce::File& getUiDir() const noexcept { return uiDir; }
    int getBrowserInset() const noexcept { return browserInset; }

private:
    void timerCallback() override;
    void showPage (bool shown);
    Completion answeredWhenShown (Completion);
    void setUpStandaloneWindow();
    void closeStandaloneWindow();

    PrismelAudioProcessor& proc;
    juce::File uiDir;
    bool isStandalone = false;
    std::unique_ptr<juce::WebBrowserComponent> browser;
    double lastTickMs = 0.0;
    // Until then, the web view taking the keyboard is the late request of the
    // click that handed it to the editor (see handleHostFocus): longer while
    // that request has not been seen, as on a busy machine it may come seconds late.
    static constexpr double kKeyboardClaimMs = 1000.0;
    static constexpr double kUnseenRequestClaimMs = 5000.0;
    double keyboardClaimedUntilMs = 0.0;
    int reloadCount = 0;
    // Counts the pages the web view has held: F5 and every hello of a page
    // that loaded itself again.
    int pageGeneration = 0;
    // Off screen (a host hid its window) the web view is hidden: WebKit then
    // draws nothing, and the page gets nothing until it shows again.
    bool pageShown = true;
    int ticksToScreenCheck = 0;
    // Answers to calls of a hidden page, with the page they are for.
    std::vector<std::pair<int, std::function<void()>>> heldAnswers;
    bool windowSetUpPosted = false;
    int browserInset = 0;
    // the standalone window's corner grip, where the editor draws it
    std::unique_ptr<juce::Component> grip;
    bool dragging = false;
    juce::Point<int> dragStart;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrismelAudioProcessorEditor)
};
