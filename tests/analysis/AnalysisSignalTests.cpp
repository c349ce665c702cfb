// Real signals through the processor and the frame tick at 8 ms steps.
#include "PluginProcessor.h"
#include "support/AnalysisProbe.h"
#include "support/FakePlayHead.h"
#include "support/ProcessorInternals.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

using prismel::test::FakePlayHead;
using prismel::test::internals;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 384; // 8 ms at 48 kHz
constexpr double twoPi = 6.283185307179586;

struct Stereo
{
    float left, right;
};
using Signal = std::function<Stereo (double seconds)>;

// The processor driven like a host and an editor would: one block of audio,
// then one frame tick, every 8 ms.
class Rig
{
public:
    // An empty position leaves the play head reporting no tempo or position until a test sets one;
    // the processor is then prepared at 48 kHz with 384-sample blocks.
    Rig()
    {
        head.position = juce::AudioPlayHead::PositionInfo {};
        proc->setPlayHead (&head);
        proc->prepareToPlay (rate, block);
    }

    // head is destroyed before proc, since members go in reverse order, so the processor's pointer
    // to it is cleared first.
    ~Rig() { proc->setPlayHead (nullptr); }

    // Samples are taken at absolute times, so signals run on across blocks without a jump; the
    // frame tick advances by exactly one block, and the JSON is kept in json while the analysis's
    // frame is returned.
    const prismel::Frame& tick (const Signal& signal)
    {
        for (int i = 0; i < block; ++i)
        {
            const auto s = signal ((double) (samples + i) / rate);
            buffer.setSample (0, i, s.left);
            buffer.setSample (1, i, s.right);
        }
        samples += block;
        proc->processBlock (buffer, midi);
        json = proc->tickFrameJSON (block / rate);
        return state().frame;
    }

    // The analysis's private state, through the tests' one way in.
    prismel::AnalysisProbe state() { return prismel::AnalysisProbe (internals (*proc).analysis); }

    // Runs the signal for a duration; calls check after each tick.
    void run (const Signal& signal, double seconds, const std::function<void (const prismel::Frame&)>& check = {})
    {
        // Rounds to whole blocks: 2 s at 48 kHz gives 250 ticks of 384 samples.
        const int ticks = (int) std::lround (seconds * rate / block);
        for (int i = 0; i < ticks; ++i)
        {
            const auto& f = tick (signal);
            if (check)
                check (f);
        }
    }

    double now() const { return (double) samples / rate; }

    // Takes a plain value, such as decibels or a choice index, and converts it to the 0 to 1 range
    // the parameter is set in.
    void setParam (const char* id, float plain)
    {
        auto* p = internals (*proc).apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    std::unique_ptr<PrismelAudioProcessor> proc = std::make_unique<PrismelAudioProcessor>();
    FakePlayHead head;
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;
    juce::int64 samples = 0;
    juce::String json;
};

Stereo mono (float v) { return { v, v }; }

Signal silence()
{
    return [] (double) { return mono (0.0f); };
}

Signal sine (double hz, float amp)
{
    return [=] (double t) { return mono (amp * (float) std::sin (twoPi * hz * t)); };
}

Signal noise (unsigned seed, float amp)
{
    // The generator sits behind a shared pointer, so copies of the std::function draw from one
    // sequence instead of each restarting from the seed.
    auto rng = std::make_shared<std::mt19937> (seed);
    return [=] (double) { return mono (amp * std::uniform_real_distribution<float> (-1.0f, 1.0f) (*rng)); };
}

// The kick drum these tests play.
float kickAt (double sinceHit) { return prismel::test::kick (sinceHit, 0.9f); }

// A NaN or an infinity in any of these fields fails the check.
bool allFinite (const prismel::Frame& f)
{
    const float values[] = { f.rms, f.peak, f.onset, f.bands[0], f.bands[1], f.bands[2], f.stereo, f.idle,
                             f.beatPhase, f.barPhase, f.bpm, f.punch, f.kick, f.loud, f.hits[0], f.hits[1],
                             f.hits[2], f.timbre[0], f.timbre[1], f.timbre[2], f.ts[0], f.ts[1], f.beatConf };
    for (float v : values)
        if (! std::isfinite (v))
            return false;
    return true;
}
} // namespace

// The first two seconds let the analysis settle; the second run measures kicks every 0.5 s and
// requires kick to drop in the last 60 ms before each hit.
TEST (AnalysisSignals, KickTrainLiftsKickAndBassHit)
{
    Rig rig;
    const Signal kicks = [] (double t) { return mono (kickAt (std::fmod (t, 0.5))); };
    rig.run (kicks, 2.0);

    float kickMax = 0.0f, hitMax = 0.0f, kickBeforeHit = 1.0f;
    rig.run (kicks, 2.0, [&] (const prismel::Frame& f) {
        kickMax = std::max (kickMax, f.kick);
        hitMax = std::max (hitMax, f.hits[0]);
        if (std::fmod (rig.now(), 0.5) > 0.44)
            kickBeforeHit = std::min (kickBeforeHit, f.kick);
    });

    EXPECT_GT (kickMax, 0.6f);
    EXPECT_GT (hitMax, 0.5f);
    EXPECT_LT (kickBeforeHit, 0.1f); // it falls between the kicks
    // The kick train must leave more in the first band than in the third.
    EXPECT_GT (rig.state().frame.bands[0], rig.state().frame.bands[2]);
}

TEST (AnalysisSignals, SteadySineSettlesToNoFluxAndOnset)
{
    Rig rig;
    rig.run (sine (440.0, 0.5f), 2.0);

    float onsetMax = 0.0f, fluxMax = 0.0f, transientMax = 0.0f, hitMax = 0.0f;
    rig.run (sine (440.0, 0.5f), 1.0, [&] (const prismel::Frame& f) {
        const auto a = rig.state();
        onsetMax = std::max (onsetMax, f.onset);
        // (fluxCount + 42) % 43 is the slot just before fluxCount in the 43-slot history, wrapping
        // 0 to 42.
        fluxMax = std::max (fluxMax, a.fluxHistory.value[(a.fluxCount + 42) % 43]);
        transientMax = std::max (transientMax, f.ts[0]);
        hitMax = std::max ({ hitMax, f.hits[0], f.hits[1], f.hits[2] });
    });

    // A settled steady tone must give exactly zero onsets and hits, not just small ones.
    EXPECT_EQ (onsetMax, 0.0f);
    EXPECT_EQ (hitMax, 0.0f);
    EXPECT_LT (fluxMax, 0.002f);
    EXPECT_LT (transientMax, 0.05f);
    EXPECT_GT (rig.state().frame.ts[1], 0.95f);
    EXPECT_GT (rig.state().frame.loud, 0.5f);
    EXPECT_TRUE (rig.state().active);
}

TEST (AnalysisSignals, DrumPatternBringsAutoTrackerTo120)
{
    Rig rig;
    rig.setParam ("beatSource", 1.0f); // Auto

    // Kick on every beat, snare on two and four, hats on the eighths.
    auto rng = std::make_shared<std::mt19937> (3);
    const Signal drums = [rng] (double t) {
        const double beat = 0.5;
        const double sinceBeat = std::fmod (t, beat);
        const double sinceEighth = std::fmod (t, beat / 2.0);
        const int beatIndex = (int) std::floor (t / beat);
        const float white = std::uniform_real_distribution<float> (-1.0f, 1.0f) (*rng);

        float v = kickAt (sinceBeat);
        v += 0.15f * white * (float) std::exp (-sinceEighth / 0.03);
        if (beatIndex % 2 == 1)
            v += 0.35f * white * (float) std::exp (-sinceBeat / 0.08);
        return mono (v);
    };

    rig.run (drums, 5.0);
    // Kicks every 0.5 s mean 120 bpm; within 2 bpm after 5 s, then within 0.5 after 3 s more.
    EXPECT_NEAR (rig.state().frame.bpm, 120.0f, 2.0f);
    EXPECT_GT (rig.state().frame.beatConf, 0.3f);
    EXPECT_EQ (rig.state().frame.tsNum, 4);

    rig.run (drums, 3.0);
    EXPECT_NEAR (rig.state().frame.bpm, 120.0f, 0.5f);

    // The beat phase follows the kicks: at a kick it is near a whole beat.
    double worst = 0.0;
    for (int i = 0; i < 250; ++i)
    {
        const auto& f = rig.tick (drums);
        const double sinceKick = std::fmod (rig.now(), 0.5) / 0.5;
        // Wraps the phase difference into [-0.5, 0.5): a phase of 0.98 against 0.02 since the kick
        // gives -0.04, not 0.96.
        double d = std::fmod (f.beatPhase - sinceKick + 1.5, 1.0) - 0.5;
        worst = std::max (worst, std::abs (d));
    }
    EXPECT_LT (worst, 0.2);
}

TEST (AnalysisSignals, StereoWidth)
{
    // Right = sign * side + common: identical channels, and channels that are
    // mostly opposite (purely opposite ones cancel in the mono sum and never
    // open the gate).
    struct Case
    {
        float sign;
        float common;
        float low;
        float high;
    };
    // With sign 1 both channels are equal, and the width must stay at most 0.02; with sign -1 plus
    // a small common part they are mostly opposite, and it must reach at least 0.95.
    for (const auto& c : { Case { 1.0f, 0.0f, 0.0f, 0.02f }, Case { -1.0f, 0.1f, 0.95f, 1.0f } })
    {
        Rig rig;
        auto rng = std::make_shared<std::mt19937> (11);
        rig.run ([=] (double) {
            std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
            const float side = 0.3f * dist (*rng);
            const float common = c.common * dist (*rng);
            return Stereo { side + common, c.sign * side + common };
        },
                 2.0);

        EXPECT_TRUE (rig.state().active);
        EXPECT_GE (rig.state().frame.stereo, c.low) << c.sign;
        EXPECT_LE (rig.state().frame.stereo, c.high) << c.sign;
    }
}

TEST (AnalysisSignals, SilenceRaisesIdleAfterItsFirstSecond)
{
    Rig rig;
    // Two seconds of noise open the gate and keep idle near zero before the silence starts.
    rig.run (noise (5, 0.3f), 2.0);
    EXPECT_LT (rig.state().frame.idle, 0.01f);

    // Idle rests for 1.2 s after the gate closes, then rises to 1 by 2.4 s.
    double closedAt = -1.0, risenAt = -1.0;
    const double silenceFrom = rig.now();
    rig.run (silence(), 4.0, [&] (const prismel::Frame& f) {
        if (closedAt < 0.0 && ! rig.state().active)
            closedAt = rig.now();
        if (risenAt < 0.0 && f.idle > 0.5f)
            risenAt = rig.now();
    });

    ASSERT_GT (closedAt, 0.0);
    // The gate must close within 0.6 s of the silence starting.
    EXPECT_LT (closedAt - silenceFrom, 0.6);
    EXPECT_GT (risenAt - closedAt, 1.2);
    EXPECT_LT (risenAt - closedAt, 2.4);
    EXPECT_GT (rig.state().frame.idle, 0.99f);
    EXPECT_EQ (rig.state().frame.loud, 0.0f);

    // The oscilloscope rows rest at the zero line.
    for (int row = 1; row < 4; ++row)
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ (rig.state().frame.rows[row][k], 128) << row << " " << k;
}

TEST (AnalysisSignals, NoiseThenSilenceKeepsLoudnessFinite)
{
    // Digital silence after sound used to leave a negative rounding residue in
    // the loudness mean, and the log of it froze the gate on NaN.
    for (unsigned seed : { 1u, 2u, 3u, 4u, 5u, 6u })
    {
        Rig rig;
        rig.run (noise (seed, 0.5f), 1.0);
        EXPECT_GT (rig.state().frame.loud, 0.5f) << seed;

        bool finite = true;
        rig.run (silence(), 2.0, [&] (const prismel::Frame& f) { finite = finite && std::isfinite (f.loud); });

        EXPECT_TRUE (finite) << seed;
        EXPECT_EQ (rig.state().frame.loud, 0.0f) << seed;
        EXPECT_FALSE (rig.state().active) << seed;
        // The JSON text is checked as well, since a non-finite value could appear there as nan.
        EXPECT_FALSE (rig.json.contains ("nan")) << seed;
    }
}

TEST (AnalysisSignals, NonFiniteAndOverflowingInputIsTakenAsSilence)
{
    Rig rig;
    rig.run (sine (220.0, 0.4f), 1.5);
    const float rmsBefore = rig.state().frame.rms;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One tick each: NaN in both channels, opposite infinities, one infinite channel beside a
    // valid sine, and finite samples large enough to overflow inside the analysis.
    const Signal broken[] = {
        [=] (double) { return Stereo { nan, nan }; },
        [=] (double) { return Stereo { inf, -inf }; },
        [=] (double t) { return Stereo { 0.4f * (float) std::sin (twoPi * 220.0 * t), inf }; },
        [=] (double t) { return Stereo { 1e30f * (float) std::sin (twoPi * 220.0 * t), -3e38f }; }, // overflows inside
    };

    for (const auto& b : broken)
    {
        rig.tick (b);
        EXPECT_TRUE (allFinite (rig.state().frame));
        const auto parsed = juce::JSON::parse (rig.json);
        EXPECT_TRUE (parsed.isObject()) << rig.json.substring (1380);
    }

    bool finite = true;
    rig.run (sine (220.0, 0.4f), 1.5, [&] (const prismel::Frame& f) { finite = finite && allFinite (f); });
    EXPECT_TRUE (finite);
    // After 1.5 s of the sine again, the RMS must come back within 5% of its earlier value, so the
    // broken blocks leave no lasting trace.
    EXPECT_NEAR (rig.state().frame.rms, rmsBefore, 0.05f * rmsBefore);
    EXPECT_TRUE (rig.state().active);
    EXPECT_TRUE (std::isfinite (rig.state().loudnessPower));
}

TEST (AnalysisSignals, GateHysteresis)
{
    // Calibrate: the loudness of a 1 kHz sine at amplitude 0.5.
    Rig calibration;
    calibration.run (sine (1000.0, 0.5f), 1.0);
    // The test reads loud as (LUFS + 60) / 60 and inverts it; amplitudeFor scales 0.5 by the
    // decibel difference, so 6 dB below loudHalf gives about 0.25.
    const double loudHalf = calibration.state().frame.loud * 60.0 - 60.0;
    const auto amplitudeFor = [&] (double lufs) { return (float) (0.5 * std::pow (10.0, (lufs - loudHalf) / 20.0)); };

    // -56 lies between the thresholds: it keeps an open gate open and a
    // closed one closed.
    Rig fromSilence;
    fromSilence.run (sine (1000.0, amplitudeFor (-56.0)), 1.0);
    // The level must first be measured within half a dB of -56, or the gate's state would prove
    // nothing.
    EXPECT_NEAR (fromSilence.state().frame.loud * 60.0 - 60.0, -56.0, 0.5);
    EXPECT_FALSE (fromSilence.state().active);

    Rig fromLoud;
    fromLoud.run (sine (1000.0, 0.5f), 1.0);
    fromLoud.run (sine (1000.0, amplitudeFor (-56.0)), 1.0);
    EXPECT_TRUE (fromLoud.state().active);

    // -63 closes the open gate and -50 opens the closed one, reaching past each threshold from
    // outside.
    fromLoud.run (sine (1000.0, amplitudeFor (-63.0)), 1.0);
    EXPECT_FALSE (fromLoud.state().active);

    fromSilence.run (sine (1000.0, amplitudeFor (-50.0)), 1.0);
    EXPECT_TRUE (fromSilence.state().active);
}

TEST (AnalysisSignals, SensitivityScalesTheLevels)
{
    struct Case
    {
        float db;
        float gain;
    };
    // The gains are 10^(dB/20): 6 dB gives about 1.99526 and -24 dB about 0.0630957.
    for (const auto& c : { Case { 0.0f, 1.0f }, Case { 6.0f, 1.99526f }, Case { -24.0f, 0.0630957f } })
    {
        Rig rig;
        rig.setParam ("sensitivity", c.db);
        // Far below the gate, so the automatic gain stays 1.
        const auto& f = rig.tick ([] (double) { return mono (0.0001f); });
        ASSERT_FALSE (rig.state().active);
        // One tick of a constant 0.0001 must show a peak of 0.0001 × 1.5 times the gain, within a
        // relative 1e-4.
        EXPECT_NEAR (f.peak / (0.0001f * 1.5f), c.gain, 1e-4f * c.gain) << c.db;
    }
}

TEST (AnalysisSignals, BeatSourceFromHostTransport)
{
    using PositionInfo = juce::AudioPlayHead::PositionInfo;

    // Host playing at 120 bpm in 7/8 with a bar start.
    const auto transport = [] (double seconds, bool withTempo) {
        PositionInfo info;
        // ppq advances two quarters a second from 1; a 7/8 bar is 3.5 quarters, so bars start at
        // 1, 4.5, 8 and so on.
        const double ppq = 1.0 + seconds * 2.0;
        info.setIsPlaying (true);
        if (withTempo)
            info.setBpm (120.0);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (1.0 + std::floor ((ppq - 1.0) / 3.5) * 3.5);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
        return info;
    };

    struct Case
    {
        float source;
        bool withTempo;
        bool hostDrives;
    };
    const Case cases[] = {
        { 0.0f, true, true },   // Host
        { 2.0f, true, true },   // Hybrid, host playing with tempo and position
        { 2.0f, false, false }, // Hybrid without a host tempo: the tracker
        { 1.0f, true, false },  // Auto, whatever the host does
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.setParam ("beatSource", c.source);

        for (int i = 0; i < 100; ++i)
        {
            rig.head.position = transport (rig.now(), c.withTempo);
            const auto ppq = *rig.head.position->getPpqPosition();
            const auto barStart = *rig.head.position->getPpqPositionOfLastBarStart();
            const auto& f = rig.tick (silence());

            if (c.hostDrives)
            {
                ASSERT_EQ (f.bpm, 120.0f);
                // The beat phase is the fraction of ppq, and the bar phase is the fraction of the
                // distance from the bar start over 3.5 quarters.
                ASSERT_FLOAT_EQ (f.beatPhase, (float) (ppq - std::floor (ppq)));
                const double bar = (ppq - barStart) / 3.5;
                ASSERT_FLOAT_EQ (f.barPhase, (float) (bar - std::floor (bar)));
                ASSERT_EQ (f.tsNum, 7);
                ASSERT_EQ (f.tsDen, 8);
            }
            else
            {
                const auto a = rig.state();
                // When the host does not drive, the frame must mirror the tracker exactly, and the
                // meter falls back to 4/4.
                ASSERT_EQ (f.bpm, (float) a.trackerBpm);
                ASSERT_FLOAT_EQ (f.beatPhase, (float) (a.trackerBeat - std::floor (a.trackerBeat)));
                ASSERT_EQ (f.tsNum, 4);
                ASSERT_EQ (f.tsDen, 4);
            }
        }

        const auto parsed = juce::JSON::parse (rig.json);
        // playing is 1 in every case, whichever source drives the beat.
        EXPECT_EQ ((int) parsed["playing"], 1) << c.source;
        EXPECT_EQ ((int) parsed["tsNum"], c.hostDrives ? 7 : 4) << c.source;
    }
}

TEST (AnalysisSignals, HostSourceRunsFreelyWhenStopped)
{
    Rig rig;
    rig.setParam ("beatSource", 0.0f);

    // Stopped with a tempo: the phases run at the host tempo.
    juce::AudioPlayHead::PositionInfo stopped;
    stopped.setBpm (90.0);
    stopped.setPpqPosition (8.25);
    rig.head.position = stopped;

    // Ten more ticks at 90 bpm must move the phase by 10 × 90 × 0.008 / 60 = 0.12 beat.
    const float first = rig.tick (silence()).beatPhase;
    for (int i = 0; i < 10; ++i)
        rig.tick (silence());
    const auto& f = rig.state().frame;
    EXPECT_EQ (f.bpm, 90.0f);
    EXPECT_NEAR (f.beatPhase - first, 10 * 90.0 * (block / rate) / 60.0, 1e-5);
    EXPECT_NEAR (f.barPhase, rig.state().freeBeatPos / 4.0, 1e-5); // 4/4, still in the first bar

    // Without tempo or position: 120 bpm.
    rig.head.position = juce::AudioPlayHead::PositionInfo {};
    // With neither tempo nor position, each tick advances 120 × 0.008 / 60 = 0.016 beat.
    const float before = rig.tick (silence()).beatPhase;
    rig.tick (silence());
    EXPECT_EQ (rig.state().frame.bpm, 120.0f);
    EXPECT_NEAR (rig.state().frame.beatPhase - before, 120.0 * (block / rate) / 60.0, 1e-5);
}

TEST (AnalysisSignals, HostResetWaitsForTheNextTick)
{
    Rig rig;
    rig.run (noise (9, 0.3f), 1.0);
    // Set by hand, so the check after the reset can tell that the tracker kept its tempo.
    rig.state().trackerBpm = 101.0;
    ASSERT_TRUE (rig.state().active);

    rig.proc->reset();
    // Nothing is touched off the message thread.
    EXPECT_EQ (rig.state().framesSinceReset, 125);
    EXPECT_NE (rig.state().monoHistory[0], 0.0f);

    // The first tick after the reset applies it: the count restarts at 1 and the history is
    // cleared.
    rig.tick (silence());
    EXPECT_EQ (rig.state().framesSinceReset, 1);
    EXPECT_EQ (rig.state().monoHistory[0], 0.0f);
    EXPECT_NEAR (rig.state().trackerBpm, 101.0, 0.5); // the tracker survives a reset
}

namespace
{
// A groove at 111 bpm: kick on the beats, snare on two and four, hats on the
// eighths, a bass note per beat and a held chord.
Signal groove111()
{
    auto rng = std::make_shared<std::mt19937> (11);
    return [rng] (double t) {
        // A beat at 111 bpm lasts 60/111 ≈ 0.541 s; the bass root switches between 55 and 49 Hz
        // every eight beats.
        const double beat = 60.0 / 111.0;
        const double sinceBeat = std::fmod (t, beat);
        const double sinceEighth = std::fmod (t, beat / 2.0);
        const int beatIndex = (int) std::floor (t / beat);
        const float white = std::uniform_real_distribution<float> (-1.0f, 1.0f) (*rng);
        const double root = (beatIndex / 8) % 2 == 0 ? 55.0 : 49.0;

        float v = kickAt (sinceBeat);
        v += 0.1f * white * (float) std::exp (-sinceEighth / 0.025);
        if (beatIndex % 2 == 1)
            v += 0.3f * white * (float) std::exp (-sinceBeat / 0.09);
        v += 0.25f * (float) (std::sin (twoPi * root * t) * std::exp (-sinceBeat / 0.3));
        for (double hz : { 220.0, 277.2, 329.6 })
            v += 0.05f * (float) std::sin (twoPi * hz * t);
        return Stereo { v, v * 0.9f };
    };
}

// Ambient: detuned pads that swell over seconds, and slowly breathing noise.
Signal ambientPad()
{
    auto rng = std::make_shared<std::mt19937> (5);
    auto low = std::make_shared<float> (0.0f);
    return [rng, low] (double t) {
        // This white sample also feeds a one-pole low-pass with coefficient 0.02, kept between
        // calls through the shared pointer, which leaves noise weighted to low frequencies.
        const float white = std::uniform_real_distribution<float> (-1.0f, 1.0f) (*rng);
        *low += 0.02f * (white - *low);
        float v = 0.0f;
        const double notes[] = { 130.8, 196.0, 261.6, 329.6, 392.0 };
        for (int k = 0; k < 5; ++k)
        {
            // Each of the five notes swells at its own slow rate, from 0.05 to 0.102 Hz, together
            // with a copy detuned 0.3% above.
            const double swell = 0.5 + 0.5 * std::sin (twoPi * (0.05 + 0.013 * k) * t + k);
            v += 0.06f * (float) (swell * (std::sin (twoPi * notes[k] * t) + std::sin (twoPi * notes[k] * 1.003 * t)));
        }
        v += 2.0f * *low * (float) (0.6 + 0.4 * std::sin (twoPi * 0.07 * t));
        return Stereo { v, 0.8f * v };
    };
}
// Ambient with texture: the pad, and soft grains of noise at random times.
Signal grainyAmbient (double perSecond)
{
    auto rng = std::make_shared<std::mt19937> (9);
    auto pad = ambientPad();
    auto next = std::make_shared<double> (0.0);
    auto lastGrain = std::make_shared<double> (-10.0);
    auto amp = std::make_shared<float> (0.0f);
    return [=] (double t) {
        // Gaps between grains are drawn from an exponential distribution with mean 1/perSecond, 40
        // ms at 25 a second; each grain decays with a 40 ms time constant.
        if (t >= *next)
        {
            *lastGrain = t;
            *amp = std::uniform_real_distribution<float> (0.05f, 0.3f) (*rng);
            *next = t + std::exponential_distribution<double> (perSecond) (*rng);
        }
        const float white = std::uniform_real_distribution<float> (-1.0f, 1.0f) (*rng);
        auto v = pad (t);
        const float g = *amp * white * (float) std::exp (-(t - *lastGrain) / 0.04);
        return Stereo { v.left + g, v.right + g };
    };
}
} // namespace

// The page shows the tracker's tempo from a confidence of 0.6 and hides it
// again below 0.35: a groove must clear both once settled, ambient neither.
TEST (AnalysisSignals, TrackerConfidenceTellsAGrooveFromAmbient)
{
    {
        Rig rig;
        rig.setParam ("beatSource", 1.0f); // Auto
        const auto groove = groove111();
        rig.run (groove, 8.0);
        float lo = 1.0f, hi = 0.0f, drift = 0.0f;
        rig.run (groove, 20.0, [&] (const prismel::Frame& f) {
            lo = std::min (lo, f.beatConf);
            hi = std::max (hi, f.beatConf);
            drift = std::max (drift, std::abs (f.bpm - 111.0f));
        });
        // Over 20 s after settling, the confidence must stay above 0.45 and so above the 0.35 hide
        // level, and must pass 0.7 and so the 0.6 show level, with the tempo within 1 bpm of 111.
        EXPECT_GT (lo, 0.45f);
        EXPECT_GT (hi, 0.7f);
        EXPECT_LT (drift, 1.0f);
    }
    for (double grains : { 0.0, 6.0, 25.0 })
    {
        Rig rig;
        rig.setParam ("beatSource", 1.0f);
        float hi = 0.0f;
        rig.run (grains > 0.0 ? grainyAmbient (grains) : ambientPad(), 30.0, [&] (const prismel::Frame& f) {
            hi = std::max (hi, f.beatConf);
        });
        // The peak confidence must stay below 0.3, far from the 0.6 that shows a tempo, whether
        // the pad is bare or carries 6 or 25 grains a second.
        EXPECT_LT (hi, 0.3f) << grains << " grains a second";
    }
}
