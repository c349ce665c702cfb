#include "DrainTap.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using prismel::test::drain;

namespace
{
std::vector<float> ramp (int n, float start)
{
    std::vector<float> v (static_cast<size_t> (n));
    std::iota (v.begin(), v.end(), start);
    return v;
}
} // namespace

TEST (ExportFifo, ExactFitAndWholeBlockDrops)
{
    ExportAudioTap tap;
    tap.prepare (1024);

    const auto first = ramp (24, 0.0f);
    tap.write (first.data(), first.data(), 24);

    // 1000 free: 1001 is dropped whole, 1000 fills the FIFO exactly.
    const auto tooBig = ramp (1001, 100.0f);
    tap.write (tooBig.data(), tooBig.data(), 1001);
    EXPECT_EQ (tap.droppedSamples(), 1001u);
    EXPECT_EQ (tap.available(), 24u);

    const auto fits = ramp (1000, 24.0f);
    tap.write (fits.data(), fits.data(), 1000);
    EXPECT_EQ (tap.droppedSamples(), 1001u);
    EXPECT_EQ (tap.available(), 1024u);

    // Full: even one sample is dropped; the recording goes on after a read.
    tap.write (fits.data(), fits.data(), 1);
    EXPECT_EQ (tap.droppedSamples(), 1002u);

    const auto d = drain (tap);
    EXPECT_EQ (d.left, ramp (1024, 0.0f));

    tap.write (fits.data(), fits.data(), 10);
    EXPECT_EQ (tap.available(), 10u);
    EXPECT_EQ (tap.droppedSamples(), 1002u);
}

TEST (ExportFifo, WrapAroundMonoAndReadLimits)
{
    ExportAudioTap tap;

    // Not prepared: nothing stored, nothing counted.
    const auto some = ramp (16, 1.0f);
    tap.write (some.data(), nullptr, 16);
    float l[16], r[16];
    EXPECT_EQ (tap.read (l, r, 16), 0);
    EXPECT_EQ (tap.droppedSamples(), 0u);

    tap.prepare (524288);
    EXPECT_EQ (tap.read (l, r, 16), 0);

    // 524288 + 100 samples through the ring, mono (right null), read back in
    // order across the end of the ring.
    const int total = 524288 + 100;
    const auto src = ramp (total, 0.0f);
    std::vector<float> left, right;
    std::vector<float> bl (4096), br (4096);
    int written = 0;

    while (written < total || tap.available() > 0)
    {
        if (written < total)
        {
            const int n = std::min (3000, total - written);
            tap.write (src.data() + written, nullptr, n);
            written += n;
        }
        const int k = tap.read (bl.data(), br.data(), 2500);
        left.insert (left.end(), bl.begin(), bl.begin() + k);
        right.insert (right.end(), br.begin(), br.begin() + k);
    }

    EXPECT_EQ (tap.droppedSamples(), 0u);
    EXPECT_EQ (left, src);
    EXPECT_EQ (right, src);

    // Limits of 0 or below take nothing and leave the samples waiting.
    tap.write (some.data(), some.data(), 16);
    EXPECT_EQ (tap.read (l, r, 0), 0);
    EXPECT_EQ (tap.read (l, r, -5), 0);
    EXPECT_EQ (tap.available(), 16u);

    // peek copies without taking; consume takes.
    EXPECT_EQ (tap.peek (l, r, 10), 10);
    EXPECT_EQ (tap.available(), 16u);
    tap.consume (10);
    EXPECT_EQ (tap.available(), 6u);
    EXPECT_EQ (tap.read (l, r, 16), 6);
    EXPECT_EQ (l[0], 11.0f);

    tap.reset();
    EXPECT_EQ (tap.available(), 0u);
    EXPECT_EQ (tap.droppedSamples(), 0u);
}
