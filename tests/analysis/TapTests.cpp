// The capture ring on its own: order, overruns, oversized blocks, wrapping.
#include "processor/ProcessorTestSupport.h"
#include "analysis/Tap.h"

#include <gtest/gtest.h>

#include <numeric>

using prismel::test::RecordingSink;

namespace
{
// Consecutive whole numbers starting at from, so a skipped, repeated or reordered sample shows in
// the comparison; every value used here stays below 2^24, where a float holds an integer exactly.
std::vector<float> ramp (std::uint64_t from, int n)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (from + (std::uint64_t) i);
    return v;
}

// Makes the right channel differ from the left while staying exact, since halving a finite value
// only lowers its exponent.
std::vector<float> halfOf (const std::vector<float>& v)
{
    auto out = v;
    for (auto& x : out)
        x *= 0.5f;
    return out;
}
} // namespace

TEST (Tap, HundredSamplesArriveInOrderOnce)
{
    prismel::Tap tap;
    const auto l = ramp (1, 100);
    auto r = l;
    for (auto& x : r)
        x = -x;

    // The left is 1..100 and the right its negation, so their mono mean is 0 at every sample.
    tap.push (l.data(), r.data(), 2, 100);
    EXPECT_EQ (tap.samplesWritten(), 100u);

    RecordingSink sink;
    tap.pullInto (sink);
    EXPECT_EQ (sink.calls, 1);
    EXPECT_EQ (sink.left, l);
    EXPECT_EQ (sink.right, r);
    EXPECT_EQ (sink.mono, std::vector<float> (100, 0.0f));

    tap.pullInto (sink);
    EXPECT_EQ (sink.calls, 1) << "a pull without new samples must not call the sink";
}

TEST (Tap, StereoPairAndSingleChannel)
{
    prismel::Tap tap;
    RecordingSink sink;

    const float l = 1.0f, r = 0.5f;
    tap.push (&l, &r, 2, 1);
    tap.pullInto (sink);
    ASSERT_EQ (sink.mono.size(), 1u);
    // Mono is the mean of the pair: (1 + 0.5) / 2 = 0.75.
    EXPECT_EQ (sink.mono[0], 0.75f);
    EXPECT_EQ (sink.left[0], 1.0f);
    EXPECT_EQ (sink.right[0], 0.5f);

    // One channel, or a null right pointer: left, right and mono all equal the input.
    const auto in = ramp (3, 10);
    struct Case
    {
        const char* what;
        const float* right;
        int channels;
    };
    // The one-channel case passes a right pointer to different data, shifted by one sample, so
    // equal output shows that the pointer is ignored when channels is 1.
    const Case cases[] = { { "one channel", in.data() + 1, 1 }, { "null right", nullptr, 2 }, { "null right, one channel", nullptr, 1 } };
    for (const auto& c : cases)
    {
        sink.clear();
        tap.push (in.data(), c.right, c.channels, (int) in.size());
        tap.pullInto (sink);
        EXPECT_EQ (sink.left, in) << c.what;
        EXPECT_EQ (sink.right, in) << c.what;
        EXPECT_EQ (sink.mono, in) << c.what;
    }
}

TEST (Tap, EmptyAndNegativePushesWriteNothing)
{
    prismel::Tap tap;
    const float x = 1.0f;
    tap.push (&x, &x, 2, 0);
    tap.push (&x, &x, 2, -5);
    // Null pointers with zero channels also write nothing, even with a count of 10.
    tap.push (nullptr, nullptr, 0, 10);
    EXPECT_EQ (tap.samplesWritten(), 0u);

    RecordingSink sink;
    tap.pullInto (sink);
    EXPECT_EQ (sink.calls, 0);
}

TEST (Tap, OversizedBlockKeepsItsNewestSamples)
{
    prismel::Tap tap;
    const auto l = ramp (0, 40000);
    const auto r = halfOf (l);
    tap.push (l.data(), r.data(), 2, 40000);
    // The ring holds 32768 samples, and samplesWritten counts only the 32768 kept out of the 40000
    // pushed.
    EXPECT_EQ (tap.samplesWritten(), 32768u);

    RecordingSink sink;
    tap.pullInto (sink);
    ASSERT_EQ (sink.left.size(), 32768u);
    // 40000 − 32768 = 7232 is the oldest sample still in the ring.
    EXPECT_EQ (sink.left.front(), 40000.0f - 32768.0f);
    EXPECT_EQ (sink.left.back(), 39999.0f);
    EXPECT_EQ (sink.left, std::vector<float> (l.end() - 32768, l.end()));
    EXPECT_EQ (sink.right, std::vector<float> (r.end() - 32768, r.end()));
}

TEST (Tap, OverrunPassesOnlyTheNewestRing)
{
    prismel::Tap tap;
    for (int block = 0; block < 100; ++block)
    {
        const auto l = ramp ((std::uint64_t) block * 512, 512);
        tap.push (l.data(), l.data(), 2, 512);
    }
    // Each block of 512 fits on its own, so all 51,200 are counted, though the ring keeps only the
    // last 32768.
    EXPECT_EQ (tap.samplesWritten(), 51200u);

    RecordingSink sink;
    tap.pullInto (sink);
    EXPECT_EQ (sink.calls, 1);
    // Values 18432 to 51199: the 18432 oldest samples were overwritten before the pull.
    EXPECT_EQ (sink.left, ramp (51200 - 32768, 32768));
    EXPECT_EQ (sink.mono, sink.left);

    // The next pull continues right after, without skipping or repeating.
    const auto next = ramp (51200, 300);
    tap.push (next.data(), next.data(), 2, 300);
    sink.clear();
    tap.pullInto (sink);
    // The pull starts exactly where the previous one ended, at 51200.
    EXPECT_EQ (sink.left, next);
}

TEST (Tap, PullsAcrossTheRingEndStayInOrder)
{
    prismel::Tap tap;
    RecordingSink sink;
    std::uint64_t counter = 0;

    // Block lengths that are not divisors of the ring, so reads and writes
    // straddle its end at changing offsets; ten laps in all.
    const int sizes[] = { 30000, 5000, 32768, 1, 12345, 32767, 2, 20000 };
    // One pass over the sizes writes 132,883 samples, so three passes run, 398,649 samples, before
    // the counter passes ten ring lengths.
    for (int lap = 0; counter < 10u * 32768u; ++lap)
    {
        for (int n : sizes)
        {
            const auto l = ramp (counter, n);
            const auto r = halfOf (l);
            tap.push (l.data(), r.data(), 2, n);
            counter += (std::uint64_t) n;

            sink.clear();
            tap.pullInto (sink);
            ASSERT_EQ (sink.calls, 1);
            // Each pull must return exactly the block just pushed, including a full ring of 32768
            // and one of 32767.
            ASSERT_EQ (sink.left, l) << "lap " << lap << ", block of " << n;
            ASSERT_EQ (sink.right, r);
        }
    }
    // Every block fits in the ring, so samplesWritten equals the running total.
    EXPECT_EQ (tap.samplesWritten(), counter);
}
