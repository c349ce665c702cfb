#pragma once

// Small doubles shared by the processor tests: a sink that records what the
// capture ring hands on (and the shared host play head).
#include "PluginProcessor.h"
#include "support/FakePlayHead.h"

#include <vector>

namespace prismel::test
{

// Collects every batch the ring passes on.
struct RecordingSink
{
    std::vector<float> mono, left, right;
    int calls = 0;

    void pushSamples (const float* m, const float* l, const float* r, int n)
    {
        ++calls;
        mono.insert (mono.end(), m, m + n);
        left.insert (left.end(), l, l + n);
        right.insert (right.end(), r, r + n);
    }

    void clear()
    {
        mono.clear();
        left.clear();
        right.clear();
        calls = 0;
    }
};

inline juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// Fills a buffer with a deterministic, non-trivial signal that differs per channel.
inline void fillSignal (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
}

} // namespace prismel::test
