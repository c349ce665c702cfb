#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Two-channel FIFO from the audio thread (single writer) to the recording pump
// on the message thread (single reader). A block that does not fit is dropped
// whole and counted, so the audio thread never waits.
class ExportAudioTap final
{
public:
    ExportAudioTap() = default;
    ~ExportAudioTap() = default;

    void prepare (int capacity);                                                 // message thread, before any audio
    void write (const float* left, const float* right, int numSamples) noexcept; // audio thread
    int read (float* outLeft, float* outRight, int maxSamples) noexcept;         // message thread
    void reset() noexcept;                                                       // message thread, while disarmed

    // The pump copies a chunk first and consumes it only once the writer has
    // taken it, so a refused chunk stays here for a later pump.
    int peek (float* outLeft, float* outRight, int maxSamples) const noexcept; // message thread
    void consume (int numSamples) noexcept;                                    // message thread
    std::uint64_t available() const noexcept;                                  // message thread

    std::uint32_t droppedSamples() const noexcept { return dropped.load(); }

private:
    std::atomic<std::int32_t> capacity { 0 };
    std::atomic<std::uint64_t> writeCount { 0 };
    std::atomic<std::uint64_t> readCount { 0 };
    std::uint64_t readCursor = 0;
    std::vector<float> left, right;
    std::atomic<std::uint32_t> dropped { 0 };
};
