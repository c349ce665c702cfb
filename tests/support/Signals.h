#pragma once
// Test signals shared by the analysis tests and the benchmarks.

#include <cmath>

namespace prismel::test
{
// One hit of a 70 Hz kick drum: a sine decaying over about 90 ms, sinceHit
// seconds after it started.
inline float kick (double sinceHit, float gain)
{
    return gain * static_cast<float> (std::sin (6.283185307179586 * 70.0 * sinceHit) * std::exp (-sinceHit / 0.09));
}
} // namespace prismel::test
