/*
 * Checks the tempo and beat analysis through its public calls, and its private state through the
 * probe. Onset scores are checked against a formula built on the median of a 43-value flux
 * history. Tempo estimates are driven in two ways: one 1/60 s entry per btAdvance call, or writing
 * the 360-entry onset ring directly and then calling btEstimate. Beat-source cases run one 0.01 s
 * analyse call against chosen host facts and check the reported tempo, metre, phases and prior.
 */
#include "support/AnalysisProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

using prismel::Analysis;

namespace
{
// The analysis's private state, through the tests' one way in.
prismel::AnalysisProbe state (Analysis& a) { return prismel::AnalysisProbe (a); }
// Length of one onset entry in seconds, so there are 60 entries a second and a period of p entries
// is 3600 / p bpm: 30 gives 120, 36 gives 100, 24 gives 150 and 20 gives 180.
constexpr double entry = 1.0 / 60.0;

// One entry per step: strength 1 on every period-th step, 0.01 on all others.
void feedPeaks (Analysis& a, int period, int steps)
{
    // Each call advances by exactly one entry, so step i writes entry i, and a peak lands on every
    // multiple of period, starting with step 0.
    for (int i = 0; i < steps; ++i)
        a.btAdvance (entry, i % period == 0 ? 1.0 : 0.01);
}

void fillRing (Analysis& a, int period)
{
    // Writes all 360 ring entries directly and rewinds the write position, so the next btEstimate
    // sees an exact period pattern with no btAdvance history behind it.
    for (int k = 0; k < 360; ++k)
        state (a).onsetRing[k] = k % period == 0 ? 1.0 : 0.01;
    state (a).ringPos = 0;
}
} // namespace

TEST (Tempo, OnsetScore)
{
    prismel::FluxHistory h;
    std::fill (std::begin (h.value), std::end (h.value), 0.01f);

    struct Case
    {
        float value;
        float floor;
        float score;
    };
    // Worked with a median of 0.01 and a floor of 0.0035: a value must exceed 1.6 * 0.01 + 0.0035
    // = 0.0195, and it then scores value / (6 * 0.01 + 5 * 0.0035) = value / 0.0775, so 0.05 gives
    // 0.64516.
    const Case cases[] = {
        { 0.05f, 0.0035f, 0.64516f },
        { 0.019f, 0.0035f, 0.0f }, // below 1.6 * 0.01 + 0.0035 = 0.0195
        { 0.0196f, 0.0035f, 0.0196f / 0.0775f },
        { 1.0f, 0.0035f, 1.0f }, // capped
    };
    for (const auto& c : cases)
        EXPECT_NEAR (h.onsetScore (c.value, c.floor), c.score, 1e-5) << c.value;

    // An all-zero history counts its median as 0.0001.
    prismel::FluxHistory zero;
    // With the median taken as 0.0001 the threshold is 0.00016 + 0.0035 = 0.00366, which a value
    // equal to it does not pass, and the divisor is 0.0006 + 0.0175 = 0.0181.
    EXPECT_EQ (zero.onsetScore (0.00366f, 0.0035f), 0.0f);
    EXPECT_NEAR (zero.onsetScore (0.0037f, 0.0035f), 0.0037f / 0.0181f, 1e-6);
    EXPECT_NEAR (zero.onsetScore (0.01f, 0.0035f), 0.01f / 0.0181f, 1e-6);

    // The median is the 22nd smallest value: 21 large values do not move it.
    prismel::FluxHistory mixed;
    for (int i = 0; i < 43; ++i)
        mixed.value[i] = i < 21 ? 5.0f : 0.01f;
    // Sorted, the 22 values of 0.01 fill indices 0 to 21, so index 21 is still 0.01; one more 5.0
    // puts 5.0 at index 21 and lifts the threshold above 0.05.
    EXPECT_NEAR (mixed.onsetScore (0.05f, 0.0035f), 0.64516f, 1e-5);
    mixed.value[21] = 5.0f;
    EXPECT_EQ (mixed.onsetScore (0.05f, 0.0035f), 0.0f);
}

TEST (Tempo, OnsetScoreMedianIsTheTwentySecondSmallest)
{
    // Against the score from a median found by sorting, over histories of
    // distinct values, of a few repeated ones and of many zeros.
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> spread (0.0f, 0.05f);
    std::uniform_int_distribution<int> few (0, 3);

    // Each of the three history shapes gets 200 rounds, chosen by round % 3. The probes sit at
    // zero, at the median, just above and well above the threshold, and at 0.3.
    for (int round = 0; round < 600; ++round)
    {
        prismel::FluxHistory h;
        for (auto& v : h.value)
        {
            switch (round % 3)
            {
                case 0: v = spread (rng); break;
                case 1: v = 0.01f * (float) few (rng); break;
                default: v = few (rng) == 0 ? spread (rng) : 0.0f; break;
            }
        }

        float sorted[43];
        std::copy (std::begin (h.value), std::end (h.value), sorted);
        std::sort (std::begin (sorted), std::end (sorted));
        // The reference median is index 21 of the sorted copy, replaced by 0.0001 when that value
        // is zero.
        const float median = sorted[21] > 0.0f ? sorted[21] : 0.0001f;

        for (float v : { 0.0f, median, 1.6f * median + 0.004f, 2.0f * median + 0.01f, 0.3f })
        {
            const float expected = v > 1.6f * median + 0.0035f ? std::min (1.0f, v / (6.0f * median + 5.0f * 0.0035f)) : 0.0f;
            ASSERT_EQ (h.onsetScore (v, 0.0035f), expected) << "round " << round << ", value " << v;
        }
    }
}

TEST (Tempo, PeriodicPeaksGive120And100Bpm)
{
    struct Case
    {
        int period;
        double bpm;
    };
    for (const auto& c : { Case { 30, 120.0 }, Case { 36, 100.0 } })
    {
        auto a = std::make_unique<Analysis>();
        feedPeaks (*a, c.period, 360 * 3);

        EXPECT_EQ (state (*a).bpmHistoryFilled, 1) << c.period;
        for (double b : state (*a).bpmHistory)
            EXPECT_DOUBLE_EQ (b, c.bpm) << c.period;
        EXPECT_DOUBLE_EQ (state (*a).targetBpm, c.bpm);
        EXPECT_NEAR (state (*a).trackerBpm, c.bpm, 0.01);
        EXPECT_GT (state (*a).targetConf, 0.9) << c.period;
        EXPECT_GT (state (*a).trackerConf, 0.9) << c.period;

        // The beat position stays on the grid of the peaks: the newest peak
        // lies a whole number of beats back.
        const int sinceLastPeak = (360 * 3 - 1) % c.period;
        const double expectedPhase = std::fmod (sinceLastPeak / (double) c.period, 1.0);
        // fmod keeps the sign of its first argument, so the difference lies in (-1, 1). The two
        // corrections fold it into [-0.5, 0.5], so a phase just below 1 and one just above 0 count
        // as close.
        double diff = std::fmod (state (*a).trackerBeat - expectedPhase, 1.0);
        if (diff < -0.5) diff += 1.0;
        if (diff > 0.5) diff -= 1.0;
        EXPECT_NEAR (diff, 0.0, 0.06) << c.period;
    }
}

TEST (Tempo, SparseClickTrackNeverMovesTheTarget)
{
    // One non-zero entry per beat and zeros between: density term at most 0.
    auto a = std::make_unique<Analysis>();
    // Between beats the onsets are exactly 0, unlike the 0.01 that feedPeaks writes, and the
    // target keeps its starting 120 bpm and zero confidence.
    for (int i = 0; i < 360 * 3; ++i)
        a->btAdvance (entry, i % 36 == 0 ? 1.0 : 0.0);

    EXPECT_EQ (state (*a).bpmHistoryFilled, 0);
    EXPECT_EQ (state (*a).targetBpm, 120.0);
    EXPECT_EQ (state (*a).targetConf, 0.0);
}

TEST (Tempo, SilentHistoryDropsConfidence)
{
    auto a = std::make_unique<Analysis>();
    // Confidence is raised first so that its drop to 0 after a single estimate shows.
    state (*a).targetConf = 0.8;
    a->btEstimate();
    EXPECT_EQ (state (*a).targetConf, 0.0);
    EXPECT_EQ (state (*a).targetBpm, 120.0);
}

TEST (Tempo, MedianIgnoresASingleOutlier)
{
    auto a = std::make_unique<Analysis>();
    feedPeaks (*a, 36, 360 * 2);
    ASSERT_DOUBLE_EQ (state (*a).targetBpm, 100.0);

    // One estimate from a 150 bpm ring enters the bpm history but is outnumbered by the earlier
    // 100 bpm entries.
    fillRing (*a, 24); // 150 bpm
    a->btEstimate();
    const auto& history = state (*a).bpmHistory;
    EXPECT_NE (std::find (std::begin (history), std::end (history), 150.0), std::end (history));
    EXPECT_DOUBLE_EQ (state (*a).targetBpm, 100.0);

    // Three of five make a new median.
    a->btEstimate();
    a->btEstimate();
    EXPECT_DOUBLE_EQ (state (*a).targetBpm, 150.0);
}

TEST (Tempo, HostPriorPicksBetweenMetricalLevels)
{
    // Peaks every 20 entries fit 180 bpm and, at two per beat, 90 bpm. The
    // default prior of 120 prefers 90; a host tempo of 180 prefers 180.
    struct Case
    {
        bool fromHost;
        double prior;
        double bpm;
    };
    for (const auto& c : { Case { false, 120.0, 90.0 }, Case { true, 180.0, 180.0 } })
    {
        auto a = std::make_unique<Analysis>();
        // The prior is set before any input, so every estimate made during the 720 entries uses
        // it.
        state (*a).priorBpm = c.prior;
        state (*a).priorFromHost = c.fromHost;
        feedPeaks (*a, 20, 360 * 2);
        EXPECT_DOUBLE_EQ (state (*a).targetBpm, c.bpm) << c.prior;
    }
}

TEST (Tempo, CombLimits)
{
    auto a = std::make_unique<Analysis>();
    fillRing (*a, 30);
    a->btEstimate();
    // The ring's own period, 30, scores above zero and above the nearby 33, while 217 scores
    // exactly 0.
    EXPECT_EQ (a->btComb (217.0), 0.0);
    EXPECT_GT (a->btComb (30.0), a->btComb (33.0));
    EXPECT_GT (a->btComb (30.0), 0.0);
}

TEST (Tempo, BeatStaysInRangeAndNeverRunsBackwards)
{
    auto a = std::make_unique<Analysis>();
    // Starts just below the wrap at 16 with a large negative phase error, so the correction has to
    // be worked off without the beat position moving backwards.
    state (*a).trackerBeat = 15.99;
    state (*a).phaseError = -0.45;

    for (int i = 0; i < 400; ++i)
    {
        const double before = state (*a).trackerBeat;
        // Steps of 8 to 14 ms with zero onset. A step that crosses 16 wraps, so 16 is added back
        // before checking that it is not negative.
        a->btAdvance (0.008 + 0.001 * (i % 7), 0.0);
        double step = state (*a).trackerBeat - before;
        if (step < 0.0)
            step += 16.0;
        EXPECT_GE (step, 0.0) << i;
        EXPECT_GE (state (*a).trackerBeat, 0.0);
        EXPECT_LT (state (*a).trackerBeat, 16.0);
    }
    EXPECT_NEAR (state (*a).phaseError, 0.0, 1e-4);

    // Long steps write at most 16 entries; the rest waits in the entry clock.
    auto b = std::make_unique<Analysis>();
    // 0.3 s is 18 entries' worth; 16 are written, and 0.3 - 16/60 ≈ 0.0333 s, two entries, stays
    // in the clock.
    b->btAdvance (0.3, 1.0);
    EXPECT_EQ (state (*b).entryCount, 16);
    EXPECT_NEAR (state (*b).entryClock, 0.3 - 16.0 / 60.0, 1e-9);
    // The onset goes to the first entry written, and entry 1 holds 0.
    EXPECT_EQ (state (*b).onsetRing[0], 1.0);
    EXPECT_EQ (state (*b).onsetRing[1], 0.0);
    EXPECT_EQ (state (*b).onsetPeak, 0.0);
}

TEST (Tempo, BeatSourceCases)
{
    struct Case
    {
        const char* name;
        int source;
        bool playing, hasBpm, hasPpq, hasBarStart;
        double bpm, ppq, barStart;
        int tsNum, tsDen;
        float expectBpm, expectBeat, expectBar;
        int expectNum, expectDen;
        double expectPrior;
    };

    // In the first case a 7/8 bar is 7 * 4 / 8 = 3.5 quarter notes, so ppq 10.25 with the bar
    // starting at 8.5 gives beat phase 0.25 and bar phase (10.25 - 8.5) / 3.5 = 0.5. In pre-roll,
    // -0.75 lies 0.25 past beat -1 and 3.25 quarter notes past the bar start at -4.
    const Case cases[] = {
        { "7/8 with a bar start", 0, true, true, true, true, 90.0, 10.25, 8.5, 7, 8, 90.0f, 0.25f, 0.5f, 7, 8, 90.0 },
        { "no bar start: bars from 0", 0, true, true, true, false, 90.0, 10.25, 0.0, 7, 8, 90.0f, 0.25f,
          (float) (10.25 / 3.5 - 2.0), 7, 8, 90.0 },
        { "tempo 500 shown, prior clamped", 0, true, true, true, true, 500.0, 4.5, 4.0, 4, 4, 500.0f, 0.5f, 0.125f, 4, 4, 300.0 },
        { "pre-roll", 0, true, true, true, true, 120.0, -0.75, -4.0, 4, 4, 120.0f, 0.25f, (float) (3.25 / 4.0), 4, 4, 120.0 },
        { "hybrid playing", 2, true, true, true, true, 128.0, 2.5, 0.0, 3, 4, 128.0f, 0.5f, (float) (2.5 / 3.0), 3, 4, 128.0 },
        { "hybrid without tempo: tracker", 2, true, false, true, true, 128.0, 2.5, 0.0, 3, 4, 120.0f, -1.0f, -1.0f, 4, 4, 120.0 },
        { "auto while playing: tracker", 1, true, true, true, true, 128.0, 2.5, 0.0, 3, 4, 120.0f, -1.0f, -1.0f, 4, 4, 128.0 },
        { "host without tempo or position: 120", 0, false, false, false, false, 0.0, 0.0, 0.0, 4, 4, 120.0f, -2.0f, -2.0f, 4, 4, 120.0 },
        { "host tsNum 0 counts as 4", 0, true, true, true, false, 100.0, 1.5, 0.0, 0, 0, 100.0f, 0.5f, 0.375f, 4, 4, 100.0 },
    };

    for (const auto& c : cases)
    {
        auto a = std::make_unique<Analysis>();
        prismel::HostFacts host;
        host.beatSource = c.source;
        host.playing = c.playing;
        host.hasBpm = c.hasBpm;
        host.hasPpq = c.hasPpq;
        host.hasBarStart = c.hasBarStart;
        host.bpm = c.bpm;
        host.ppq = c.ppq;
        host.barStartPpq = c.barStart;
        host.tsNum = c.tsNum;
        host.tsDen = c.tsDen;

        const auto& f = a->analyse (0.01, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f);
        EXPECT_FLOAT_EQ (f.bpm, c.expectBpm) << c.name;
        EXPECT_EQ (f.tsNum, c.expectNum) << c.name;
        EXPECT_EQ (f.tsDen, c.expectDen) << c.name;
        EXPECT_DOUBLE_EQ (state (*a).priorBpm, c.expectPrior) << c.name;
        // Whatever the source, both phases must stay in [0, 1).
        EXPECT_GE (f.beatPhase, 0.0f) << c.name;
        EXPECT_LT (f.beatPhase, 1.0f) << c.name;
        EXPECT_GE (f.barPhase, 0.0f) << c.name;
        EXPECT_LT (f.barPhase, 1.0f) << c.name;

        if (c.expectBeat >= 0.0f)
        {
            EXPECT_NEAR (f.beatPhase, c.expectBeat, 1e-6) << c.name;
            EXPECT_NEAR (f.barPhase, c.expectBar, 1e-6) << c.name;
        }
        else if (c.expectBeat > -1.5f) // -1: the tracker drives the phases
        {
            EXPECT_FLOAT_EQ (f.beatPhase, (float) (state (*a).trackerBeat - std::floor (state (*a).trackerBeat))) << c.name;
            EXPECT_FLOAT_EQ (f.barPhase, (float) (state (*a).trackerBeat * 0.25)) << c.name;
        }
        else // -2: free running at the host tempo (120 here)
        {
            EXPECT_NEAR (state (*a).freeBeatPos, 120.0 * 0.01 / 60.0, 1e-12) << c.name;
            EXPECT_FLOAT_EQ (f.beatPhase, (float) state (*a).freeBeatPos) << c.name;
        }
    }

    // A phase just below a whole beat never reads as 1.
    auto a = std::make_unique<Analysis>();
    prismel::HostFacts host;
    host.beatSource = 0;
    host.playing = host.hasBpm = host.hasPpq = true;
    // The fraction 1 - 1e-12 would round to 1.0f when converted to float, yet the reported phase
    // still has to stay below 1.
    host.ppq = 3.0 - 1e-12;
    EXPECT_LT (a->analyse (0.01, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f).beatPhase, 1.0f);

    // An infinite host tempo does not leave the free count unusable.
    host.playing = false;
    host.bpm = HUGE_VAL;
    a->analyse (0.01, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f);
    host.bpm = 120.0;
    a->analyse (0.01, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_TRUE (std::isfinite (state (*a).freeBeatPos));
    // 0.02 is exactly one 0.01 s block at 120 bpm (120 * 0.01 / 60), so nothing the infinite tempo
    // produced is left in the count.
    EXPECT_NEAR (state (*a).freeBeatPos, 0.02, 1e-9);
}
