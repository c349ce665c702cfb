#include "PluginProcessor.h"

juce::File PrismelAudioProcessor::presetDir() const { return {}; }
void PrismelAudioProcessor::savePresetFile (const juce::String&, const juce::String&) const {}
juce::String PrismelAudioProcessor::listUserPresets() const { return "[]"; }
juce::String PrismelAudioProcessor::loadUserPreset (const juce::String&) const { return {}; }
bool PrismelAudioProcessor::deletePresetFile (const juce::String&) const { return false; }
