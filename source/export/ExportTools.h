#pragma once

// Helpers of the recording that the recorder's methods share, kept apart so
// that names, the ffmpeg lookup and the mux command line can be tested alone.

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace prismel
{
// How long a mux may run before it is given up and stopped.
constexpr int kMuxTimeoutMs = 180000;

// How long the shell lookup of ffmpeg may take.
constexpr int kLookupTimeoutMs = 10000;

// How long finishing waits for the export thread to take the last audio when
// the threaded writer's buffer is full.
constexpr int kFinishDrainMs = 2000;

// A base name free in the folder for every extension (and for "-final.mp4").
// Returns an empty text only when no free name can be found at all.
juce::String prismelStamp (const juce::File& folder, const juce::StringArray& extensions);
juce::String prismelStamp (const juce::File& folder, const juce::StringArray& extensions,
                           juce::Time now, juce::Random& random);

// The platform's fixed ffmpeg locations, in order, and the shell lookup.
juce::StringArray ffmpegCandidates();
juce::StringArray ffmpegLookupCommand();

// The first candidate that exists as a file, else the first line of the lookup
// command's output when it is an absolute path to a file; empty when neither.
juce::String findFfmpeg (const juce::StringArray& candidates, const juce::StringArray& lookupCommand);

// Frames a second as a fraction in lowest terms.
struct FrameRate
{
    juce::uint32 num = 0, den = 1;
};

// The frame rate that an MP4 file's own timing gives its first video track,
// when that track is H.264: the track's time scale over its shortest sample
// duration (a frame left out makes a longer one). Nothing when the file holds
// no such track or its timing cannot be read.
std::optional<FrameRate> mp4VideoFrameRate (const juce::File& file);

// The mux command line; "-itsoffset" delays the audio when offsetMs > 0, and
// a known frame rate is written into the copied H.264 stream's own timing.
juce::StringArray muxArguments (const juce::String& ffmpeg, const juce::File& video,
                                const juce::File& audio, const juce::File& output, double offsetMs,
                                std::optional<FrameRate> frameRate = std::nullopt);

struct ChildResult
{
    bool started = false;
    bool finished = false;     // ended within the time limit
    juce::uint32 exitCode = 0; // valid when finished and not ended by a signal
    int endSignal = 0;         // the signal that ended it, 0 when it exited
    juce::String output;       // standard output and error as collected

    // Exited by itself with code 0; a crash or a kill is never a success.
    bool succeeded() const noexcept { return started && finished && endSignal == 0 && exitCode == 0; }
};

// Runs a program from an argument list (never through a shell), its standard
// input on /dev/null, collecting its output while it runs so a chatty child
// cannot fill the pipe and stall. A child still running after timeoutMs, or
// when *cancel turns true, is killed; it is always reaped. On POSIX it runs
// in a process group of its own, which is ended with it, so nothing it
// started outlives the call.
ChildResult runChild (const juce::StringArray& arguments, int timeoutMs, const std::atomic<bool>* cancel = nullptr);

// How a child that did not succeed ended, in words ("exited with code 1",
// "crashed by signal 11", "was killed by signal 9"); empty for a success.
juce::String describeFailure (const ChildResult& result);

// Whether a closed WAV file holds the given number of frames: its data chunk
// says so and the file on disk is long enough to hold them.
bool wavHoldsFrames (const juce::File& file, juce::int64 frames, int channels, int bitsPerSample);

// The frames a closed WAV file really holds: its data chunk as far as the
// file on disk reaches; 0 when it is no WAV file.
juce::int64 wavFramesOnDisk (const juce::File& file, int channels, int bitsPerSample);

// Writes data to a temporary file beside target, checks that it is whole on
// disk, and only then gives it the target's name.
bool writeWhole (const juce::File& target, const void* data, size_t size);

// The measured start delay of the audio is applied only inside (0.5, 250) ms.
double avOffsetMs (double deltaMs);

double samplesToMs (double samples, double rate);
double ticksToMs (juce::int64 ticks, double ticksPerSecond);
} // namespace prismel
