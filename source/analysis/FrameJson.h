#pragma once

#include "Frame.h"

#include <juce_core/juce_core.h>

namespace prismel
{

// The frame JSON: one line, no white space, keys in fixed order.
juce::String frameToJSON (const Frame& frame, int note, int velocity, int noteCount, bool playing);

} // namespace prismel
