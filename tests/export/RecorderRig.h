/*
 * Plays the host's side of a Recorder for tests: it owns the atomic sample rate the recorder was
 * built with, turns a host's prepare and block calls into the recorder's rate-change and capture
 * calls, and passes the export calls straight through, while Recorder::TestAccess gives tests its
 * inner view.
 */
#pragma once

// A recorder with the host's side played as the processor plays it: the rate
// a host prepares with, and the blocks of its audio thread.
#include "export/Recorder.h"
#include "support/RecorderInternals.h"

namespace prismel::test
{
// A private base listed before TestAccess, so sampleRate and then recorder are built before
// TestAccess is handed the recorder.
struct RecorderOwner
{
    std::atomic<double> sampleRate { 48000.0 };
    Recorder recorder { sampleRate };
};

class RecorderRig final : private RecorderOwner,
                          public Recorder::TestAccess
{
public:
    RecorderRig() : Recorder::TestAccess (recorder) {}

    void prepareToPlay (double rate, int)
    {
        sampleRate.store (rate);
        recorder.endCaptureOnRateChange (rate);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
    {
        const int n = buffer.getNumSamples();
        const int ch = buffer.getNumChannels();

        // Empty or channelless blocks are skipped; a mono block passes nullptr as its second
        // channel, and channels past two are never read.
        if (n > 0 && ch > 0)
            recorder.captureBlock (buffer.getReadPointer (0), ch >= 2 ? buffer.getReadPointer (1) : nullptr, n);
    }

    void exportPumpAudio() { recorder.exportPumpAudio(); }
    juce::String exportAppend (const juce::String& id, const juce::String& base64) { return recorder.exportAppend (id, base64); }
    juce::String exportAudioStart (const juce::String& id) { return recorder.exportAudioStart (id); }
    void shutdownExport() { recorder.shutdownExport(); }
    juce::String finishSession (bool mux) { return recorder.finishSession (mux); }
    juce::String exportFindFfmpeg() { return recorder.exportFindFfmpeg(); }
    juce::File exportDir() const { return recorder.exportDir(); }
    juce::String exportStill (const juce::String& base64) { return recorder.exportStill (base64); }
    juce::String exportProbe() { return recorder.exportProbe(); }

    void finishSessionAsync (std::function<void (const juce::String&)> done) { recorder.finishSessionAsync (std::move (done)); }
};
} // namespace prismel::test
