// Stereo width while the gate is open, and the idle measure that rises after
// a silence of 1.2 s.
#include "Analysis.h"

#include <algorithm>
#include <cmath>

namespace prismel
{

namespace
{
// Idle stays 0 this long into a silence, then rises to 1 over as long again.
constexpr double kIdleDelay = 1.2;
} // namespace

void Analysis::updateStereoAndIdle (const Step& step) noexcept
{
    double idleTarget = 0.0;

    if (active)
    {
        // From the left and right scope rows: 1 for identical channels, -1 for opposite ones.
        const float corr = step.lr / std::sqrt (std::max (1e-9f, step.ll * step.rr));
        const float widthTarget = std::clamp (0.7f * (1.0f - corr), 0.0f, 1.0f);
        frame.stereo += (widthTarget - frame.stereo) * (1.0f - step.decay (0.9f));
        silenceStart = 0.0;
    }
    else
    {
        if (juce::exactlyEqual (silenceStart, 0.0))
            silenceStart = clock;
        idleTarget = std::clamp ((clock - silenceStart - kIdleDelay) / kIdleDelay, 0.0, 1.0);
    }

    frame.idle = static_cast<float> (frame.idle + (idleTarget - frame.idle) * (1.0 - std::pow (0.95, static_cast<double> (step.scale))));
}

} // namespace prismel
