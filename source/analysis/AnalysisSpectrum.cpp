// The stages of a step that measure level: the spectrum, the gate, the
// spectrum row, the automatic gain and timbre, and the level envelopes.
#include "Analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>
#endif

namespace prismel
{

namespace
{
// Display scale of a bin: -90 dB and below give 0, -6 dB and above 255.
constexpr float kFloorDb = 90.0f;
constexpr float kRangeDb = 84.0f;

// Gate thresholds in LUFS.
constexpr double kGateOpen = -52.0;
constexpr double kGateClose = -60.0;

// Steps after a reset before anything may fire, and where the count stops.
constexpr int kQuietSteps = 3;
constexpr int kStepCountCap = 1000;

// Range of each logarithmic band by its centre: 0 bass (< 160 Hz), 1 mid, 2 high (>= 2 kHz).
struct BandRanges
{
    int range[kBands];

    explicit BandRanges (const float* log2Centre)
    {
        for (int b = 0; b < kBands; ++b)
        {
            const float f = std::exp2 (log2Centre[b]);
            range[b] = f < 160.0f ? 0 : (f < 2000.0f ? 1 : 2);
        }
    }
};

// A band level is a whole number of 255ths, so level / 255 and
// ln (level + 0.0001) take one of 256 values each; the same float
// expressions, evaluated once.
struct LevelTables
{
    float fraction[256];
    float log[256];

    LevelTables()
    {
        for (int i = 0; i < 256; ++i)
        {
            fraction[i] = static_cast<float> (i) / 255.0f;
            log[i] = std::log (fraction[i] + 0.0001f);
        }
    }
};

std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

float floatOf (std::uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// The display level of x = m + 1e-12: (20 log10 x + 90) * 255 / 84, limited to
// 0..255 and truncated, in the order of operations the levels have always had.
int levelOfSum (float x)
{
    const float l = std::log10 (x);
#if JUCE_USE_SSE_INTRINSICS
    __m128 level = _mm_set_ss (l);
    level = _mm_add_ss (_mm_mul_ss (_mm_set_ss (20.0f), level), _mm_set_ss (kFloorDb));
    level = _mm_div_ss (_mm_mul_ss (level, _mm_set_ss (255.0f)), _mm_set_ss (kRangeDb));
    level = _mm_min_ss (_mm_max_ss (level, _mm_setzero_ps()), _mm_set_ss (255.0f));
    return _mm_cvttss_si32 (level);
#else
    const float level = (20.0f * l + kFloorDb) * 255.0f / kRangeDb;
    return static_cast<int> (std::min (std::max (level, 0.0f), 255.0f));
#endif
}

// Where each display level starts: start[L] is the smallest x that shows at
// level L or above. The level only grows with x, so the level of a band is
// found from its largest magnitude with no logarithm at all: the top bits of
// x pick a bucket narrower than a level, which holds at most one start.
struct LevelStarts
{
    // Buckets of 1/128 octave from 2^-16 up to 1; every start lies between.
    static constexpr int kBucketShift = 16;
    static constexpr std::uint32_t kFirstBucket = 0x37800000u >> kBucketShift; // 2^-16
    static constexpr std::uint32_t kLastBucket = 0x3f800000u >> kBucketShift;  // 1

    float start[257];
    std::uint8_t bucketLevel[kLastBucket - kFirstBucket + 1];

    LevelStarts()
    {
        start[0] = 0.0f;
        start[256] = std::numeric_limits<float>::infinity();
        // Positive floats sort as their bit patterns.
        std::uint32_t below = bitsOf (1e-12f);   // level 0
        const std::uint32_t top = bitsOf (1.0f); // level 255

        for (int level = 1; level < 256; ++level)
        {
            std::uint32_t lo = below, hi = top; // levelOfSum (lo) < level <= levelOfSum (hi)
            while (hi - lo > 1)
            {
                const std::uint32_t mid = lo + (hi - lo) / 2;
                (levelOfSum (floatOf (mid)) >= level ? hi : lo) = mid;
            }
            start[level] = floatOf (hi);
            below = lo;
        }

        for (std::uint32_t b = kFirstBucket; b <= kLastBucket; ++b)
        {
            const int level = levelOfSum (floatOf (b << kBucketShift));
            bucketLevel[b - kFirstBucket] = static_cast<std::uint8_t> (level);
            // A bucket that held two starts would need a second comparison.
            jassert (b == kLastBucket || levelOfSum (floatOf (((b + 1) << kBucketShift) - 1)) <= level + 1);
        }
    }

    int levelOf (float x) const noexcept
    {
        const std::uint32_t b = std::clamp (bitsOf (x) >> kBucketShift, kFirstBucket, kLastBucket);
        const int level = bucketLevel[b - kFirstBucket];
        return level + (x >= start[level + 1] ? 1 : 0);
    }
};

const LevelStarts& levelStarts()
{
    static const LevelStarts starts;
    return starts;
}

// m + 1e-12 and the level both only grow with m: the level of the largest
// magnitude is the largest level. The largest of a set does not depend on
// the order it is taken in.
int peakLevel (const LevelStarts& starts, const float* m, int n) noexcept
{
    float peak = 0.0f;
    int k = 0;
#if JUCE_USE_SSE_INTRINSICS
    if (n >= 4)
    {
        __m128 p = _mm_loadu_ps (m);
        for (k = 4; k + 4 <= n; k += 4)
            p = _mm_max_ps (p, _mm_loadu_ps (m + k));
        p = _mm_max_ps (p, _mm_movehl_ps (p, p));
        p = _mm_max_ss (p, _mm_shuffle_ps (p, p, 1));
        peak = _mm_cvtss_f32 (p);
    }
#endif
    for (; k < n; ++k)
        peak = std::max (peak, m[k]);
    return starts.levelOf (peak + 1e-12f);
}
} // namespace

int binDisplayLevel (float magnitude) noexcept { return levelOfSum (magnitude + 1e-12f); }

int peakDisplayLevel (const float* magnitudes, int n) noexcept
{
    return peakLevel (levelStarts(), magnitudes, n);
}

// What performFrequencyOnlyForwardTransform gives for bins 0..size/2, with
// the magnitude as sqrt (re^2 + im^2) in single precision: std::abs of a
// complex goes through hypotf, which cost a sixth of the whole step. The rest
// of data is left as the transform left it.
void magnitudesInPlace (const juce::dsp::FFT& transform, float* data, int size) noexcept
{
    transform.performRealOnlyForwardTransform (data, true);

    const int bins = size / 2 + 1;
    int k = 0;
#if JUCE_USE_SSE_INTRINSICS
    // Four bins from eight floats; what is written never lies ahead of what is
    // still to be read.
    for (; k + 4 <= bins; k += 4)
    {
        const __m128 a = _mm_loadu_ps (data + 2 * k), b = _mm_loadu_ps (data + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        _mm_storeu_ps (data + k, _mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im))));
    }
#endif
    for (; k < bins; ++k)
    {
        const float re = data[2 * k], im = data[2 * k + 1];
        data[k] = std::sqrt (re * re + im * im);
    }
}

Analysis::Step Analysis::beginStep (double dt) noexcept
{
    // A NaN step counts as the shortest.
    Step step;
    step.time = ! (dt >= 0.0001) ? 0.0001 : std::min (dt, 0.25);
    step.scale = static_cast<float> (step.time * 60.0);
    clock += step.time;
    return step;
}

void Analysis::computeSpectrum() noexcept
{
    for (int i = 0; i < kFftSize; ++i)
        fftWork[i] = monoHistory[(size_t) i] * window[i];
    magnitudesInPlace (fft, fftWork, kFftSize);

    for (int k = 0; k < kBins; ++k)
    {
        const float m = 0.5f * fftWork[k] / static_cast<float> (kFftSize) + 0.5f * smoothMag[(size_t) k];
        smoothMag[(size_t) k] = m;
        weightedMag[k] = m * binWeight[k];
    }
}

void Analysis::sumBins (Step& step) noexcept
{
    // Each sum is a chain of additions in bin order, every one waiting on the
    // one before; in one loop the chains run side by side instead of in turn.
    // Where a band ends, an exact 0 is added, which leaves its sum as it was.
    const int midLo = std::max (fluxBandLo[1], 1), midHi = std::min (fluxBandHi[1], kBinsSmall);
    const int highLo = std::max (fluxBandLo[2], 1), highHi = std::min (fluxBandHi[2], kBinsSmall);
    const auto within = [] (int k, int lo, int hi) { return k >= lo && k < hi ? 1.0f : 0.0f; };
    // The level statistics cover the newest samples, the span of the flux FFT.
    const float* mono = monoHistory.data() + (kFftSize - kFftSizeSmall);
    static_assert (kFftSizeSmall == kBins);

    double power = 0.0;
    float squares = 0.0f, peakAbs = 0.0f;
    float fluxAll = 0.0f, fluxMid = 0.0f, fluxHigh = 0.0f, rise = 0.0f, steady = 0.0f;

    const auto levels = [&] (int k) {
        const auto w = static_cast<double> (weightedMag[k]);
        power += w * w;
        const float x = mono[k];
        squares += x * x;
        peakAbs = std::max (peakAbs, std::abs (x));
    };

    levels (0);
    for (int k = 1; k < kBinsSmall; ++k)
    {
        levels (k);
        const float r = fluxRise[k];
        fluxAll += r;
        fluxMid += r * within (k, midLo, midHi);
        fluxHigh += r * within (k, highLo, highHi);
        rise += transientRise[k];
        steady += transientSteady[k];
    }
    for (int k = kBinsSmall; k < kBins; ++k)
        levels (k);

    step.power = power;
    step.rms = std::sqrt (squares / static_cast<float> (kFftSizeSmall));
    step.peakAbs = peakAbs;
    step.fluxAll = fluxAll / static_cast<float> (kBinsSmall - 1);
    step.fluxMid = fluxMid / static_cast<float> (std::max (1, fluxBandHi[1] - fluxBandLo[1]));
    step.fluxHigh = fluxHigh / static_cast<float> (std::max (1, fluxBandHi[2] - fluxBandLo[2]));
    step.transientRise = rise;
    step.transientSteady = steady;
}

void Analysis::updateGate (Step& step) noexcept
{
    const double mean = loudnessMean.push (step.power * windowGain, step.time, 0.4);
    loudnessPower = mean;
    const double loudness = 10.0 * std::log10 (mean + 1e-20) - 0.691;

    step.wasActive = active;
    if (active && loudness < kGateClose)
        active = false;
    else if (! active && loudness > kGateOpen)
        active = true;

    if (framesSinceReset < kStepCountCap)
        ++framesSinceReset;

    step.activeF = active ? 1.0f : 0.0f;
    step.gate = active && framesSinceReset > kQuietSteps ? 1.0f : 0.0f;
    // -60 LUFS and below show as 0, 0 LUFS as 1.
    frame.loud = static_cast<float> (std::clamp ((loudness + 60.0) / 60.0, 0.0, 1.0));
}

void Analysis::writeSpectrumRow (Step& step, float sensitivityGain) noexcept
{
    static const BandRanges bandRanges (bandLog2Centre);
    static const LevelTables levelTables;
    const auto& starts = levelStarts();
    const float fall = step.decay (0.78f);

    int level[kBands];
    float target[kBands], prev[kBands];
    for (int b = 0; b < kBands; ++b)
    {
        const int lo = bandBins[b][0], hi = bandBins[b][1];
        level[b] = peakLevel (starts, smoothMag.data() + lo, hi - lo);
        bandLevel[b] = levelTables.fraction[level[b]];
        prev[b] = levelTables.fraction[frame.rows[0][b]];
    }

    // The row: a band jumps up to its target and falls toward it.
    int b = 0;
#if JUCE_USE_SSE_INTRINSICS
    const __m128 gain = _mm_set1_ps (autoGain), sensitivity = _mm_set1_ps (sensitivityGain);
    const __m128 one = _mm_set1_ps (1.0f), keep = _mm_set1_ps (fall), take = _mm_set1_ps (1.0f - fall);
    const auto bands = [&] (int at) {
        // std::min (x, 1) and std::clamp (x, 0, 255) as min and max: the values are finite.
        const __m128 t = _mm_min_ps (_mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (bandLevel + at), gain), sensitivity), one);
        const __m128 p = _mm_loadu_ps (prev + at);
        const __m128 rises = _mm_cmpgt_ps (t, p);
        const __m128 falling = _mm_add_ps (_mm_mul_ps (take, t), _mm_mul_ps (keep, p));
        const __m128 y = _mm_or_ps (_mm_and_ps (rises, t), _mm_andnot_ps (rises, falling));
        _mm_storeu_ps (target + at, t);
        const __m128 bytes = _mm_min_ps (_mm_max_ps (_mm_mul_ps (y, _mm_set1_ps (255.0f)), _mm_setzero_ps()),
                                         _mm_set1_ps (255.0f));
        return _mm_cvttps_epi32 (bytes);
    };
    for (; b + 16 <= kBands; b += 16)
    {
        const __m128i low = _mm_packs_epi32 (bands (b), bands (b + 4));
        const __m128i high = _mm_packs_epi32 (bands (b + 8), bands (b + 12));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frame.rows[0] + b), _mm_packus_epi16 (low, high));
    }
#endif
    for (; b < kBands; ++b)
    {
        target[b] = std::min (bandLevel[b] * autoGain * sensitivityGain, 1.0f);
        const float y = target[b] > prev[b] ? target[b] : (1.0f - fall) * target[b] + fall * prev[b];
        frame.rows[0][b] = static_cast<std::uint8_t> (std::clamp (y * 255.0f, 0.0f, 255.0f));
    }

    // The sums in band order. A band outside a range adds an exact 0 to its
    // sum, which leaves it as it was.
    float levelSum = 0.0f, weightSum = 0.0f, weightedLevel = 0.0f, centroidSum = 0.0f, logSum = 0.0f;
    float rangeSum[3] {}, rangeCount[3] {};
    for (b = 0; b < kBands; ++b)
    {
        levelSum += bandLevel[b];
        weightSum += bandWeight[b];
        weightedLevel += bandLevel[b] * bandWeight[b];
        centroidSum += bandLog2Centre[b] * bandLevel[b];
        logSum += levelTables.log[level[b]];

        const int range = bandRanges.range[b];
        for (int r = 0; r < 3; ++r)
        {
            rangeSum[r] += range == r ? target[b] : 0.0f;
            rangeCount[r] += range == r ? 1.0f : 0.0f;
        }
    }

    step.levelSum = levelSum;
    step.weightSum = weightSum;
    step.weightedLevel = weightedLevel;
    step.centroidSum = centroidSum;
    step.logSum = logSum;
    std::copy (rangeSum, rangeSum + 3, step.rangeSum);
    std::copy (rangeCount, rangeCount + 3, step.rangeCount);
}

void Analysis::updateGainAndTimbre (const Step& step) noexcept
{
    const float meanWeighted = step.weightedLevel / std::max (0.000001f, step.weightSum);

    if (active)
    {
        const float gainTarget = std::clamp (0.22f / std::max (0.0001f, meanWeighted), 1.0f, 12.0f);
        autoGain += (gainTarget - autoGain) * (1.0f - step.decay (0.994f));
    }

    if (active && step.levelSum > 0.01f)
    {
        const float s = std::max (0.000001f, step.levelSum);
        // 0 is a centroid at 20 Hz, 1 at 16 kHz: log2 20 and log2 800.
        const float centroid = std::clamp ((step.centroidSum / s - 4.321928f) / 9.643856f, 0.0f, 1.0f);

        int rolloffBand = kBands - 1;
        float running = 0.0f;
        for (int b = 0; b < kBands; ++b)
        {
            running += bandLevel[b];
            if (running >= 0.85f * s)
            {
                rolloffBand = b;
                break;
            }
        }

        const float bands = static_cast<float> (kBands);
        const float rolloff = static_cast<float> (rolloffBand) / 255.0f;
        const float flatness = std::clamp (std::exp (step.logSum / bands) / (s / bands + 0.0001f), 0.0f, 1.0f);
        const float a = 1.0f - step.decay (0.85f);
        timbreState[0] += (centroid - timbreState[0]) * a;
        timbreState[1] += (rolloff - timbreState[1]) * a;
        timbreState[2] += (flatness - timbreState[2]) * a;
    }

    for (int i = 0; i < 3; ++i)
        frame.timbre[i] = timbreState[i];
}

void Analysis::updateBands (const Step& step, float attackMs, float releaseMs, float wBass, float wMid,
                            float wHigh) noexcept
{
    const float t = static_cast<float> (step.time);
    const float attackCoef = std::exp (-t / std::max (attackMs * 0.001f, 0.0001f));
    const float releaseCoef = std::exp (-t / std::max (releaseMs * 0.001f, 0.0001f));
    const float targets[3] = {
        std::min (1.0f, step.rangeSum[0] / std::max (1.0f, step.rangeCount[0]) * 1.35f * wBass),
        std::min (1.0f, step.rangeSum[1] / std::max (1.0f, step.rangeCount[1]) * 1.35f * wMid),
        std::min (1.0f, step.rangeSum[2] / std::max (1.0f, step.rangeCount[2]) * 1.6f * wHigh),
    };

    for (int i = 0; i < 3; ++i)
    {
        const float coef = targets[i] > bandEnv[i] ? attackCoef : releaseCoef;
        bandEnv[i] = (bandEnv[i] - targets[i]) * coef + targets[i];
        frame.bands[i] = bandEnv[i];
    }
}

void Analysis::updateRms (const Step& step, float sensitivityGain) noexcept
{
    const float target = std::min (1.0f, step.rms * 2.2f * sensitivityGain * std::min (8.0f, autoGain));
    const float p = target > frame.rms ? step.decay (0.6f) : step.decay (0.9f);
    frame.rms = (1.0f - p) * target + p * frame.rms;
}

void Analysis::updatePeak (const Step& step, float sensitivityGain) noexcept
{
    frame.peak = std::max (step.decay (0.85f) * frame.peak,
                           std::min (1.0f, step.peakAbs * 1.5f * sensitivityGain * std::min (8.0f, autoGain)));
}

} // namespace prismel
