// The recording FIFO with a real producer and consumer thread, checked by
// ThreadSanitizer and by the samples themselves: every block arrives whole and
// in order or is counted as dropped, never torn or duplicated.
#include "export/ExportAudioTap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
// Block sizes both sides can regenerate.
struct BlockSizes
{
    // A fixed seed, so the producer and the consumer each build the same sequence of lengths
    // without sharing anything.
    std::uint32_t state = 12345;
    int next()
    {
        // Unsigned arithmetic wraps modulo 2^32, so the state stays defined however long it runs.
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits and maps into 1..700, which fits the 700-sample buffers and is
        // never zero. From seed 12345 the state becomes 87628868, and (342300 % 700) + 1 gives 1.
        return 1 + static_cast<int> ((state >> 8) % 700);
    }
};
} // namespace

TEST (ExportAudioTapStress, BlocksArriveWholeOrAreCountedDropped)
{
    constexpr int kBlocks = 20000;
    ExportAudioTap tap;
    tap.prepare (4096); // small, so the producer overruns the consumer often

    std::atomic<bool> producerDone { false };
    std::uint64_t producedSamples = 0;

    std::thread producer ([&] {
        BlockSizes sizes;
        std::vector<float> l (700), r (700);
        for (int b = 0; b < kBlocks; ++b)
        {
            const int n = sizes.next();
            for (int i = 0; i < n; ++i)
            {
                // Block number and position are below 2^24, so both are exact in a float and each
                // sample tells exactly where it came from.
                l[static_cast<size_t> (i)] = static_cast<float> (b); // block number
                r[static_cast<size_t> (i)] = static_cast<float> (i); // position in the block
            }
            tap.write (l.data(), r.data(), n);
            // A plain counter, read by the main thread only after join, which orders it after
            // every increment.
            producedSamples += static_cast<std::uint64_t> (n);
            if (b % 64 == 0)
                std::this_thread::yield();
        }
        producerDone.store (true);
    });

    BlockSizes sizes;
    std::vector<int> blockLength (kBlocks);
    for (auto& len : blockLength)
        len = sizes.next();

    std::vector<float> l (1000), r (1000);
    std::uint64_t readSamples = 0;
    int currentBlock = -1, posInBlock = 0;
    std::uint64_t droppedByGaps = 0;
    bool usePeek = false;

    // Checks each sample read. When the block number changes, the previous block must be complete
    // and the new one must be later, and every block in between counts as dropped whole. For
    // example, a complete block 5 followed by block 8 adds the lengths of blocks 6 and 7.
    const auto take = [&] (int k) {
        for (int i = 0; i < k; ++i)
        {
            const int block = static_cast<int> (l[static_cast<size_t> (i)]);
            const int pos = static_cast<int> (r[static_cast<size_t> (i)]);

            if (block != currentBlock)
            {
                // An ASSERT inside the lambda only returns from the lambda, hence the
                // HasFatalFailure check after each call.
                ASSERT_TRUE (currentBlock < 0 || posInBlock == blockLength[static_cast<size_t> (currentBlock)]) << "torn block " << currentBlock;
                ASSERT_GT (block, currentBlock) << "out of order";
                for (int skipped = currentBlock + 1; skipped < block; ++skipped)
                    droppedByGaps += static_cast<std::uint64_t> (blockLength[static_cast<size_t> (skipped)]);
                currentBlock = block;
                posInBlock = 0;
            }
            ASSERT_EQ (pos, posInBlock);
            ++posInBlock;
        }
        readSamples += static_cast<std::uint64_t> (k);
    };

    for (int round = 0;; ++round)
    {
        const bool done = producerDone.load();
        // Steps by 37 through 1..1000, varying the read size without ever exceeding the
        // 1000-sample buffers.
        const int limit = 1 + (round * 37) % 1000;
        int k;

        // Alternate the pump's peek-then-consume with plain reads.
        if (usePeek)
        {
            k = tap.peek (l.data(), r.data(), limit);
            if (k > 0)
                tap.consume (k);
        }
        else
        {
            k = tap.read (l.data(), r.data(), limit);
        }
        usePeek = ! usePeek;

        take (k);
        if (testing::Test::HasFatalFailure())
            break;

        // done was loaded before this read, so an empty read with nothing left means the
        // producer's last block has been seen.
        if (k == 0 && done && tap.available() == 0)
            break;
        if (k == 0)
            std::this_thread::yield();
    }

    producer.join();

    if (currentBlock >= 0)
    {
        EXPECT_EQ (posInBlock, blockLength[static_cast<size_t> (currentBlock)]) << "torn last block";
    }

    // Blocks after the last one seen never arrived, so they were dropped whole.
    for (int skipped = currentBlock + 1; skipped < kBlocks; ++skipped)
        droppedByGaps += static_cast<std::uint64_t> (blockLength[static_cast<size_t> (skipped)]);

    EXPECT_EQ (readSamples + tap.droppedSamples(), producedSamples);
    // Drops happen only as whole blocks, so the gaps tallied here must match the tap's own count.
    EXPECT_EQ (droppedByGaps, static_cast<std::uint64_t> (tap.droppedSamples()));
    EXPECT_GT (tap.droppedSamples(), 0u) << "the stress never overran the FIFO";
    EXPECT_GT (readSamples, 0u);
}
