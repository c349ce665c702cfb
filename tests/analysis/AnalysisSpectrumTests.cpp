// The spectrum row, the most drawn output, from pure tones through the real
// analysis at the usual sample rates.
#include "analysis/Analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

// The band whose range holds f: the bands split 20 Hz to 16 kHz into equal
// steps on a logarithmic axis.
int bandOf (double f) { return (int) std::floor (prismel::kBands * std::log (f / 20.0) / std::log (800.0)); }

// The spectrum row after a second of a sine at amplitude 0.5, in 8 ms steps.
std::vector<int> rowForTone (double rate, double hz)
{
    auto a = std::make_unique<prismel::Analysis>();
    a->setSampleRate (rate);
    const prismel::HostFacts host;
    const int block = (int) std::lround (rate * 0.008);
    std::vector<float> samples ((size_t) block);
    const prismel::Frame* frame = nullptr;

    for (int tick = 0; tick < 125; ++tick)
    {
        for (int i = 0; i < block; ++i)
            samples[(size_t) i] = 0.5f * (float) std::sin (twoPi * hz * (double) (tick * block + i) / rate);
        a->pushSamples (samples.data(), samples.data(), samples.data(), block);
        frame = &a->analyse (block / rate, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f);
    }

    return { frame->rows[0], frame->rows[0] + prismel::kBands };
}
} // namespace

TEST (AnalysisSpectrum, PureToneLightsTheBandThatHoldsIt)
{
    // An octave is 256 / log2 (800) bands, about 26.5.
    constexpr int octave = 27;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double hz : { 250.0, 440.0, 1000.0, 3000.0, 8000.0, 12000.0 })
        {
            SCOPED_TRACE (testing::Message() << hz << " Hz at " << rate << " Hz");
            const auto row = rowForTone (rate, hz);
            const int b = bandOf (hz);

            // Lit, and nothing brighter anywhere.
            EXPECT_GE (row[(size_t) b], 200);
            EXPECT_EQ (row[(size_t) b], *std::max_element (row.begin(), row.end()));

            // Its neighbours fall away on both sides, to half within an octave.
            for (int k = b + 1; k < std::min (prismel::kBands, b + octave); ++k)
                ASSERT_LE (row[(size_t) k], row[(size_t) k - 1]) << "band " << k;
            for (int k = b - 1; k >= std::max (0, b - octave); --k)
                ASSERT_LE (row[(size_t) k], row[(size_t) k + 1]) << "band " << k;
            for (int k = 0; k < prismel::kBands; ++k)
            {
                if (std::abs (k - b) >= octave)
                {
                    ASSERT_LE (row[(size_t) k], 127) << "band " << k;
                }
            }
        }
}

TEST (AnalysisSpectrum, BandLevelWithoutLogarithmMatchesThePerBinFormula)
{
    const auto asFloat = [] (std::uint32_t bits) {
        float x;
        std::memcpy (&x, &bits, sizeof x);
        return x;
    };

    // Every 64th magnitude from 2^-16, below the first level, up to 1, above
    // the last, and every float around each place where the level changes:
    // only there can a rounding of the logarithm tell the two apart. A
    // sparser sweep covers 0 up to 2^-16 and 1 up to 2^30.
    long checked = 0, mismatches = 0;
    float firstMismatch = 0.0f;
    const auto check = [&] (std::uint32_t bits) {
        const float m = asFloat (bits);
        if (prismel::peakDisplayLevel (&m, 1) != prismel::binDisplayLevel (m) && mismatches++ == 0)
            firstMismatch = m;
        ++checked;
    };

    for (std::uint32_t bits = 0; bits < 0x37800000u; bits += 4099)
        check (bits);
    for (std::uint32_t bits = 0x3f800000u; bits < 0x4e800000u; bits += 4099)
        check (bits);

    constexpr std::uint32_t stride = 64, around = 4096;
    int changes = 0;
    for (std::uint32_t bits = 0x37800000u; bits < 0x3f800000u; bits += stride)
    {
        check (bits);
        if (prismel::binDisplayLevel (asFloat (bits)) != prismel::binDisplayLevel (asFloat (bits + stride)))
        {
            ++changes;
            for (std::uint32_t b = bits - around; b < bits + stride + around; ++b)
                check (b);
        }
    }

    EXPECT_EQ (changes, 255);
    EXPECT_EQ (mismatches, 0) << "first at " << firstMismatch << " of " << checked;

    // A band's level is the largest of its bins' levels, over any length.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> octaves (-20.0f, 1.0f);
    std::vector<float> bins (40);
    for (int round = 0; round < 2000; ++round)
    {
        for (auto& m : bins)
            m = std::exp2 (octaves (rng));
        const int n = 1 + round % 40;
        int expected = 0;
        for (int k = 0; k < n; ++k)
            expected = std::max (expected, prismel::binDisplayLevel (bins[(size_t) k]));
        ASSERT_EQ (prismel::peakDisplayLevel (bins.data(), n), expected) << n;
    }
}
