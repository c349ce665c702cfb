#pragma once
// The host's side of the transport: whatever position the test sets.

#include <juce_audio_processors/juce_audio_processors.h>

namespace prismel::test
{
struct FakePlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};
} // namespace prismel::test
