#pragma once

#include "PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

class PrismelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    private juce::Timer
{
public:
    explicit PrismelAudioProcessorEditor (PrismelAudioProcessor&);
    ~PrismelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;

    PrismelAudioProcessor& proc;
    std::unique_ptr<juce::WebBrowserComponent> browser;
    double lastTickMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrismelAudioProcessorEditor)
};
