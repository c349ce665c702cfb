#pragma once

#include "Frame.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace prismel
{

// The longest frame text: 1368 Base64 characters, under 300 of keys and
// punctuation, and 31 numbers of at most 48 characters (a float's widest
// fixed form).
constexpr size_t kMaxFrameJsonLength = 1368 + 512 + 31 * 48;

// The frame JSON: one line, no white space, keys in fixed order, numbers with
// "." whatever the locale, non-finite numbers as 0.
juce::String frameToJSON (const Frame& frame, int note, int velocity, int noteCount, bool playing);

// The same text into a buffer of kMaxFrameJsonLength bytes, without allocating;
// returns its length (no terminating zero is written).
size_t writeFrameJSON (char* buffer, const Frame& frame, int note, int velocity, int noteCount, bool playing);

} // namespace prismel
