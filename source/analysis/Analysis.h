#pragma once

#include "Frame.h"

#include <vector>

namespace prismel
{

constexpr int kFftSize = 2048;

// The audio analysis: slides new samples into its histories and computes one
// Frame per step. Used from the message thread only; not copied.
class Analysis
{
public:
    Analysis();
    ~Analysis();

    Analysis (const Analysis&) = delete;
    Analysis& operator= (const Analysis&) = delete;

    void setSampleRate (double rate);
    void reset();
    void resetTempo();
    void pushSamples (const float* mono, const float* left, const float* right, int n);

    const Frame& analyse (double dt, const HostFacts& host, float gain, float attackMs, float releaseMs,
                          float wBass, float wMid, float wHigh);

    double sampleRate = 0.0;
    Frame frame;
};

} // namespace prismel
