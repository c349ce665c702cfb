#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace prismel
{

// The 13 parameters, in the order the host sees them.
juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout();

// The value texts of the float parameters; both ignore the host's length limit.
juce::String roundedValueText (float value, const juce::String& suffix);
juce::String decimalValueText (float value, int decimals, const juce::String& suffix);

// Their IDs in layout order; built once, shared by every processor.
const juce::StringArray& paramIds();

// A plain value clamped to the range while still a double: a value past the
// float range has no float.
inline float plainInRange (const juce::NormalisableRange<float>& range, double value)
{
    return static_cast<float> (juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), value));
}

} // namespace prismel
