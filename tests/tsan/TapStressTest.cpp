// The capture ring with a real producer (the audio thread's role) and a real
// consumer (the frame tick's role), built with ThreadSanitizer.
#include "analysis/Tap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// Sample k carries k (mod 2^20, so every value is exact in a float) on the
// left and k / 2 on the right; mono is then 3k / 4, also exact.
constexpr std::uint64_t kValueRange = 1u << 20;

float leftOf (std::uint64_t k) { return (float) (k % kValueRange); }

struct CheckingSink
{
    std::uint64_t next = 0; // counter of the next sample expected
    std::uint64_t received = 0;
    std::uint64_t mismatches = 0;
    int calls = 0;

    void pushSamples (const float* mono, const float* left, const float* right, int n)
    {
        ++calls;
        for (int i = 0; i < n; ++i, ++next)
        {
            const float l = leftOf (next);
            if (left[i] != l || right[i] != l * 0.5f || mono[i] != l * 0.75f)
                ++mismatches;
        }
        received += (std::uint64_t) n;
    }
};

// Records what an overrun-prone consumer sees, without assuming order.
struct OverrunSink
{
    std::uint64_t maxBatch = 0, received = 0, invalid = 0;
    int calls = 0;
    std::vector<float> last;

    void pushSamples (const float*, const float* left, const float*, int n)
    {
        ++calls;
        received += (std::uint64_t) n;
        maxBatch = std::max (maxBatch, (std::uint64_t) n);
        for (int i = 0; i < n; ++i)
            if (! (left[i] >= 0.0f && left[i] < (float) kValueRange && left[i] == std::floor (left[i])))
                ++invalid;
        last.assign (left, left + n);
    }
};

void fillBlock (std::uint64_t first, int n, std::vector<float>& l, std::vector<float>& r)
{
    for (int i = 0; i < n; ++i)
    {
        l[(size_t) i] = leftOf (first + (std::uint64_t) i);
        r[(size_t) i] = l[(size_t) i] * 0.5f;
    }
}

const int kBlockSizes[] = { 1, 64, 480, 7, 512, 333, 1024, 31, 2048, 256 };
} // namespace

TEST (TapStress, ConsumerKeepingUpGetsEverySampleInOrder)
{
    prismel::Tap tap;
    const std::uint64_t total = 3'000'000;
    std::atomic<std::uint64_t> consumed { 0 }; // test-only back-pressure
    std::atomic<bool> producerDone { false };

    std::thread producer ([&] {
        std::vector<float> l (4096), r (4096);
        std::uint64_t written = 0;
        for (size_t b = 0; written < total; ++b)
        {
            const int n = (int) std::min<std::uint64_t> ((std::uint64_t) kBlockSizes[b % std::size (kBlockSizes)], total - written);
            // Never more than half a ring ahead of the consumer, so nothing is overwritten.
            while (written + (std::uint64_t) n - consumed.load (std::memory_order_acquire) > (std::uint64_t) tap.capacity / 2)
                std::this_thread::yield();
            fillBlock (written, n, l, r);
            tap.push (l.data(), r.data(), 2, n);
            written += (std::uint64_t) n;
        }
        producerDone.store (true, std::memory_order_release);
    });

    CheckingSink sink;
    while (true)
    {
        const bool done = producerDone.load (std::memory_order_acquire);
        tap.pullInto (sink);
        consumed.store (sink.received, std::memory_order_release);
        if (done && sink.received >= tap.samplesWritten())
            break;
        std::this_thread::yield();
    }
    producer.join();

    EXPECT_EQ (sink.received, total);
    EXPECT_EQ (sink.mismatches, 0u);
    EXPECT_EQ (tap.samplesWritten(), total);
    EXPECT_GT (sink.calls, 1);
}

TEST (TapStress, OverrunsStayWellDefined)
{
    // A producer that never waits and a consumer that sleeps between pulls:
    // whole rings are lost and samples may be overwritten while copied. Every
    // pull stays within one ring and hands on real samples; once the producer
    // stops, the next pull holds exactly the newest ring, in order.
    prismel::Tap tap;
    std::atomic<bool> stop { false };
    std::atomic<std::uint64_t> producedTotal { 0 };

    std::thread producer ([&] {
        std::vector<float> l (40000), r (40000);
        std::uint64_t written = 0;
        for (size_t b = 0; ! stop.load (std::memory_order_acquire); ++b)
        {
            // Now and then a block longer than the ring.
            const int n = b % 97 == 96 ? 40000 : kBlockSizes[b % std::size (kBlockSizes)];
            fillBlock (written, n, l, r);
            tap.push (l.data(), r.data(), 2, n);
            // An oversized block's skipped head never reaches the ring, so the
            // values in the ring stay consecutive.
            written += (std::uint64_t) n;
        }
        producedTotal.store (written, std::memory_order_release);
    });

    OverrunSink sink;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    while (std::chrono::steady_clock::now() < until)
    {
        tap.pullInto (sink);
        std::this_thread::sleep_for (std::chrono::milliseconds (sink.calls % 3 == 0 ? 5 : 0));
    }
    stop.store (true, std::memory_order_release);
    producer.join();

    EXPECT_GT (sink.calls, 10);
    EXPECT_LE (sink.maxBatch, (std::uint64_t) tap.capacity);
    EXPECT_EQ (sink.invalid, 0u);

    // The producer is quiet now: the last ring arrives whole and in order.
    OverrunSink final;
    tap.pullInto (final);
    const auto produced = producedTotal.load();
    if (final.calls == 1)
    {
        ASSERT_LE (final.last.size(), (size_t) tap.capacity);
        const auto first = produced - final.last.size();
        for (size_t i = 0; i < final.last.size(); ++i)
            ASSERT_EQ (final.last[i], leftOf (first + i)) << i;
    }

    // Whatever the consumer saw plus what it lost adds up to what was written.
    EXPECT_LE (sink.received + final.received, tap.samplesWritten());
}
