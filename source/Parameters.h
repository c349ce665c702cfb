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

} // namespace prismel
