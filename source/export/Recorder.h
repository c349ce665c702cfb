#pragma once

#include "ExportAudioTap.h"
#include "FinishWorker.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

namespace prismel
{
// One recording: the page's video chunks and the captured audio.
class ExportSession final
{
public:
    juce::String name;
    juce::File videoFile;
    juce::File audioFile;
    std::unique_ptr<juce::FileOutputStream> videoStream;
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> audioWriter;
    double sampleRate = 48000.0;
    juce::int64 videoBytes = 0;
    juce::uint64 videoFileId = 0; // the video file as opened, to tell when it is removed or replaced
    juce::int64 audioSamples = 0;
    bool failed = false;
    juce::String error;
    juce::int64 createdTicks = 0;
    juce::int64 firstChunkTicks = 0;
    juce::int64 armTicks = 0;

    // The opened video file no longer has the recording's name: its folder
    // or the file was deleted, or another file took its place.
    bool videoFileGone() const
    {
        return ! videoFile.existsAsFile() || (videoFileId != 0 && videoFile.getFileIdentifier() != videoFileId);
    }
};

// A recording taken out of the recorder, with what its end still needs.
struct FinishJob final
{
    std::unique_ptr<ExportSession> session;
    juce::AudioBuffer<float> leftover; // FIFO samples the writer had no room for yet
    bool armed = false;                // the session armed its own capture
    std::uint64_t fifoDropped = 0;
    juce::int64 blockTicks = 0;
    bool mux = false;
    juce::String ffmpeg; // empty: no mux
};

/**
    The recording: the page's video chunks go to an MP4 file, the audio the
    audio thread captures while armed goes through a FIFO to a WAV file, and the
    finish closes both and muxes them with ffmpeg.

    It needs only the host's current sample rate, which the owner keeps.
*/
class Recorder final
{
public:
    explicit Recorder (const std::atomic<double>& hostSampleRate);
    ~Recorder();

    // Audio thread: the export capture step of one block; takes no lock and
    // allocates nothing.
    void captureBlock (const float* left, const float* right, int numSamples) noexcept;

    // The thread of prepareToPlay: a recording at one rate cannot take audio
    // at another, so a new rate ends the capture.
    void endCaptureOnRateChange (double newRate) noexcept;

    // Message thread.
    void exportPumpAudio();
    ExportSession& ensureSession (const juce::String& id);
    juce::String exportAppend (const juce::String& id, const juce::String& base64);
    juce::String exportAudioStart (const juce::String& id);
    void shutdownExport();
    juce::String finishSession (bool mux);

    // Closes an open recording without a mux, keeping its files; the
    // background finish of an earlier one goes on.
    void abandonRecording();

    // Ends the recording with a mux without holding the message thread; done
    // is called once, on the message thread, with the finish reply.
    void finishSessionAsync (std::function<void (const juce::String&)> done);

    // The steps of a finish: taking the recording out of the recorder
    // (message thread), then closing, checking and muxing it (any thread).
    std::unique_ptr<FinishJob> takeFinishJob (bool mux);
    static juce::String completeFinish (FinishJob& job, const std::atomic<bool>& cancel);

    juce::String exportFindFfmpeg();
    juce::File exportDir() const;
    juce::String exportStill (const juce::String& base64);
    juce::String exportProbe();

    // Tests reach the members through this (tests/support/RecorderInternals.h).
    struct TestAccess;
    friend struct TestAccess;

private:
    const std::atomic<double>& sampleRate; // written by the thread of prepareToPlay

    std::unique_ptr<ExportSession> session;        // message thread only
    ExportAudioTap exportTap;                      // written by the audio thread, read by the message thread
    std::atomic<bool> exportArmed { false };       // written by the message thread and the thread of prepareToPlay
    std::atomic<juce::int64> firstBlockTime { 0 }; // written by the audio thread, reset by the message thread while disarmed
    juce::TimeSliceThread exportThread { "PRISMEL export" };
    FinishWorker finishWorker;

    // The rate the armed audio is written at, and the rate a host switched
    // to while it was armed.
    std::atomic<double> exportRate { 48000.0 };    // written by the message thread
    std::atomic<double> exportChangedRate { 0.0 }; // written by the thread of prepareToPlay
    std::atomic<bool> exportRateChanged { false }; // set by the thread of prepareToPlay, taken by the message thread

    juce::AudioBuffer<float> exportScratch; // message thread only
    juce::String ffmpegPath;                // message thread only
    bool ffmpegSearched = false;            // message thread only

    JUCE_DECLARE_NON_COPYABLE (Recorder)
};
} // namespace prismel
