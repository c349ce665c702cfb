// processBlock on the audio thread: transport facts, MIDI note-ons, capture
// into the rings, and the audio left as the host passed it.
#include "ProcessorTestSupport.h"
#include "support/ProcessorInternals.h"
#include "export/DrainTap.h"
#include "export/ExportTestEnv.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cstring>

using prismel::test::internals;

using prismel::test::FakePlayHead;
using prismel::test::RecordingSink;
using Position = juce::AudioPlayHead::PositionInfo;

namespace
{
// Fields follow the aggregate order used by the table rows: bpm, ppq, barStart, num, den, then the
// four flags. Each value keeps what was last accepted, while its has-flag tells whether the latest
// block supplied it.
struct Transport
{
    double bpm, ppq, barStart;
    int num, den;
    bool hasBpm, hasPpq, hasBarStart, playing;
};

// Loads each atomic on its own. It is called between blocks on the thread that ran them, so
// nothing changes during the reads.
Transport transportOf (const PrismelAudioProcessor& p)
{
    return { internals (p).hostBpm.load(), internals (p).hostPpq.load(), internals (p).hostBarStartPpq.load(), internals (p).hostTimeSigNum.load(),
             internals (p).hostTimeSigDen.load(), internals (p).hostHasBpm.load(), internals (p).hostHasPpq.load(), internals (p).hostHasBarStart.load(),
             internals (p).hostPlaying.load() };
}

// The step name is appended to every failure, so a failing row can be found.
void expectTransport (const Transport& got, const Transport& want, const char* step)
{
    EXPECT_DOUBLE_EQ (got.bpm, want.bpm) << step;
    EXPECT_DOUBLE_EQ (got.ppq, want.ppq) << step;
    EXPECT_DOUBLE_EQ (got.barStart, want.barStart) << step;
    EXPECT_EQ (got.num, want.num) << step;
    EXPECT_EQ (got.den, want.den) << step;
    EXPECT_EQ (got.hasBpm, want.hasBpm) << step;
    EXPECT_EQ (got.hasPpq, want.hasPpq) << step;
    EXPECT_EQ (got.hasBarStart, want.hasBarStart) << step;
    EXPECT_EQ (got.playing, want.playing) << step;
}

// An empty Optional leaves that fact out of the PositionInfo, so a row can model a host that omits
// any subset of facts.
Position position (juce::Optional<double> bpm, juce::Optional<double> ppq, bool playing,
                   juce::Optional<juce::AudioPlayHead::TimeSignature> sig, juce::Optional<double> barStart)
{
    Position p;
    p.setBpm (bpm);
    p.setPpqPosition (ppq);
    p.setIsPlaying (playing);
    p.setTimeSignature (sig);
    p.setPpqPositionOfLastBarStart (barStart);
    return p;
}

// Builds a time signature for the rows from numerator and denominator.
juce::AudioPlayHead::TimeSignature sig (int num, int den) { return { num, den }; }
} // namespace

TEST (Capture, TransportFactsBlockByBlock)
{
    PrismelAudioProcessor proc;
    FakePlayHead head;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    const juce::Optional<double> none;
    const juce::Optional<juce::AudioPlayHead::TimeSignature> noSig;

    // One block: whether a head is attached, what it reports, and the transport the processor must
    // hold afterwards.
    struct Step
    {
        const char* what;
        bool attachHead;
        juce::Optional<Position> position;
        Transport expected;
    };

    // Each block starts from what the previous one left behind.
    const Step steps[] = {
        { "no play head", false, {}, { 120.0, 0.0, 0.0, 4, 4, false, false, false, false } },
        { "head without a position", true, {}, { 120.0, 0.0, 0.0, 4, 4, false, false, false, false } },
        { "every fact", true, position (128.0, 10.5, true, sig (3, 4), 9.0), { 128.0, 10.5, 9.0, 3, 4, true, true, true, true } },
        { "position without facts", true, position (none, none, false, noSig, none), { 128.0, 10.5, 9.0, 3, 4, false, false, false, false } },
        { "tempo 0", true, position (0.0, 12.0, true, noSig, none), { 0.0, 12.0, 9.0, 3, 4, false, true, false, true } },
        { "then no tempo", true, position (none, none, true, noSig, none), { 0.0, 12.0, 9.0, 3, 4, false, false, false, true } },
        { "negative tempo", true, position (-5.0, none, false, noSig, none), { -5.0, 12.0, 9.0, 3, 4, false, false, false, false } },
        { "signature 0/4", true, position (90.0, none, false, sig (0, 4), none), { 90.0, 12.0, 9.0, 3, 4, true, false, false, false } },
        { "signature 7/0", true, position (90.0, none, false, sig (7, 0), none), { 90.0, 12.0, 9.0, 3, 4, true, false, false, false } },
        { "signature -1/8", true, position (90.0, none, false, sig (-1, 8), none), { 90.0, 12.0, 9.0, 3, 4, true, false, false, false } },
        { "signature 7/8", true, position (none, none, false, sig (7, 8), none), { 90.0, 12.0, 9.0, 7, 8, false, false, false, false } },
        { "negative positions", true, position (none, -2.0, false, noSig, -4.0), { 90.0, -2.0, -4.0, 7, 8, false, true, true, false } },
        { "head removed", false, {}, { 90.0, -2.0, -4.0, 7, 8, false, false, false, false } },
    };

    // The rows show the rules. A missing fact clears its flag but keeps the old value. A tempo of
    // 0 or -5 is stored but flagged absent. A signature with a zero or negative part is ignored
    // whole, leaving 3/4, while the valid 90 bpm on the same row is accepted. Negative ppq and
    // bar-start values are accepted. With no head, every flag, playing included, reads false.
    for (const auto& step : steps)
    {
        head.position = step.position;
        // Passing nullptr models a host with no play head. The first row shows the starting state
        // of 120 bpm in 4/4.
        proc.setPlayHead (step.attachHead ? &head : nullptr);
        proc.processBlock (buffer, midi);
        expectTransport (transportOf (proc), step.expected, step.what);
    }

    // Transport is read also from a block without samples.
    head.position = position (140.0, 1.0, true, sig (5, 4), 0.0);
    proc.setPlayHead (&head);
    juce::AudioBuffer<float> empty (2, 0);
    // Even with zero samples the block updates all four facts and sets every flag.
    proc.processBlock (empty, midi);
    expectTransport (transportOf (proc), { 140.0, 1.0, 0.0, 5, 4, true, true, true, true }, "empty block");
    // Detached before head, declared after proc, is destroyed.
    proc.setPlayHead (nullptr);
}

TEST (Capture, MidiNoteOns)
{
    using M = juce::MidiMessage;
    const juce::uint8 shortSysEx[] = { 0x7e, 0x7f, 0x06, 0x01 };
    juce::uint8 longSysEx[40];
    for (auto& b : longSysEx)
        b = 0x11;

    struct Case
    {
        const char* what;
        std::vector<M> events;
        int note, velocity, countDelta;
    };

    // A note of -1 with count 0 means nothing was recorded. A zero-velocity note-on is not counted
    // and does not overwrite the last note, as the final row shows by keeping 50/33.
    const Case cases[] = {
        { "note-on channel 1", { M::noteOn (1, 60, (juce::uint8) 100) }, 60, 100, 1 },
        { "note-on channel 16 (0x9F)", { M (0x9f, 10, 1) }, 10, 1, 1 },
        { "velocity 127, note 127", { M (0x95, 127, 127) }, 127, 127, 1 },
        { "velocity 0 note-on", { M (0x93, 70, 0) }, -1, 0, 0 },
        { "velocity 0 on channel 16", { M (0x9f, 70, 0) }, -1, 0, 0 },
        { "note-off", { M (0x80, 61, 64) }, -1, 0, 0 },
        { "poly aftertouch, CC, pitch bend, program", { M (0xa0, 62, 90), M (0xb0, 7, 100), M (0xe0, 0, 64), M (0xc0, 5) }, -1, 0, 0 },
        { "system exclusive", { M::createSysExMessage (shortSysEx, (int) sizeof (shortSysEx)), M::createSysExMessage (longSysEx, (int) sizeof (longSysEx)) }, -1, 0, 0 },
        { "two note-ons: the second stays", { M (0x90, 40, 20), M (0x80, 40, 0), M (0x91, 41, 21) }, 41, 21, 2 },
        { "note-on then velocity 0", { M (0x90, 50, 33), M (0x90, 50, 0) }, 50, 33, 1 },
    };

    for (const auto& c : cases)
    {
        // A fresh processor for each case, so every expectation starts from the initial note
        // state.
        PrismelAudioProcessor proc;
        juce::AudioBuffer<float> buffer (2, 32);
        buffer.clear();
        juce::MidiBuffer midi;
        // Events go at samples 0, 1, 2 …, so the buffer keeps the order in which they are listed.
        int pos = 0;
        for (const auto& e : c.events)
            midi.addEvent (e, pos++);

        proc.processBlock (buffer, midi);
        EXPECT_EQ (internals (proc).lastNote.load(), c.note) << c.what;
        EXPECT_EQ (internals (proc).lastVelocity.load(), c.velocity) << c.what;
        EXPECT_EQ (internals (proc).noteCount.load(), c.countDelta) << c.what;
    }
}

// Both empty blocks, one with no samples and one with no channels, still count the note, which
// gives 2. Neither captures samples or stamps a recording time.
TEST (Capture, EmptyBlockTakesNotesButCapturesNothing)
{
    PrismelAudioProcessor proc;
    // Armed, so a missing stamp or capture can only come from the empty block sizes.
    internals (proc).exportArmed.store (true);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage (0x90, 64, 99), 0);

    juce::AudioBuffer<float> noSamples (2, 0);
    proc.processBlock (noSamples, midi);
    juce::AudioBuffer<float> noChannels (0, 256);
    proc.processBlock (noChannels, midi);

    EXPECT_EQ (internals (proc).lastNote.load(), 64);
    EXPECT_EQ (internals (proc).lastVelocity.load(), 99);
    EXPECT_EQ (internals (proc).noteCount.load(), 2);
    EXPECT_EQ (internals (proc).tap.samplesWritten(), 0u);
    EXPECT_EQ (internals (proc).firstBlockTime.load(), 0) << "no recording stamp without samples";

    RecordingSink sink;
    internals (proc).tap.pullInto (sink);
    EXPECT_EQ (sink.calls, 0);
}

namespace
{
// Runs blocks of odd sizes through processBlock, checks each block leaves
// audio and MIDI as they came, and returns what the ring captured.
void runBlocks (PrismelAudioProcessor& proc, int channels, bool armed, RecordingSink& sink,
                std::vector<float>& expectLeft, std::vector<float>& expectRight)
{
    // The seed depends on the channel count, so stereo and mono see different signals while each
    // run can be repeated.
    juce::Random random (1234 + channels);
    internals (proc).exportArmed.store (armed);

    // 20 rounds of these ten sizes give 200 blocks and 8390 * 20 = 167800 samples per run. The
    // 4096 maximum matches prepareToPlay.
    const int sizes[] = { 1, 7, 64, 127, 480, 511, 1023, 2048, 33, 4096 };
    for (int round = 0; round < 20; ++round)
    {
        for (int n : sizes)
        {
            juce::AudioBuffer<float> buffer (channels, n);
            prismel::test::fillSignal (buffer, random);
            // Placed only once: sample 3 of channel 0 in the 7-sample block of round 0.
            if (round == 0 && n == 7)
                buffer.setSample (0, 3, 1.0e-40f); // a denormal passes untouched as well

            // This copy is both the reference for the unchanged check and the source of the
            // expected capture.
            const juce::AudioBuffer<float> before (buffer);

            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage (0x90, random.nextInt (128), 1 + random.nextInt (127)), 0);
            // The second event sits on the last sample, or on sample 0 for a 1-sample block, so
            // events come at both ends of the block.
            midi.addEvent (juce::MidiMessage (0xb0, 1, 2), n > 1 ? n - 1 : 0);
            const juce::MidiBuffer midiBefore (midi);

            proc.processBlock (buffer, midi);

            // memcmp compares bit patterns, so flushing the denormal or turning -0 into +0 would
            // fail here, whereas comparing floats with == could miss it.
            for (int c = 0; c < channels; ++c)
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), before.getReadPointer (c), sizeof (float) * (size_t) n), 0)
                    << "channel " << c << " of a " << n << "-sample block was changed";

            // Compares the raw bytes, so the order, positions and contents of the events must all
            // be unchanged.
            ASSERT_EQ (midi.data, midiBefore.data);

            for (int i = 0; i < n; ++i)
            {
                expectLeft.push_back (before.getSample (0, i));
                // With one channel, the expected right stream repeats channel 0.
                expectRight.push_back (before.getSample (channels >= 2 ? 1 : 0, i));
            }
            // Pulled after every block, so the sink's streams line up in order with the expected
            // ones.
            internals (proc).tap.pullInto (sink);
        }
    }
}
} // namespace

// The capture tap fills whether or not recording is armed. Arming decides only whether
// firstBlockTime gets stamped.
TEST (Capture, AudioUntouchedAndCapturedStereoAndMono)
{
    for (const bool armed : { false, true })
    {
        for (const int channels : { 2, 1 })
        {
            SCOPED_TRACE (juce::String (channels) + " channel(s), " + (armed ? "recording" : "not recording"));
            PrismelAudioProcessor proc;
            const auto set = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
            ASSERT_TRUE (proc.setBusesLayout (prismel::test::layoutOf (set, set)));
            proc.prepareToPlay (44100.0, 4096);

            std::vector<float> left, right;
            RecordingSink sink;
            runBlocks (proc, channels, armed, sink, left, right);
            // A fatal ASSERT inside runBlocks only returns from that helper; this check stops the
            // test as well.
            if (HasFatalFailure())
                return;

            ASSERT_EQ (sink.left.size(), left.size());
            EXPECT_EQ (sink.left, left);
            EXPECT_EQ (sink.right, right);
            // The mono sum is worked with denormals flushed, as on the audio thread.
            const juce::ScopedNoDenormals noDenormals;
            // Exact equality: the mono sum must equal (left + right) * 0.5 computed the same way.
            // Flushing denormals makes the denormal sample's sum match as well.
            for (size_t i = 0; i < left.size(); ++i)
                ASSERT_EQ (sink.mono[i], (left[i] + right[i]) * 0.5f) << i;

            EXPECT_EQ (internals (proc).firstBlockTime.load() != 0, armed);
        }
    }
}

// No prepareToPlay is called, and a third channel is present.
TEST (Capture, ChannelsBeyondTheSecondAreNotCaptured)
{
    PrismelAudioProcessor proc;
    juce::AudioBuffer<float> buffer (3, 16);
    for (int i = 0; i < 16; ++i)
    {
        buffer.setSample (0, i, 0.25f);
        buffer.setSample (1, i, -0.5f);
        buffer.setSample (2, i, 0.9f);
    }
    juce::MidiBuffer midi;
    proc.processBlock (buffer, midi);

    RecordingSink sink;
    internals (proc).tap.pullInto (sink);
    ASSERT_EQ (sink.left.size(), 16u);
    EXPECT_EQ (sink.left[5], 0.25f);
    EXPECT_EQ (sink.right[5], -0.5f);
    // (0.25 + -0.5) * 0.5 = -0.125: only channels 0 and 1 feed the mono sum.
    EXPECT_EQ (sink.mono[5], -0.125f);
    EXPECT_EQ (buffer.getSample (2, 5), 0.9f);
}

// exportTap is the recording FIFO, separate from the always-running tap used above.
TEST (ExportFifo, CaptureStepInProcessBlock)
{
    prismel::test::ScopedExportHome home;
    PrismelAudioProcessor proc;
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> block (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        block.setSample (0, i, (float) i);
        block.setSample (1, i, (float) -i);
    }
    const juce::AudioBuffer<float> original (block);

    // Disarmed: FIFO, drops and stamp untouched.
    proc.processBlock (block, midi);
    // A disarmed block puts nothing in the FIFO and sets no stamp.
    EXPECT_EQ (internals (proc).exportTap.available(), 0u);
    EXPECT_EQ (internals (proc).firstBlockTime.load(), 0);

    // A block with no samples or no channels takes no stamp.
    internals (proc).exportArmed.store (true);
    juce::AudioBuffer<float> empty (2, 0), noChannels (0, 64);
    proc.processBlock (empty, midi);
    proc.processBlock (noChannels, midi);
    EXPECT_EQ (internals (proc).firstBlockTime.load(), 0);
    EXPECT_EQ (internals (proc).exportTap.available(), 0u);

    // The first armed block is stamped even when it is dropped whole, and the
    // capture step neither allocates nor changes the audio.
    juce::AudioBuffer<float> huge (2, 524289);
    huge.clear();
    {
        prismel::test::ScopedAllocationCount allocs;
        proc.processBlock (huge, midi);
        EXPECT_EQ (allocs.count(), 0);
    }
    const auto stamp = internals (proc).firstBlockTime.load();
    EXPECT_NE (stamp, 0);
    EXPECT_EQ (internals (proc).exportTap.droppedSamples(), 524289u);

    // After the drop, a normal 512-sample block is taken in full. The stamp keeps its first value
    // because only the first armed block with samples sets it.
    proc.processBlock (block, midi);
    EXPECT_EQ (internals (proc).firstBlockTime.load(), stamp);
    EXPECT_EQ (internals (proc).exportTap.available(), 512u);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (block.getSample (ch, i), original.getSample (ch, i));

    // Mono: the single channel goes into both rings.
    juce::AudioBuffer<float> mono (1, 64);
    for (int i = 0; i < 64; ++i)
        mono.setSample (0, i, 0.25f + (float) i);
    proc.processBlock (mono, midi);

    internals (proc).exportArmed.store (false);
    const auto d = prismel::test::drain (internals (proc).exportTap);
    // 512 stereo samples plus 64 mono samples give 576; the dropped block and the empty blocks add
    // nothing.
    ASSERT_EQ (d.left.size(), 576u);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (d.left[(size_t) (512 + i)], 0.25f + (float) i);
        EXPECT_EQ (d.right[(size_t) (512 + i)], 0.25f + (float) i);
    }
    // Index 5 comes from the stereo block, so the right ring holds channel 1, which is -5.
    EXPECT_EQ (d.right[5], -5.0f);
}
