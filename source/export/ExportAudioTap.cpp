/*
 * Implements a bounded two-channel FIFO whose write and read counts only grow and are masked into
 * vectors sized by prepare. write appends a block only when all of it fits in the space that
 * readCount leaves, and otherwise counts it as dropped. The reader copies with peek, advances its
 * private readCursor with consume, and publishes readCount so that the writer may reuse those
 * slots. read is peek followed by consume of what was copied.
 */
#include "ExportAudioTap.h"

#include <algorithm>

void ExportAudioTap::prepare (int newCapacity)
{
    left.assign (static_cast<size_t> (newCapacity), 0.0f);
    right.assign (static_cast<size_t> (newCapacity), 0.0f);
    writeCount.store (0);
    readCount.store (0);
    readCursor = 0;
    dropped.store (0);
    // Stored last with release, so a writer that sees a nonzero capacity also sees the sized
    // vectors and zeroed counts.
    capacity.store (newCapacity, std::memory_order_release);
}

void ExportAudioTap::write (const float* l, const float* r, int n) noexcept
{
    const auto cap = capacity.load (std::memory_order_acquire);
    if (cap == 0 || n <= 0 || l == nullptr)
        return;

    const auto w = writeCount.load (std::memory_order_relaxed);
    const auto rd = readCount.load (std::memory_order_acquire);

    // w - rd is what is still unread: with cap 8, w = 10, rd = 4 and n = 3, 6 + 3 > 8, so all
    // three samples are dropped.
    if ((w - rd) + static_cast<std::uint64_t> (n) > static_cast<std::uint64_t> (cap))
    {
        dropped.fetch_add (static_cast<std::uint32_t> (n));
        return;
    }

    // At most two contiguous runs: up to the end of the ring, then from its start.
    const auto start = static_cast<size_t> (w & static_cast<std::uint64_t> (cap - 1));
    const auto count = static_cast<size_t> (n);
    const auto first = std::min (count, static_cast<size_t> (cap) - start);
    const float* rr = r != nullptr ? r : l;

    std::copy (l, l + first, left.data() + start);
    std::copy (l + first, l + count, left.data());
    std::copy (rr, rr + first, right.data() + start);
    std::copy (rr + first, rr + count, right.data());

    // Release after the copies, so peek's acquire load sees the samples it counts.
    writeCount.store (w + static_cast<std::uint64_t> (n), std::memory_order_release);
}

int ExportAudioTap::peek (float* outLeft, float* outRight, int maxSamples) const noexcept
{
    const auto cap = capacity.load (std::memory_order_acquire);
    if (cap == 0)
        return 0;

    const auto w = writeCount.load (std::memory_order_acquire);
    if (w <= readCursor)
        return 0;

    // A negative maxSamples copies nothing, and n never exceeds what was written.
    auto n = static_cast<std::uint64_t> (maxSamples < 0 ? 0 : maxSamples);
    if (n > w - readCursor)
        n = w - readCursor;

    const auto m = static_cast<std::uint64_t> (cap - 1);
    for (std::uint64_t i = 0; i < n; ++i)
    {
        const auto idx = static_cast<size_t> ((readCursor + i) & m);
        outLeft[i] = left[idx];
        outRight[i] = right[idx];
    }

    return static_cast<int> (n);
}

void ExportAudioTap::consume (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const auto w = writeCount.load (std::memory_order_acquire);
    auto n = static_cast<std::uint64_t> (numSamples);
    // Clamped so that the cursor never passes the writer.
    if (n > w - readCursor)
        n = w - readCursor;

    readCursor += n;
    // From here on the producer may overwrite those slots.
    readCount.store (readCursor, std::memory_order_release);
}

std::uint64_t ExportAudioTap::available() const noexcept
{
    if (capacity.load (std::memory_order_acquire) == 0)
        return 0;

    return writeCount.load (std::memory_order_acquire) - readCursor;
}

int ExportAudioTap::read (float* outLeft, float* outRight, int maxSamples) noexcept
{
    const auto n = peek (outLeft, outRight, maxSamples);
    consume (n);
    return n;
}

// Keeps the capacity and buffers; only the counts restart.
void ExportAudioTap::reset() noexcept
{
    writeCount.store (0, std::memory_order_relaxed);
    readCount.store (0, std::memory_order_relaxed);
    readCursor = 0;
    dropped.store (0, std::memory_order_relaxed);
}
