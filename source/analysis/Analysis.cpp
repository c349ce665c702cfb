#include "Analysis.h"

namespace prismel
{

Analysis::Analysis() { setSampleRate (48000.0); }
Analysis::~Analysis() = default;

void Analysis::setSampleRate (double rate)
{
    if (rate <= 0.0 || rate == sampleRate)
        return;
    sampleRate = rate;
    resetTempo();
}

void Analysis::reset() { frame = Frame {}; }
void Analysis::resetTempo() { reset(); }
void Analysis::pushSamples (const float*, const float*, const float*, int) {}

const Frame& Analysis::analyse (double, const HostFacts&, float, float, float, float, float, float)
{
    return frame;
}

} // namespace prismel
