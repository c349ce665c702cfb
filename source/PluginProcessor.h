#pragma once

#include "Parameters.h"
#include "analysis/Analysis.h"
#include "analysis/Tap.h"
#include "export/ExportAudioTap.h"
#include "export/FinishWorker.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

class PrismelAudioProcessor : public juce::AudioProcessor,
                              private juce::AudioProcessorValueTreeState::Listener
{
public:
    // One recording: the page's video chunks and the captured audio.
    class ExportSession
    {
    public:
        juce::String name;
        juce::File videoFile;
        juce::File audioFile;
        std::unique_ptr<juce::FileOutputStream> videoStream;
        std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> audioWriter;
        double sampleRate = 48000.0;
        juce::int64 videoBytes = 0;
        juce::int64 audioSamples = 0;
        bool failed = false;
        juce::String error;
        juce::int64 createdTicks = 0;
        juce::int64 firstChunkTicks = 0;
        juce::int64 armTicks = 0;
    };

    // A recording taken out of the processor, with what its end still needs.
    struct FinishJob
    {
        std::unique_ptr<ExportSession> session;
        juce::AudioBuffer<float> leftover;   // FIFO samples the writer had no room for yet
        bool armed = false;                  // the session armed its own capture
        std::uint64_t fifoDropped = 0;
        juce::int64 blockTicks = 0;
        bool mux = false;
        juce::String ffmpeg;                 // empty: no mux
    };

    PrismelAudioProcessor();
    ~PrismelAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Frame tick (message thread).
    juce::String tickFrameJSON (double dt);

    // Parameter access for the page (message thread).
    void uiSetParam (const juce::String& id, double plainValue);
    void beginGesture (const juce::String& id);
    void endGesture (const juce::String& id);
    void endAllGestures();
    float paramValue (const juce::String& id) const;
    juce::String paramsJSON() const;
    juce::String initJSON() const;

    // The page's state text; read and replaced whole, from any thread.
    juce::String getUiBlob() const;
    void setUiBlob (const juce::String& text);

    // Preset files (message thread).
    juce::File presetDir() const;
    void savePresetFile (const juce::String& name, const juce::String& text) const;
    juce::String listUserPresets() const;
    juce::String loadUserPreset (const juce::String& name) const;
    bool deletePresetFile (const juce::String& name) const;

    // Recording (message thread).
    void exportPumpAudio();
    ExportSession& ensureSession (const juce::String& id);
    juce::String exportAppend (const juce::String& id, const juce::String& base64);
    juce::String exportAudioStart (const juce::String& id);
    void shutdownExport();
    juce::String finishSession (bool mux);

    // Ends the recording with a mux without holding the message thread; done
    // is called once, on the message thread, with the finish reply.
    void finishSessionAsync (std::function<void (const juce::String&)> done);

    // The steps of a finish: taking the recording out of the processor
    // (message thread), then closing, checking and muxing it (any thread).
    std::unique_ptr<FinishJob> takeFinishJob (bool mux);
    static juce::String completeFinish (FinishJob& job, const std::atomic<bool>& cancel);
    juce::String exportFindFfmpeg();
    juce::File exportDir() const;
    juce::String exportStill (const juce::String& base64);
    juce::String exportProbe();

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<int> uiWidth { 1100 };
    std::atomic<int> uiHeight { 680 };
    prismel::Analysis analysis;
    prismel::Tap tap;
    std::atomic<double> hostBpm { 120.0 };
    std::atomic<double> hostPpq { 0.0 };
    std::atomic<bool> hostPlaying { false };
    std::atomic<bool> hostHasBpm { false };
    std::atomic<bool> hostHasPpq { false };
    std::atomic<bool> hostHasBarStart { false };
    std::atomic<double> hostBarStartPpq { 0.0 };
    std::atomic<int> hostTimeSigNum { 4 };
    std::atomic<int> hostTimeSigDen { 4 };
    std::atomic<int> lastNote { -1 };
    std::atomic<int> lastVelocity { 0 };
    std::atomic<int> noteCount { 0 };
    std::atomic<double> sampleRate { 48000.0 };
    std::unique_ptr<ExportSession> session;
    ExportAudioTap exportTap;
    std::atomic<bool> exportArmed { false };
    std::atomic<juce::int64> firstBlockTime { 0 };
    juce::TimeSliceThread exportThread { "PRISMEL export" };
    prismel::FinishWorker finishWorker;

    // The rate the armed audio is written at (message thread), and the rate a
    // host switched to while it was armed (the thread of prepareToPlay).
    std::atomic<double> exportRate { 48000.0 };
    std::atomic<double> exportChangedRate { 0.0 };
    std::atomic<bool> exportRateChanged { false };
    juce::AudioBuffer<float> exportScratch;
    juce::String ffmpegPath;
    bool ffmpegSearched = false;
    juce::StringArray openGestures;
    std::atomic<bool> uiReady { false };
    std::atomic<bool> paramsDirty { false };
    std::atomic<bool> stateDirty { false };

    // A host may call reset() from its own thread; the frame tick honours the
    // request before its next step, so a reset never overlaps an analysis step.
    std::atomic<bool> resetRequested { false };

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // A recording at one rate cannot take audio at another: it ends the capture.
    void endCaptureOnRateChange (double newRate) noexcept;
    float plainValue (juce::RangedAudioParameter*) const;

    // The seven parameters the analysis reads, looked up once: looking one up
    // by name builds an ID string, which would allocate on every frame tick.
    struct AnalysisParams
    {
        explicit AnalysisParams (juce::AudioProcessorValueTreeState&);
        juce::RangedAudioParameter *sensitivity, *beatSource, *wHigh, *wMid, *wBass, *release, *attack;
    };
    const AnalysisParams analysisParams { apvts };

    // Guards uiBlob: the host may save or restore state off the message thread
    // while the page stores its state.
    mutable juce::SpinLock uiBlobLock;
    juce::String uiBlob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrismelAudioProcessor)
};
