#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace prismel
{

class Analysis;

// Capture rings from the audio thread (single writer) to the analysis on the
// message thread (single reader). The writer never waits; a reader that falls
// more than a ring behind continues with the newest samples.
class Tap final
{
public:
    Tap();
    ~Tap();

    // Audio thread. right may be null; a single channel counts as left and right.
    void push (const float* left, const float* right, int numChannels, int numSamples) noexcept;

    // Message thread. Hands every sample written since the last pull to the analysis.
    void pull (Analysis& analysis);

    // pull() for any sink with pushSamples (mono, left, right, n).
    template <typename Sink>
    void pullInto (Sink& sink);

    // Samples ever written (capped per block at the capacity).
    std::uint64_t samplesWritten() const noexcept { return writePos.load (std::memory_order_acquire); }

    const int capacity = 32768;
    const int mask = 32767;

private:
    // Ring elements are relaxed atomics: after an overrun the writer may
    // overwrite a slot while the reader copies it, and that must stay defined.
    using Sample = std::atomic<float>;
    static_assert (Sample::is_always_lock_free);

    std::atomic<std::uint64_t> writePos { 0 };
    std::uint64_t readPos = 0;
    std::vector<Sample> mono, left, right;
    std::vector<float> scratchMono, scratchLeft, scratchRight;
};

template <typename Sink>
void Tap::pullInto (Sink& sink)
{
    const auto w = writePos.load (std::memory_order_acquire);
    auto r = readPos;

    if (w <= r)
        return;

    const auto cap = static_cast<std::uint64_t> (capacity);
    if (w - r > cap)
        r = readPos = w - cap;

    const auto n = static_cast<size_t> (w - r);
    scratchMono.resize (n);
    scratchLeft.resize (n);
    scratchRight.resize (n);

    const auto m = static_cast<std::uint64_t> (mask);
    for (size_t i = 0; i < n; ++i)
    {
        const auto idx = static_cast<size_t> ((r + i) & m);
        scratchMono[i] = mono[idx].load (std::memory_order_relaxed);
        scratchLeft[i] = left[idx].load (std::memory_order_relaxed);
        scratchRight[i] = right[idx].load (std::memory_order_relaxed);
    }

    readPos = w;
    sink.pushSamples (scratchMono.data(), scratchLeft.data(), scratchRight.data(), static_cast<int> (n));
}

} // namespace prismel
