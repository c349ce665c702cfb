#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace prismel
{
// The whole of f when it is a regular file of at most maxBytes, else nothing.
// Decided on the opened file, which is opened without waiting, so a FIFO or a
// device is refused at once and nothing can swap the file in between.
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& f, juce::int64 maxBytes);
} // namespace prismel
