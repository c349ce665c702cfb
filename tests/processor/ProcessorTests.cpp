/*
 * Checks the audio processor as a host meets it: the first analysis frame and the saved state
 * before any audio arrives, the bus rule, program handling, sample-rate changes, reset requests,
 * parameter notifications, and how a running recording ends. Each test builds its own processor
 * and reads private members through internals() and the analysis through AnalysisProbe, so the
 * checks reach past the public interface. Frames come from tickFrameJSON parsed as JSON, and state
 * comes from getStateInformation read back as XML. The last test checks the default Frame record
 * on its own.
 */
#include "support/AnalysisProbe.h"
#include "ProcessorTestSupport.h"
#include "support/ProcessorInternals.h"
#include "export/ExportTestEnv.h"
#include "export/ExportTools.h"

#include <gtest/gtest.h>

#include <thread>

using prismel::test::internals;

using prismel::test::layoutOf;

TEST (Processor, FreshInstanceHasHeardNothingYet)
{
    PrismelAudioProcessor proc;
    EXPECT_EQ (proc.getName(), "Halvorin Prismel");

    // Before any block: the first frame knows no note, no transport and no
    // sound, and counts bars in 4/4 at the analysis' default rate.
    const auto frame = juce::JSON::parse (proc.tickFrameJSON (1.0 / 60.0));
    ASSERT_TRUE (frame.isObject());
    EXPECT_EQ (static_cast<int> (frame["note"]), -1);
    EXPECT_EQ (static_cast<int> (frame["vel"]), 0);
    EXPECT_EQ (static_cast<int> (frame["noteCount"]), 0);
    EXPECT_EQ (static_cast<int> (frame["playing"]), 0);
    EXPECT_EQ (static_cast<int> (frame["tsNum"]), 4);
    EXPECT_EQ (static_cast<int> (frame["tsDen"]), 4);
    EXPECT_EQ (static_cast<double> (frame["rms"]), 0.0);
    EXPECT_EQ (static_cast<double> (frame["bpm"]), 120.0);
    // 48000 is the analysis' own rate before any prepareToPlay; the prepareToPlay test shows it
    // changes only on a tick.
    EXPECT_DOUBLE_EQ (prismel::AnalysisProbe (internals (proc).analysis).sampleRate, 48000.0);

    // A host saving it at once stores the default editor size and no page state.
    juce::MemoryBlock block;
    proc.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PRISMEL");
    EXPECT_EQ (xml->getIntAttribute ("uiw"), 1100);
    EXPECT_EQ (xml->getIntAttribute ("uih"), 680);
    EXPECT_EQ (xml->getStringAttribute ("uiblob"), "");

    // Nothing waits for a page and no recording runs.
    EXPECT_FALSE (internals (proc).paramsDirty.load() || internals (proc).stateDirty.load() || internals (proc).uiReady.load() || internals (proc).exportArmed.load());
    // Construction alone does not start the export thread; a recording starts it later.
    EXPECT_FALSE (internals (proc).exportThread.isThreadRunning());

    // Buses, MIDI and tail.
    ASSERT_EQ (proc.getBusCount (true), 1);
    ASSERT_EQ (proc.getBusCount (false), 1);
    EXPECT_EQ (proc.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (proc.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (proc.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (proc.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_EQ (proc.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_EQ (proc.getLatencySamples(), 0);

    // Every parameter starts at its default.
    for (auto* param : proc.getParameters())
        EXPECT_EQ (param->getValue(), param->getDefaultValue()) << param->getName (100);
}

TEST (Processor, CreatePluginFilterGivesAProcessor)
{
    std::unique_ptr<juce::AudioProcessor> proc (createPluginFilter());
    ASSERT_NE (dynamic_cast<PrismelAudioProcessor*> (proc.get()), nullptr);
    // 13 is the same count that the state round trip in StateTests relies on.
    EXPECT_EQ (proc->getParameters().size(), 13);
}

TEST (Processor, BusRule)
{
    using Set = juce::AudioChannelSet;
    // A default-constructed AudioChannelSet is empty and stands for a disabled bus.
    const Set none;

    struct Case
    {
        const char* what;
        Set in, out;
        bool accepted;
    };
    // Only matching mono/mono or stereo/stereo passes. "two discrete channels" has two channels
    // yet is refused, so the rule compares channel sets, not channel counts.
    const Case cases[] = {
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
        { "mono in, mono out", Set::mono(), Set::mono(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "disabled in, stereo out", none, Set::stereo(), false },
        { "disabled in, mono out", none, Set::mono(), false },
        { "stereo in, disabled out", Set::stereo(), none, false },
        { "nothing at all", none, none, false },
        { "two discrete channels", Set::discreteChannels (2), Set::discreteChannels (2), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
        { "quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
    };

    PrismelAudioProcessor proc;
    for (const auto& c : cases)
        EXPECT_EQ (proc.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted) << c.what;

    // A layout with no buses at all is refused too.
    EXPECT_FALSE (proc.checkBusesLayoutSupported (juce::AudioProcessor::BusesLayout {}));

    // The accepted mono layout really applies.
    ASSERT_TRUE (proc.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (proc.getTotalNumInputChannels(), 1);
    EXPECT_EQ (proc.getTotalNumOutputChannels(), 1);
    // A refused layout makes setBusesLayout return false.
    EXPECT_FALSE (proc.setBusesLayout (layoutOf (Set::mono(), Set::stereo())));
}

TEST (Processor, OneProgramNamedPrismel)
{
    PrismelAudioProcessor proc;
    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);

    // An index past the single program is ignored and the current program stays 0.
    proc.setCurrentProgram (3);
    EXPECT_EQ (proc.getCurrentProgram(), 0);

    // The rename is ignored: every index, including -1 and 99, still reports the same fixed name.
    proc.changeProgramName (0, "Other");
    for (int index : { 0, 1, -1, 99 })
        EXPECT_EQ (proc.getProgramName (index), "PRISMEL") << index;
}

namespace
{
// Counts only notifications that flag a latency change; parameter changes are ignored.
struct LatencyWatcher final : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }
};
} // namespace

TEST (Processor, PrepareToPlayKeepsTheLaterRateAndNoLatency)
{
    PrismelAudioProcessor proc;
    LatencyWatcher watcher;
    proc.addListener (&watcher);
    const double analysisRateBefore = prismel::AnalysisProbe (internals (proc).analysis).sampleRate;

    proc.prepareToPlay (44100.0, 512);
    // Two calls in a row: the second rate (96000) is the one kept, and the odd block size of 7 is
    // accepted.
    proc.prepareToPlay (96000.0, 7);

    EXPECT_DOUBLE_EQ (internals (proc).sampleRate.load(), 96000.0);
    EXPECT_EQ (proc.getLatencySamples(), 0);
    // Neither prepare announced a latency change to listeners.
    EXPECT_EQ (watcher.latencyChanges, 0);

    // The analysis takes the new rate at the next tick, not from prepareToPlay.
    EXPECT_DOUBLE_EQ (prismel::AnalysisProbe (internals (proc).analysis).sampleRate, analysisRateBefore);
    proc.tickFrameJSON (1.0 / 60.0);
    // The tick copied the stored host rate into the analysis.
    EXPECT_DOUBLE_EQ (prismel::AnalysisProbe (internals (proc).analysis).sampleRate, 96000.0);

    // Any rate is stored as given; the analysis ignores rates not above 0.
    proc.prepareToPlay (0.0, 512);
    EXPECT_DOUBLE_EQ (internals (proc).sampleRate.load(), 0.0);
    proc.tickFrameJSON (1.0 / 60.0);
    // After a tick the analysis still holds 96000, so the 0.0 stored by prepareToPlay was skipped.
    EXPECT_DOUBLE_EQ (prismel::AnalysisProbe (internals (proc).analysis).sampleRate, 96000.0);

    proc.removeListener (&watcher);
}

TEST (Processor, ResetFromAHostThreadWaitsForTheNextTick)
{
    PrismelAudioProcessor proc;
    // A non-zero marker, so that clearing it by a reset can be seen.
    prismel::AnalysisProbe (internals (proc).analysis).frame.rms = 5.0f;

    // reset() runs on a separate thread, as a host may call it; it only sets resetRequested.
    std::thread host ([&proc] { proc.reset(); });
    host.join();

    // The host's thread never touched the analysis...
    EXPECT_EQ (prismel::AnalysisProbe (internals (proc).analysis).frame.rms, 5.0f);
    EXPECT_TRUE (internals (proc).resetRequested.load());

    // ...the next tick clears it before its step (silence after a reset has
    // no level), and the request is used up.
    proc.tickFrameJSON (1.0 / 60.0);
    EXPECT_EQ (prismel::AnalysisProbe (internals (proc).analysis).frame.rms, 0.0f);
    EXPECT_FALSE (internals (proc).resetRequested.load());
}

TEST (Processor, AnyParameterChangeSetsParamsDirty)
{
    PrismelAudioProcessor proc;
    for (auto* param : proc.getParameters())
    {
        // Cleared before each parameter, so each parameter must set the flag by itself.
        internals (proc).paramsDirty.store (false);
        // Sends each value to the opposite end so it surely changes: 0.3 goes to 1.0, 0.7 goes to
        // 0.0.
        param->setValueNotifyingHost (param->getValue() > 0.5f ? 0.0f : 1.0f);
        EXPECT_TRUE (internals (proc).paramsDirty.load()) << param->getName (100);
    }
}

// The recording itself is tested on its own; here, that the processor feeds it
// from processBlock, follows the host's rate, and finishes it when destroyed.
TEST (Processor, DestroyedWhileRecordingFinishesTheRecording)
{
    prismel::test::ScopedExportHome home;
    juce::File video, wav;
    {
        PrismelAudioProcessor proc;
        proc.prepareToPlay (44100.0, 480);
        // Each reply is parsed as JSON and must carry ok=true before the audio capture starts.
        EXPECT_TRUE ((bool) prismel::test::parseReply (proc.exportAppend ("p", "QUJD"))["ok"]);
        EXPECT_TRUE ((bool) prismel::test::parseReply (proc.exportAudioStart ("p"))["ok"]);
        video = internals (proc).session->videoFile;
        wav = internals (proc).session->audioFile;
        // The session takes its rate from the latest prepareToPlay.
        EXPECT_DOUBLE_EQ (internals (proc).session->sampleRate, 44100.0);

        // Ten silent stereo blocks of 480 samples make 4800 frames at 44100.
        juce::AudioBuffer<float> block (2, 480);
        block.clear();
        juce::MidiBuffer midi;
        for (int i = 0; i < 10; ++i)
            proc.processBlock (block, midi);
        proc.exportPumpAudio();
        // Still armed after ten blocks and a pump; only the rate change below disarms it.
        EXPECT_TRUE (internals (proc).exportArmed.load());

        // A new rate from the host ends the capture; what it took stays.
        proc.prepareToPlay (48000.0, 480);
        EXPECT_FALSE (internals (proc).exportArmed.load());
        // This block arrives after capture was disarmed, so it is not recorded.
        proc.processBlock (block, midi);
    }

    // After destruction the files are complete: the WAV holds exactly 10 × 480 = 4800 frames with
    // 2 channels and 24 passed as the last argument, so the block processed after the rate change
    // was not captured.
    EXPECT_EQ (video.getSize(), 3);
    EXPECT_TRUE (prismel::wavHoldsFrames (wav, 4800, 2, 24));
}

TEST (Frame, DefaultRecord)
{
    // A default-constructed Frame must already be a valid record: zeroed rows, idle 1, 120 bpm,
    // 4/4, and zero for every listed level.
    const prismel::Frame frame;
    for (const auto& row : frame.rows)
        for (auto byte : row)
            ASSERT_EQ (byte, 0);

    EXPECT_EQ (frame.idle, 1.0f);
    EXPECT_EQ (frame.bpm, 120.0f);
    EXPECT_EQ (frame.tsNum, 4);
    EXPECT_EQ (frame.tsDen, 4);

    const float zeros[] = { frame.rms, frame.peak, frame.onset, frame.bands[0], frame.bands[1], frame.bands[2],
                            frame.stereo, frame.beatPhase, frame.barPhase, frame.punch, frame.kick, frame.loud,
                            frame.hits[0], frame.hits[1], frame.hits[2], frame.timbre[0], frame.timbre[1],
                            frame.timbre[2], frame.ts[0], frame.ts[1], frame.beatConf };
    for (float v : zeros)
        EXPECT_EQ (v, 0.0f);
}
