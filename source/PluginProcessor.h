#pragma once

#include "Parameters.h"
#include "analysis/Analysis.h"
#include "analysis/Tap.h"
#include "export/Recorder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class PrismelAudioProcessor final : public juce::AudioProcessor,
                                    private juce::AudioProcessorValueTreeState::Listener
{
public:
    using ExportSession = prismel::ExportSession;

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

    // The page and the editor's timer (message thread): the flags that tell
    // the timer what the page still needs.
    /** The page has (re)loaded: it is ready and wants the parameters and the state. */
    void pageSaidHello();
    /** The page is ready for its state. */
    void pageIsReady();
    /** True once after each parameter change or restore; clears the flag. */
    bool takeParamsDirty();
    /** The restored state, once, when there is one and the page is ready for it. */
    std::optional<juce::String> takeStateWhenPageReady();

    // The editor size saved with the state (message thread).
    int editorWidth() const;
    int editorHeight() const;
    void storeEditorSize (int width, int height);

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
    bool savePresetFile (const juce::String& name, const juce::String& text) const; // true when stored
    juce::String listUserPresets() const;
    juce::String loadUserPreset (const juce::String& name) const;
    bool deletePresetFile (const juce::String& name) const;

    // Recording (message thread), carried out by the recorder.
    void exportPumpAudio() { recorder.exportPumpAudio(); }
    ExportSession& ensureSession (const juce::String& id) { return recorder.ensureSession (id); }
    juce::String exportAppend (const juce::String& id, const juce::String& base64) { return recorder.exportAppend (id, base64); }
    juce::String exportAudioStart (const juce::String& id) { return recorder.exportAudioStart (id); }
    void shutdownExport() { recorder.shutdownExport(); }
    void abandonRecording() { recorder.abandonRecording(); }
    juce::String finishSession (bool mux) { return recorder.finishSession (mux); }
    juce::String exportFindFfmpeg() { return recorder.exportFindFfmpeg(); }
    juce::File exportDir() const { return recorder.exportDir(); }
    juce::String exportStill (const juce::String& base64) { return recorder.exportStill (base64); }
    juce::String exportProbe() { return recorder.exportProbe(); }

    // Ends the recording with a mux without holding the message thread; done
    // is called once, on the message thread, with the finish reply.
    void finishSessionAsync (std::function<void (const juce::String&)> done) { recorder.finishSessionAsync (std::move (done)); }

    // Tests reach the members through this (tests/support/ProcessorInternals.h).
    struct TestAccess;
    friend struct TestAccess;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The steps of processBlock, in order; the audio thread only.
    void readTransport();
    void readNoteOns (const juce::MidiBuffer&);
    void captureAudio (const float* left, const float* right, int numChannels, int numSamples) noexcept;
    void captureForExport (const float* left, const float* right, int numSamples) noexcept;

    float plainValue (juce::RangedAudioParameter*) const;
    juce::ValueTree parameterTreeFrom (const juce::ValueTree& restored);

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<int> uiWidth { 1100 };           // written by the message thread (editor, state restore)
    std::atomic<int> uiHeight { 680 };           // written by the message thread (editor, state restore)
    prismel::Analysis analysis;                  // message thread only
    prismel::Tap tap;                            // written by the audio thread, pulled by the message thread
    std::atomic<double> hostBpm { 120.0 };       // written by the audio thread
    std::atomic<double> hostPpq { 0.0 };         // written by the audio thread
    std::atomic<bool> hostPlaying { false };     // written by the audio thread
    std::atomic<bool> hostHasBpm { false };      // written by the audio thread
    std::atomic<bool> hostHasPpq { false };      // written by the audio thread
    std::atomic<bool> hostHasBarStart { false }; // written by the audio thread
    std::atomic<double> hostBarStartPpq { 0.0 }; // written by the audio thread
    std::atomic<int> hostTimeSigNum { 4 };       // written by the audio thread
    std::atomic<int> hostTimeSigDen { 4 };       // written by the audio thread
    std::atomic<int> lastNote { -1 };            // written by the audio thread
    std::atomic<int> lastVelocity { 0 };         // written by the audio thread
    std::atomic<int> noteCount { 0 };            // written by the audio thread
    std::atomic<double> sampleRate { 48000.0 };  // written by the thread of prepareToPlay

    // The recording's session, FIFO, export thread and ffmpeg lookup.
    prismel::Recorder recorder { sampleRate };

    juce::StringArray openGestures;          // message thread only
    std::atomic<bool> uiReady { false };     // written by the message thread (page hello, page ready)
    std::atomic<bool> paramsDirty { false }; // set by any thread (parameter changes, restore), taken by the message thread
    std::atomic<bool> stateDirty { false };  // set by the thread of a restore and the page hello, taken by the message thread

    // A host may call reset() from its own thread; the frame tick honours the
    // request before its next step, so a reset never overlaps an analysis step.
    std::atomic<bool> resetRequested { false }; // set by the host's thread, taken by the message thread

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
