#include "PluginEditor.h"

PrismelAudioProcessorEditor::PrismelAudioProcessorEditor (PrismelAudioProcessor& p)
    : AudioProcessorEditor (p), proc (p)
{
    browser = std::make_unique<juce::WebBrowserComponent> (
        juce::WebBrowserComponent::Options {}.withNativeIntegrationEnabled());
    addAndMakeVisible (*browser);

    const auto w = juce::jlimit (520, 4096, proc.uiWidth.load());
    const auto h = juce::jlimit (180, 2400, proc.uiHeight.load());
    setResizable (true, true);
    setResizeLimits (520, 180, 4096, 2400);
    setSize (w, h);

    lastTickMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (8);
}

PrismelAudioProcessorEditor::~PrismelAudioProcessorEditor()
{
    stopTimer();
    proc.endAllGestures();
    proc.shutdownExport();
}

void PrismelAudioProcessorEditor::paint (juce::Graphics&) {}

void PrismelAudioProcessorEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());

    if (getWidth() >= 520 && getHeight() >= 180)
    {
        proc.uiWidth.store (getWidth());
        proc.uiHeight.store (getHeight());
    }
}

void PrismelAudioProcessorEditor::timerCallback()
{
    if (browser == nullptr)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    auto dt = (now - lastTickMs) / 1000.0;
    lastTickMs = now;
    if (dt <= 0.0 || dt > 0.25)
        dt = 1.0 / 60.0;

    browser->emitEventIfBrowserIsVisible ("prismel-frame", proc.tickFrameJSON (dt));
    proc.exportPumpAudio();

    if (proc.paramsDirty.exchange (false))
        browser->emitEventIfBrowserIsVisible ("prismel-params", proc.paramsJSON());

    if (proc.uiReady.load() && proc.stateDirty.exchange (false))
        browser->emitEventIfBrowserIsVisible ("prismel-state", proc.getUiBlob());
}
