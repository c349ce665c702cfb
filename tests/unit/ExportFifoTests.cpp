#include "PluginProcessor.h"
#include "ExportTestEnv.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{
std::vector<float> ramp (int n, float start)
{
    std::vector<float> v (static_cast<size_t> (n));
    std::iota (v.begin(), v.end(), start);
    return v;
}

struct Drained
{
    std::vector<float> left, right;
};

Drained drain (ExportAudioTap& tap, int chunk = 333)
{
    Drained d;
    std::vector<float> l (static_cast<size_t> (chunk)), r (static_cast<size_t> (chunk));
    for (;;)
    {
        const int k = tap.read (l.data(), r.data(), chunk);
        if (k <= 0)
            break;
        d.left.insert (d.left.end(), l.begin(), l.begin() + k);
        d.right.insert (d.right.end(), r.begin(), r.begin() + k);
    }
    return d;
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

TEST (ExportFifo, CaptureStepInProcessBlock)
{
    prismel::test::ScopedExportHome home;
    PrismelAudioProcessor proc;
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> block (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        block.setSample (0, i, (float) i);
        block.setSample (1, i, (float) -i);
    }
    const juce::AudioBuffer<float> original (block);

    // Disarmed: FIFO, drops and stamp untouched.
    proc.processBlock (block, midi);
    EXPECT_EQ (proc.exportTap.available(), 0u);
    EXPECT_EQ (proc.firstBlockTime.load(), 0);

    // A block with no samples or no channels takes no stamp.
    proc.exportArmed.store (true);
    juce::AudioBuffer<float> empty (2, 0), noChannels (0, 64);
    proc.processBlock (empty, midi);
    proc.processBlock (noChannels, midi);
    EXPECT_EQ (proc.firstBlockTime.load(), 0);
    EXPECT_EQ (proc.exportTap.available(), 0u);

    // The first armed block is stamped even when it is dropped whole, and the
    // capture step neither allocates nor changes the audio.
    juce::AudioBuffer<float> huge (2, 524289);
    huge.clear();
    {
        prismel::test::ScopedAllocationCount allocs;
        proc.processBlock (huge, midi);
        EXPECT_EQ (allocs.count(), 0);
    }
    const auto stamp = proc.firstBlockTime.load();
    EXPECT_NE (stamp, 0);
    EXPECT_EQ (proc.exportTap.droppedSamples(), 524289u);

    proc.processBlock (block, midi);
    EXPECT_EQ (proc.firstBlockTime.load(), stamp);
    EXPECT_EQ (proc.exportTap.available(), 512u);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (block.getSample (ch, i), original.getSample (ch, i));

    // Mono: the single channel goes into both rings.
    juce::AudioBuffer<float> mono (1, 64);
    for (int i = 0; i < 64; ++i)
        mono.setSample (0, i, 0.25f + (float) i);
    proc.processBlock (mono, midi);

    proc.exportArmed.store (false);
    const auto d = drain (proc.exportTap);
    ASSERT_EQ (d.left.size(), 576u);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (d.left[(size_t) (512 + i)], 0.25f + (float) i);
        EXPECT_EQ (d.right[(size_t) (512 + i)], 0.25f + (float) i);
    }
    EXPECT_EQ (d.right[5], -5.0f);
}
