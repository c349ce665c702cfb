/*
 * Fills the three capture rings from the audio thread. The constructor zeroes every slot, and push
 * stores each block's samples from the running write position, masked into the ring, then
 * publishes the new position with a release store, so a reader that acquires it also sees those
 * samples.
 */
#include "Tap.h"

namespace prismel
{

Tap::Tap()
    : mono (static_cast<size_t> (capacity)),
      left (static_cast<size_t> (capacity)),
      right (static_cast<size_t> (capacity))
{
    for (size_t i = 0; i < mono.size(); ++i)
    {
        mono[i].store (0.0f, std::memory_order_relaxed);
        left[i].store (0.0f, std::memory_order_relaxed);
        right[i].store (0.0f, std::memory_order_relaxed);
    }
}

Tap::~Tap() = default;

void Tap::push (const float* l, const float* r, int numChannels, int n) noexcept
{
    if (n <= 0 || l == nullptr)
        return;

    // A block longer than the ring keeps only its newest capacity samples: with n = 40000, the
    // first 7232 are skipped.
    if (n > capacity)
    {
        const int skip = n - capacity;
        l += skip;
        if (r != nullptr)
            r += skip;
        n = capacity;
    }

    const bool stereo = numChannels >= 2 && r != nullptr;
    const auto w = writePos.load (std::memory_order_relaxed);

    for (int i = 0; i < n; ++i)
    {
        const float lv = l[i];
        // Without a usable right channel, right repeats left, so mono equals left.
        const float rv = stereo ? r[i] : lv;
        // The mask wraps the ever-growing position: w = 32760, i = 10 gives 32770 & 32767 = 2.
        const auto idx = static_cast<size_t> ((w + static_cast<std::uint64_t> (i)) & static_cast<std::uint64_t> (mask));
        left[idx].store (lv, std::memory_order_relaxed);
        right[idx].store (rv, std::memory_order_relaxed);
        mono[idx].store ((lv + rv) * 0.5f, std::memory_order_relaxed);
    }

    // Stored only after every slot of the block is written.
    writePos.store (w + static_cast<std::uint64_t> (n), std::memory_order_release);
}

} // namespace prismel
