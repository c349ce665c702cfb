/*
 * These tests check the tables and small helpers behind Analysis, reading and seeding its private
 * fields through AnalysisProbe. Most tests build an analysis at a chosen rate with makeAnalysis,
 * change fields through state(), then call setSampleRate, reset, pushSamples or analyse and check
 * which fields moved. The free helpers (slideWindow, filteredAt, findTrigger, designLowpass,
 * SlidingMean, kWeightingGain) are called directly, and findTrigger is also compared with a
 * reference scan written here. Fixed expected values are for 48 kHz unless a case gives its own
 * rate.
 */
#include "support/AnalysisProbe.h"
#include "analysis/FrameJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>

using prismel::Analysis;

namespace
{
// The analysis's private state, through the tests' one way in.
prismel::AnalysisProbe state (Analysis& a) { return prismel::AnalysisProbe (a); }
// The analysis is large (tens of kB); keep it off the test's stack.
std::unique_ptr<Analysis> makeAnalysis (double rate = 48000.0)
{
    auto a = std::make_unique<Analysis>();
    // The tables read by the tests below are the ones setSampleRate builds, so the rate is set
    // before the pointer is handed out.
    a->setSampleRate (rate);
    return a;
}

} // namespace

TEST (AnalysisTables, ConstructionAt48k)
{
    auto a = makeAnalysis();
    EXPECT_EQ (state (*a).sampleRate, 48000.0);
    EXPECT_NEAR (state (*a).windowGain, 5.33594, 1e-5);
    EXPECT_NEAR (state (*a).bandLog2Centre[0], 4.3408, 1e-4);
    EXPECT_NEAR (state (*a).bandLog2Centre[255], 13.9469, 1e-4);

    // At 48 kHz each of the lowest 32 bands maps to the same bin range, 1 to 2, because these
    // bands are narrower than one bin. Band 32 is the first to reach past bin 2.
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ (state (*a).bandBins[i][0], 1) << i;
        EXPECT_EQ (state (*a).bandBins[i][1], 2) << i;
    }
    EXPECT_NE (state (*a).bandBins[32][1], 2);

    // Bin 0, the DC bin, carries no weight in any band sum.
    EXPECT_EQ (state (*a).binWeight[0], 0.0f);
    // With b1 zero and b2 equal to minus b0, the numerator is b0 (1 - z^-2), which has zeros at DC
    // and at half the rate. That is the shape of a band-pass biquad.
    EXPECT_NEAR (state (*a).bandPass.b0, 0.0050647, 1e-7);
    EXPECT_EQ (state (*a).bandPass.b1, 0.0f);
    EXPECT_NEAR (state (*a).bandPass.b2, -0.0050647, 1e-7);
    EXPECT_NEAR (state (*a).bandPass.a1, -1.9897871, 1e-7);
    EXPECT_NEAR (state (*a).bandPass.a2, 0.9898706, 1e-7);
}

// Pass 0 uses a freshly constructed analysis and pass 1 calls resetTempo first. Neither pass calls
// setSampleRate. The 200 frames must match as JSON text, so every serialised field is compared at
// once, both in the 50 silent ticks and in the tone that follows.
TEST (AnalysisTables, FreshAnalysisStepsAsAfterAReset)
{
    // A fresh analysis takes samples and steps at once, and its frames are
    // those of one that was reset, a tone's included.
    const prismel::HostFacts host;
    // 384 samples are 8 ms at 48 kHz, which matches the 0.008 s step passed to analyse.
    std::vector<float> tone (384);
    std::vector<juce::String> texts[2];

    for (int pass = 0; pass < 2; ++pass)
    {
        auto a = std::make_unique<Analysis>();
        if (pass == 1)
            a->resetTempo();

        for (int tick = 0; tick < 200; ++tick)
        {
            for (size_t j = 0; j < tone.size(); ++j)
                tone[j] = tick < 50 ? 0.0f : 0.3f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) (384 * tick + (int) j) / 48000.0);
            a->pushSamples (tone.data(), tone.data(), tone.data(), 384);
            texts[pass].push_back (prismel::frameToJSON (a->analyse (0.008, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f), -1, 0, 0, false));
        }
    }

    ASSERT_EQ (texts[0].size(), texts[1].size());
    for (size_t i = 0; i < texts[0].size(); ++i)
        ASSERT_EQ (texts[0][i], texts[1][i]) << i;

    // Before the tone: silence at 120 bpm with the idle value falling from 1.
    const auto first = juce::JSON::parse (texts[0].front());
    // The first frame comes from a silent tick, so the tempo is still at its starting value.
    EXPECT_DOUBLE_EQ ((double) first["bpm"], 120.0);
    EXPECT_GT ((double) first["idle"], 0.9);
    EXPECT_LT ((double) first["idle"], 1.0);
}

TEST (AnalysisTables, BandBinsAndFluxBandsPerRate)
{
    struct Case
    {
        double rate;
        // last holds band 255's bin range, and flux holds the low and high bins of each of the
        // three flux bands.
        int last[2];
        int flux[3][2];
    };
    const Case cases[] = {
        { 44100.0, { 723, 744 }, { { 1, 4 }, { 3, 47 }, { 46, 372 } } },
        { 48000.0, { 665, 683 }, { { 1, 3 }, { 2, 43 }, { 42, 342 } } },
        { 96000.0, { 332, 342 }, { { 1, 2 }, { 2, 22 }, { 21, 171 } } },
    };

    for (const auto& c : cases)
    {
        auto a = makeAnalysis (c.rate);
        EXPECT_EQ (state (*a).bandBins[255][0], c.last[0]) << c.rate;
        EXPECT_EQ (state (*a).bandBins[255][1], c.last[1]) << c.rate;

        for (int b = 0; b < 3; ++b)
        {
            EXPECT_EQ (state (*a).fluxBandLo[b], c.flux[b][0]) << c.rate << " band " << b;
            EXPECT_EQ (state (*a).fluxBandHi[b], c.flux[b][1]) << c.rate << " band " << b;
        }

        // Every band keeps at least one bin, in range, rising with the band.
        for (int i = 0; i < 256; ++i)
        {
            // Bins stay within 1 to 1024, each band's range is non-empty, and band starts never
            // decrease. Neighbouring bands may share a start, as the lowest 32 do.
            EXPECT_GE (state (*a).bandBins[i][0], 1);
            EXPECT_LE (state (*a).bandBins[i][1], 1024);
            EXPECT_LT (state (*a).bandBins[i][0], state (*a).bandBins[i][1]);
            if (i > 0)
            {
                EXPECT_GE (state (*a).bandBins[i][0], state (*a).bandBins[i - 1][0]);
            }
        }
    }

    // At a low rate the top bands lie above half the rate: clamped, unweighted.
    auto low = makeAnalysis (8000.0);
    // At 8 kHz the top band lies above half the rate, so its range is clamped to the last bin pair
    // and its weight is zero.
    EXPECT_EQ (state (*low).bandBins[255][0], 1023);
    EXPECT_EQ (state (*low).bandBins[255][1], 1024);
    EXPECT_EQ (state (*low).bandWeight[255], 0.0f);
}

TEST (AnalysisTables, KWeightingGain)
{
    struct Case
    {
        double f;
        double gain;
        double tolerance;
    };
    const Case cases[] = {
        { 20.0, 0.2158, 1e-4 },
        { 38.13547087602444, 0.5003, 1e-4 },
        { 100.0, 0.8733, 1e-4 },
        { 1000.0, 1.0517, 1e-4 },
        { 1681.974450955533, 1.2583, 1e-4 },
        { 16000.0, 1.585, 0.01 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (prismel::kWeightingGain (c.f, 48000.0), c.gain, c.tolerance) << c.f;

    // The gain is zero at zero or negative frequencies and at or above half the rate. At 48 kHz
    // that means 24000 Hz and higher.
    for (double f : { 0.0, -100.0, 24000.0, 30000.0 })
        EXPECT_EQ (prismel::kWeightingGain (f, 48000.0), 0.0) << f;

    // The loudness weighs tones of one level by this response: against 1 kHz,
    // 100 Hz reads 20 log10 (0.8733 / 1.0517) = -1.6 dB and 8 kHz higher.
    const auto loudnessOf = [] (double hz, double rate) {
        auto a = makeAnalysis (rate);
        const prismel::HostFacts host;
        const int block = (int) std::lround (rate * 0.008);
        std::vector<float> tone ((size_t) block);
        float loud = 0.0f;
        // 100 ticks of 8 ms each give 0.8 s of tone before the last loudness is read.
        for (int tick = 0; tick < 100; ++tick)
        {
            for (int j = 0; j < block; ++j)
                tone[(size_t) j] = 0.1f * (float) std::sin (2.0 * M_PI * hz * (double) (block * tick + j) / rate);
            a->pushSamples (tone.data(), tone.data(), tone.data(), block);
            loud = a->analyse (block / rate, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f).loud;
        }
        // This maps loud to decibels with loud 1 at 0 dB and each unit of loud covering 60 dB. For
        // example, loud 0.5 reads -30 dB.
        return loud * 60.0 - 60.0;
    };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const double reference = loudnessOf (1000.0, rate);
        for (double hz : { 100.0, 8000.0 })
        {
            // Tones of one amplitude should differ in loudness by the ratio of their weighting
            // gains, taken in decibels, to within 0.25 dB.
            const double expected = 20.0 * std::log10 (prismel::kWeightingGain (hz, rate) / prismel::kWeightingGain (1000.0, rate));
            EXPECT_NEAR (loudnessOf (hz, rate) - reference, expected, 0.25) << hz << " Hz at " << rate;
        }
        EXPECT_NEAR (loudnessOf (100.0, rate) - reference, -1.6, 0.25) << rate;
    }

    // A plain gain stage has its own magnitude at every frequency.
    EXPECT_DOUBLE_EQ (prismel::biquadMagnitude (0.5, 0.0, 0.0, 0.0, 0.0, 1.0), 0.5);
}

TEST (AnalysisTables, LowpassKernels)
{
    auto a = makeAnalysis();
    const double mono[] = { 0, 0, 0.028256, 0.113553, 0.221928, 0.272524, 0.221928, 0.113553, 0.028256, 0, 0 };
    const double stereo[] = { 0, 0, 0.244236, 0.511527, 0.244236, 0, 0 };

    // Both kernels have zero end taps and a symmetric bell in the middle: 7 non-zero taps out of
    // 11 for mono and 3 out of 7 for stereo.
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR (state (*a).kernelMono[i], mono[i], 1e-6) << i;
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR (state (*a).kernelStereo[i], stereo[i], 1e-6) << i;

    for (int n : { 5, 7, 11, 31 })
    {
        float taps[31] {};
        prismel::designLowpass (taps, n, 0.2);
        // Every designed kernel sums to 1, which is unity gain at DC, and is symmetric, which
        // gives linear phase. This holds for each tap count tried.
        EXPECT_NEAR (std::accumulate (taps, taps + n, 0.0), 1.0, 1e-6) << n;
        for (int i = 0; i < n; ++i)
            EXPECT_FLOAT_EQ (taps[i], taps[n - 1 - i]) << n << " " << i;
    }
}

TEST (AnalysisTables, SetSampleRateIgnoresSameAndInvalidRates)
{
    auto a = makeAnalysis();
    // These values act as markers. If any of the ignored rates changed the state, one of the
    // markers would be cleared.
    state (*a).trackerBpm = 97.0;
    state (*a).autoGain = 3.0f;
    state (*a).bpmHistoryFilled = 1;
    state (*a).monoHistory[5] = 0.25f;

    // The current rate, zero, a negative rate, NaN and infinity are all ignored and leave every
    // field unchanged.
    for (double rate : { 48000.0, 0.0, -44100.0, std::nan (""), HUGE_VAL })
    {
        a->setSampleRate (rate);
        EXPECT_EQ (state (*a).sampleRate, 48000.0) << rate;
        EXPECT_EQ (state (*a).trackerBpm, 97.0) << rate;
        EXPECT_EQ (state (*a).autoGain, 3.0f) << rate;
        EXPECT_EQ (state (*a).bpmHistoryFilled, 1) << rate;
        EXPECT_EQ (state (*a).monoHistory[5], 0.25f) << rate;
    }

    // A new rate clears the tracker too.
    state (*a).trackerBeat = 3.5;
    state (*a).targetBpm = 90.0;
    // A valid new rate restores the tracker to 120 bpm and beat 0, sets the gain to 1 and empties
    // the tempo and sample histories.
    a->setSampleRate (44100.0);
    EXPECT_EQ (state (*a).trackerBpm, 120.0);
    EXPECT_EQ (state (*a).targetBpm, 120.0);
    EXPECT_EQ (state (*a).trackerBeat, 0.0);
    EXPECT_EQ (state (*a).autoGain, 1.0f);
    EXPECT_EQ (state (*a).bpmHistoryFilled, 0);
    EXPECT_EQ (state (*a).monoHistory[5], 0.0f);
}

TEST (AnalysisTables, ResetKeepsTrackerGainAndReferences)
{
    auto a = makeAnalysis();
    state (*a).trackerBpm = 131.0;
    state (*a).bpmHistory[2] = 131.0;
    state (*a).onsetRing[7] = 0.5;
    state (*a).autoGain = 4.0f;
    state (*a).rmsRef = 0.2f;
    state (*a).kickRef = 0.3f;
    state (*a).smoothMag[10] = 0.1f;
    state (*a).monoHistory[100] = 0.5f;
    state (*a).bandEnv[1] = 0.4f;
    state (*a).active = true;
    state (*a).frame.bpm = 131.0f;
    state (*a).frame.rows[1][3] = 200;

    // reset keeps learned state: tempo, tempo history, onset ring, automatic gain, references and
    // smoothed magnitudes. It clears sample histories, band envelopes, the active gate and the
    // frame, which returns to 120 bpm with idle at 1.
    a->reset();

    EXPECT_EQ (state (*a).trackerBpm, 131.0);
    EXPECT_EQ (state (*a).bpmHistory[2], 131.0);
    EXPECT_EQ (state (*a).onsetRing[7], 0.5);
    EXPECT_EQ (state (*a).autoGain, 4.0f);
    EXPECT_EQ (state (*a).rmsRef, 0.2f);
    EXPECT_EQ (state (*a).kickRef, 0.3f);
    EXPECT_EQ (state (*a).smoothMag[10], 0.1f);

    EXPECT_EQ (state (*a).monoHistory[100], 0.0f);
    EXPECT_EQ (state (*a).bandEnv[1], 0.0f);
    EXPECT_FALSE (state (*a).active);
    EXPECT_EQ (state (*a).frame.bpm, 120.0f);
    EXPECT_EQ (state (*a).frame.rows[1][3], 0);
    EXPECT_EQ (state (*a).frame.idle, 1.0f);
}

TEST (AnalysisTables, PushSamplesSlidesHistories)
{
    auto a = makeAnalysis();
    std::vector<float> mono (5000), left (5000), right (5000);
    for (int i = 0; i < 5000; ++i)
    {
        mono[(size_t) i] = (float) i;
        left[(size_t) i] = (float) -i;
        right[(size_t) i] = (float) (i * 2);
    }

    // Only the newest 2048 samples are kept. For example, history[0] holds input 5000 - 2048 =
    // 2952, and newSamples stops at 2048 rather than counting all 5000.
    a->pushSamples (mono.data(), left.data(), right.data(), 5000);
    EXPECT_EQ (state (*a).newSamples, 2048);
    for (int i : { 0, 1000, 2047 })
    {
        EXPECT_EQ (state (*a).monoHistory[(size_t) i], (float) (5000 - 2048 + i));
        EXPECT_EQ (state (*a).leftHistory[(size_t) i], (float) -(5000 - 2048 + i));
        EXPECT_EQ (state (*a).rightHistory[(size_t) i], (float) ((5000 - 2048 + i) * 2));
    }

    a->reset();
    // Two pushes of 100 append in order. The 200 samples end at 2047, so they start at 1848, and
    // 1847 keeps the zero left by reset.
    a->pushSamples (mono.data(), left.data(), right.data(), 100);
    a->pushSamples (mono.data() + 100, left.data() + 100, right.data() + 100, 100);
    EXPECT_EQ (state (*a).newSamples, 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ (state (*a).monoHistory[(size_t) (1848 + i)], (float) i);
    EXPECT_EQ (state (*a).monoHistory[1847], 0.0f);

    // A zero-length push changes neither the histories nor the count.
    a->pushSamples (mono.data(), left.data(), right.data(), 0);
    EXPECT_EQ (state (*a).newSamples, 200);
}

TEST (AnalysisTables, SlideWindow)
{
    std::vector<float> h (2048);
    std::iota (h.begin(), h.end(), 0.0f);
    const float src[3] = { -1.0f, -2.0f, -3.0f };

    // slideWindow shifts the history left by the count and writes the new samples at the end. Here
    // old 0 to 2 drop out, so h[0] becomes 3.
    prismel::slideWindow (h, src, 3);
    EXPECT_EQ (h[0], 3.0f);
    EXPECT_EQ (h[2044], 2047.0f);
    EXPECT_EQ (h[2045], -1.0f);
    EXPECT_EQ (h[2047], -3.0f);

    std::vector<float> big (3000);
    std::iota (big.begin(), big.end(), 0.0f);
    // A push longer than the history keeps only its last 2048 values: h[0] is 3000 - 2048 = 952.
    prismel::slideWindow (h, big.data(), 3000);
    EXPECT_EQ (h[0], 952.0f);
    EXPECT_EQ (h[2047], 2999.0f);

    prismel::slideWindow (h, big.data(), 2048);
    EXPECT_EQ (h[0], 0.0f);
    EXPECT_EQ (h[2047], 2047.0f);
}

TEST (AnalysisTables, BandPassBlocksDcAndPassesSeventyHertz)
{
    auto a = makeAnalysis();
    std::vector<float> dc (48000, 0.5f);
    a->pushSamples (dc.data(), dc.data(), dc.data(), 48000);
    // A constant 0.5 held for one second has decayed below 1e-4 at the band-pass output.
    EXPECT_LT (std::abs (state (*a).bandPassHistory[2047]), 1e-4f);

    a->reset();
    std::vector<float> tone (48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) std::sin (2.0 * M_PI * 70.0 * (double) i / 48000.0);
    a->pushSamples (tone.data(), tone.data(), tone.data(), 48000);

    float peak = 0.0f;
    for (float v : state (*a).bandPassHistory)
        peak = std::max (peak, std::abs (v));
    // The 70 Hz sine comes through the band-pass with a peak within 0.005 of its input amplitude
    // of 1.
    EXPECT_NEAR (peak, 1.0f, 0.005f);
}

TEST (AnalysisTables, FilteredAtAndFindTrigger)
{
    std::vector<float> h (2048, 0.0f);
    const float taps[3] = { 0.25f, 0.5f, 0.25f };
    h[0] = 4.0f;
    h[2047] = 8.0f;

    // Indices outside the history repeat its first or last sample.
    EXPECT_FLOAT_EQ (prismel::filteredAt (h, 0, taps, 3), 0.25f * 4 + 0.5f * 4);
    EXPECT_FLOAT_EQ (prismel::filteredAt (h, 2047, taps, 3), 0.5f * 8 + 0.25f * 8);
    // At 2100 every tap reads h[2047], and the taps sum to 1, so the result is 8. With zero taps
    // the result is 0.
    EXPECT_FLOAT_EQ (prismel::filteredAt (h, 2100, taps, 3), 8.0f);
    EXPECT_EQ (prismel::filteredAt (h, 10, taps, 0), 0.0f);

    // No rise in the range gives the range end; several rises the latest.
    const float one[1] = { 1.0f };
    // With one tap of 1, a value below -0.1 arms the trigger and a later value at or above 0.1
    // fires it. With no such pair, the range end is returned.
    EXPECT_EQ (prismel::findTrigger (h, 512, 1024, 0.1f, one, 1), 1024);
    for (int i : { 600, 700, 800 })
    {
        h[(size_t) i - 1] = -1.0f;
        h[(size_t) i] = 1.0f;
    }
    EXPECT_EQ (prismel::findTrigger (h, 512, 1024, 0.1f, one, 1), 800);
    // Ending the range at 750 leaves out the rise at 800, so the latest rise left is at 700.
    EXPECT_EQ (prismel::findTrigger (h, 512, 750, 0.1f, one, 1), 700);
    // A rise that does not reach the threshold does not count.
    EXPECT_EQ (prismel::findTrigger (h, 512, 1024, 1.5f, one, 1), 1024);
}

TEST (AnalysisTables, FindTriggerAgreesWithAScanOfFilteredValues)
{
    // The rise a forward scan of filteredAt finds: armed below -threshold,
    // fired at or above threshold.
    const auto scan = [] (const std::vector<float>& h, int start, int end, float threshold, const float* taps,
                          int count) {
        // The range is clamped to indices 1 to 2047, and the result defaults to the clamped end.
        // So a range with start after end, such as 900 to 800, returns 800, and 2000 to 2100
        // returns at most 2047.
        const int first = std::max (start, 1), last = std::min (end, 2047);
        int result = last;
        bool armed = false;
        for (int i = first; i <= last; ++i)
        {
            const float v = prismel::filteredAt (h, i, taps, count);
            if (v < -threshold)
                armed = true;
            else if (armed && v >= threshold)
            {
                armed = false;
                result = i;
            }
        }
        return result;
    };

    float mono[prismel::kMonoTaps], stereo[prismel::kStereoTaps];
    // These cutoffs are for the scan comparison only. They are not the kernels the analysis builds
    // at 48 kHz, which ConstructionAt48k's neighbour test reads.
    prismel::designLowpass (mono, prismel::kMonoTaps, 0.125);
    prismel::designLowpass (stereo, prismel::kStereoTaps, 0.25);
    const float one[1] = { 1.0f };

    struct Case
    {
        int start, end;
        float threshold;
        const float* taps;
        int count;
    };
    const Case cases[] = {
        { 512, 1024, 0.1f, mono, prismel::kMonoTaps },
        { 1280, 1536, 0.1f, stereo, prismel::kStereoTaps },
        { 0, 2047, 0.05f, mono, prismel::kMonoTaps },
        { 3, 40, 0.0f, stereo, prismel::kStereoTaps },
        { 2000, 2100, 0.2f, mono, prismel::kMonoTaps },
        { 700, 701, 0.1f, one, 1 },
        { 100, 1900, 0.6f, stereo, prismel::kStereoTaps },
        { 900, 800, 0.1f, mono, prismel::kMonoTaps },
        { 511, 1031, -0.05f, mono, prismel::kMonoTaps },
        { 1, 2047, 0.3f, one, 1 },
    };

    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> h (2048);

    for (int signal = 0; signal < 40; ++signal)
    {
        // Slow and fast sines of random levels over noise, some of them silent.
        const float slow = signal % 5 == 0 ? 0.0f : noise (rng), fast = noise (rng) * 0.3f, bed = 0.05f * (signal % 3);
        for (int i = 0; i < 2048; ++i)
            h[(size_t) i] = slow * std::sin ((float) i * 0.01f * (float) (1 + signal % 4))
                            + fast * std::sin ((float) i * 0.3f) + bed * noise (rng);

        for (const auto& c : cases)
            ASSERT_EQ (prismel::findTrigger (h, c.start, c.end, c.threshold, c.taps, c.count),
                       scan (h, c.start, c.end, c.threshold, c.taps, c.count))
                << "signal " << signal << ", " << c.start << " to " << c.end << " at " << c.threshold;
    }
}

TEST (AnalysisTables, SlidingMeanWindow)
{
    prismel::SlidingMean m;
    // push returns the mean after adding the entry. Here that is 2, then the mean of 2 and 4,
    // which is 3.
    EXPECT_DOUBLE_EQ (m.push (2.0, 0.125, 0.5), 2.0);
    EXPECT_DOUBLE_EQ (m.push (4.0, 0.125, 0.5), 3.0);
    EXPECT_EQ (m.count, 2);

    // Entries leave once the newer ones alone cover the window.
    for (int i = 0; i < 10; ++i)
        m.push (1.0, 0.125, 0.5);
    // After ten entries of 0.125 s in a 0.5 s window, 0.5 / 0.125 = 4 entries remain. Adding 5 to
    // three 1s gives (1 + 1 + 1 + 5) / 4 = 2.
    EXPECT_EQ (m.count, 4);
    EXPECT_DOUBLE_EQ (m.push (5.0, 0.125, 0.5), 2.0);

    // Never more than 160 entries.
    prismel::SlidingMean small;
    for (int i = 0; i < 500; ++i)
        small.push (1.0, 0.0001, 0.4);
    // 500 entries of 0.0001 s cover only 0.05 s of the 0.4 s window, yet the count still stops at
    // 160.
    EXPECT_EQ (small.count, 160);

    // Loud entries followed by zeros: exactly 0, never below.
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> loud (0.0, 1000.0);
    prismel::SlidingMean residue;
    for (int i = 0; i < 300; ++i)
        residue.push (loud (rng), 0.0083 + 0.001 * (i % 3), 0.4);
    double last = 1.0;
    for (int i = 0; i < 200; ++i)
        last = residue.push (0.0, 0.008, 0.4);
    // After the loud entries have left the window, the mean of the zeros must be exactly 0, and
    // the running sum must not drift below zero.
    EXPECT_EQ (last, 0.0);
    EXPECT_GE (residue.weightedSum, 0.0);
}

TEST (AnalysisTables, StepTimeSilenceAndTheFirstSteps)
{
    auto a = makeAnalysis();
    const prismel::HostFacts host;
    const auto step = [&] (double dt) { return a->analyse (dt, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f); };

    // The step time is clamped to 0.0001..0.25 s.
    struct Case
    {
        double dt;
        double stepTime;
    };
    for (const auto& c : { Case { 0.0, 0.0001 }, Case { -1.0, 0.0001 }, Case { 1.0, 0.25 }, Case { 0.008, 0.008 },
                           Case { std::nan (""), 0.0001 } })
    {
        // The clock advances by the clamped step, so NaN and non-positive steps count as 0.0001 s
        // and long steps as 0.25 s.
        const double before = state (*a).clock;
        step (c.dt);
        EXPECT_NEAR (state (*a).clock - before, c.stepTime, 1e-12) << c.dt;
    }

    // Digital silence after a reset.
    a->reset();
    const auto& f = step (0.008);
    // The -0.691 is the offset of the BS.1770 loudness formula. A reading of -200.691 means the
    // power is 0 to within the 1e-20 guard.
    EXPECT_NEAR (10.0 * std::log10 (state (*a).loudnessPower + 1e-20) - 0.691, -200.691, 1e-9);
    EXPECT_FALSE (state (*a).active);
    EXPECT_EQ (f.loud, 0.0f);
    for (int k = 0; k < 256; ++k)
    {
        // In silence the spectrum row is all 0 and rows 1 to 3 all rest at 128.
        EXPECT_EQ (f.rows[0][k], 0);
        EXPECT_EQ (f.rows[1][k], 128);
        EXPECT_EQ (f.rows[2][k], 128);
        EXPECT_EQ (f.rows[3][k], 128);
    }

    // Idle falls toward 0 for the first 1.2 s, then rises back toward 1.
    float lowest = 1.0f;
    // 140 steps of 8 ms cover 1.12 s, during which idle must dip below 0.05. The 400 steps that
    // follow add 3.2 s, after which idle must be back above 0.99.
    for (int i = 0; i < 140; ++i)
        lowest = std::min (lowest, step (0.008).idle);
    EXPECT_LT (lowest, 0.05f);
    for (int i = 0; i < 400; ++i)
        step (0.008);
    EXPECT_GT (state (*a).frame.idle, 0.99f);

    // A signal opens the gate at once, but nothing fires in the first three
    // steps while the automatic gain already moves.
    a->reset();
    std::vector<float> tone (384);
    for (int i = 0; i < 3; ++i)
    {
        for (size_t j = 0; j < tone.size(); ++j)
            tone[j] = 0.2f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) (384 * i + (int) j) / 48000.0);
        a->pushSamples (tone.data(), tone.data(), tone.data(), 384);
        step (0.008);
        // The gate opens on the first step that has signal. Kick, onset, punch and hit 2 must all
        // stay at 0 for three steps, while autoGain has already risen above 1.
        EXPECT_TRUE (state (*a).active) << i;
        EXPECT_EQ (state (*a).frame.kick, 0.0f) << i;
        EXPECT_EQ (state (*a).frame.onset, 0.0f) << i;
        EXPECT_EQ (state (*a).frame.punch, 0.0f) << i;
        EXPECT_EQ (state (*a).frame.hits[2], 0.0f) << i;
    }
    EXPECT_GT (state (*a).autoGain, 1.0f);
}
