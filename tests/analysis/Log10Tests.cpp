// The analysis's block log10 against std::log10, bit for bit: over every
// mantissa of one octave, a sweep of all the others, and the values it hands
// to std::log10 itself, in every position of a block.
#include "analysis/Log10.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

namespace
{
float fromBits (std::uint32_t bits)
{
    float x;
    std::memcpy (&x, &bits, sizeof x);
    return x;
}

// How many of x differ from std::log10, NaN matching NaN; the first in first.
long mismatches (const std::vector<float>& x, float& first)
{
    std::vector<float> out (x.size());
    prismel::log10Block (x.data(), out.data(), (int) x.size());
    long count = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float expected = std::log10 (x[i]);
        const bool same = std::isnan (expected) ? std::isnan (out[i]) : std::memcmp (&expected, &out[i], sizeof (float)) == 0;
        if (! same && count++ == 0)
            first = x[i];
    }
    return count;
}
} // namespace

TEST (Log10Block, EveryMantissaAndASweepOfExponentsMatchTheLibrary)
{
    if (! prismel::log10BlockIsFast())
        std::cout << "[ note     ] the block log10 runs on std::log10 on this machine\n";

    std::vector<float> x;
    for (std::uint32_t m = 0; m < (1u << 23); ++m)
        x.push_back (fromBits (0x3f800000u | m));
    for (std::uint32_t bits = 0x40000000u; bits < 0x7f800000u; bits += 4099)
        x.push_back (fromBits (bits));
    x.push_back (std::numeric_limits<float>::max());
    // Where the sum in single precision, fused into one rounding, would come
    // out one unit off.
    for (float hard : { 0x1.005a2cp+14f, 0x1.00f72cp+28f, 0x1.00629cp+42f, 0x1.026588p+55f, 0x1.0116d4p+84f,
                        0x1.04a7c4p+110f, 0x1.03c3eap+112f })
        x.push_back (hard);

    float first = 0.0f;
    EXPECT_EQ (mismatches (x, first), 0) << "first at " << first;
}

TEST (Log10Block, ValuesOutsideItsRangeAndShortBlocks)
{
    const float odd[] = { 0.0f, -0.0f, -1.0f, 0.5f, 0.99999994f, 1e-40f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };

    // Each odd value at each place of a block of ordinary ones, and blocks of
    // every length up to two and a half vectors.
    for (float v : odd)
        for (size_t at = 0; at < 8; ++at)
        {
            std::vector<float> x { 1.0f, 2.0f, 3.5f, 1000.0f, 1.25f, 7.0f, 1e30f, 1.0000001f };
            x[at] = v;
            float first = 0.0f;
            ASSERT_EQ (mismatches (x, first), 0) << v << " at " << at;
        }

    for (int n = 0; n <= 10; ++n)
    {
        std::vector<float> x;
        for (int i = 0; i < n; ++i)
            x.push_back (1.0f + 0.37f * (float) (i * i));
        float first = 0.0f;
        ASSERT_EQ (mismatches (x, first), 0) << n;
    }

    // In place, as the flux uses it.
    float inPlace[8] = { 1.0f, 10.0f, 100.0f, 2.0f, 3.0f, 1.5f, 1e6f, 12345.0f };
    float expected[8];
    for (int i = 0; i < 8; ++i)
        expected[i] = std::log10 (inPlace[i]);
    prismel::log10Block (inPlace, inPlace, 8);
    EXPECT_EQ (std::memcmp (inPlace, expected, sizeof expected), 0);
}
