// The tempo tracker: six seconds of onset strength at 60 entries per second,
// scored by a comb over beat periods and glided toward the median estimate.
#include "Analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>
#endif

namespace prismel
{

namespace
{
constexpr int ringSize = kOnsetRingLength;
constexpr double entryTime = 1.0 / 60.0;
constexpr int shortestLag = 18, longestLag = 60; // entries per beat at 200 and 60 bpm

double frac (double x) { return x - std::floor (x); }

// Adds the terms j = from..to-1 of the first L comb lanes, each lane in order.
template <size_t L>
void combLanes (const double* const* a, const double* t, const double* lin, int from, int to, double* s)
{
    double acc[L];
    for (size_t q = 0; q < L; ++q)
        acc[q] = s[q];

    for (int j = from; j < to; ++j)
    {
        const double b = lin[j], step = lin[j + 1] - lin[j];
        for (size_t q = 0; q < L; ++q)
            acc[q] += a[q][j] * (b + t[q] * step);
    }

    for (size_t q = 0; q < L; ++q)
        s[q] = acc[q];
}

// The comb reads no further back than this (btComb).
constexpr int longestCombLag = 216;
constexpr int lanesPadding = 8; // wholeLagSums fills whole blocks of eight

// For a whole lag every interpolation weight of btComb is 0, and its lane for
// harmonic k is the plain sum over j of lin[j + m] * lin[j] with m = k * lag,
// added in j order: one sum serves every lag and harmonic that meet at m.
// sums[m] for m = shortestLag..longestCombLag, eight m side by side.
void wholeLagSums (const double* lin, double* sums)
{
    constexpr int lanes = 8;

    for (int m0 = shortestLag; m0 <= longestCombLag; m0 += lanes)
    {
        // Every lane has its terms up to the shortest one's length in common.
        const int common = ringSize - (m0 + lanes - 1);
        double acc[lanes] {};
        int j = 0;
#if JUCE_USE_SSE_INTRINSICS
        __m128d v[lanes / 2];
        for (auto& x : v)
            x = _mm_setzero_pd();
        for (; j < common; ++j)
        {
            const __m128d b = _mm_set1_pd (lin[j]);
            for (int i = 0; i < lanes / 2; ++i)
                v[i] = _mm_add_pd (v[i], _mm_mul_pd (_mm_loadu_pd (lin + j + m0 + 2 * i), b));
        }
        for (int i = 0; i < lanes / 2; ++i)
            _mm_storeu_pd (acc + 2 * i, v[i]);
#endif
        for (int q = 0; q < lanes; ++q)
        {
            const int m = m0 + q;
            for (int k = j; k < ringSize - m; ++k)
                acc[q] += lin[k + m] * lin[k];
            sums[m] = acc[q];
        }
    }
}

// btComb (lag) for a whole lag, from its sums.
double combOfWholeLag (const double* sums, int lag)
{
    double total = 0.0;
    for (int k = 1; k <= 4 && k * lag <= longestCombLag; ++k)
    {
        const int n = std::max (0, ringSize - k * lag);
        total += (n > 0 ? sums[k * lag] / n : 0.0) / k;
    }
    return total;
}
} // namespace

float FluxHistory::onsetScore (float v, float floor) const noexcept
{
    // The median is the value with at most `middle` values below it and more
    // than `middle` at or below it: counted for one value after another, all
    // the others compared at once.
    constexpr int middle = kFluxHistoryLength / 2;
    constexpr int padded = (kFluxHistoryLength + 3) / 4 * 4;
    float all[padded];
    std::copy (std::begin (value), std::end (value), all);
    // NaN is neither below nor at or below anything.
    std::fill (all + kFluxHistoryLength, all + padded, std::numeric_limits<float>::quiet_NaN());

    float median = value[0];
    for (int i = 0; i < kFluxHistoryLength; ++i)
    {
        const float x = value[i];
        int below = 0, atOrBelow = 0;
#if JUCE_USE_SSE_INTRINSICS
        const __m128 c = _mm_set1_ps (x);
        __m128i lt = _mm_setzero_si128(), le = _mm_setzero_si128();
        for (int j = 0; j < padded; j += 4)
        {
            const __m128 a = _mm_loadu_ps (all + j);
            lt = _mm_sub_epi32 (lt, _mm_castps_si128 (_mm_cmplt_ps (a, c)));
            le = _mm_sub_epi32 (le, _mm_castps_si128 (_mm_cmple_ps (a, c)));
        }
        alignas (16) int counts[8];
        _mm_store_si128 (reinterpret_cast<__m128i*> (counts), lt);
        _mm_store_si128 (reinterpret_cast<__m128i*> (counts + 4), le);
        below = counts[0] + counts[1] + counts[2] + counts[3];
        atOrBelow = counts[4] + counts[5] + counts[6] + counts[7];
#else
        for (float a : value)
        {
            below += a < x ? 1 : 0;
            atOrBelow += a <= x ? 1 : 0;
        }
#endif
        if (below <= middle && atOrBelow > middle)
        {
            median = x;
            break;
        }
    }
    if (! (median > 0.0f))
        median = 0.0001f;

    if (v > 1.6f * median + floor)
        return std::min (1.0f, v / (6.0f * median + 5.0f * floor));

    return 0.0f;
}

double Analysis::linearAt (double x) const noexcept
{
    if (x <= 0.0)
        return onsetLinear[0];
    if (x >= ringSize - 1)
        return onsetLinear[ringSize - 1];

    const int i = static_cast<int> (x);
    const double t = x - i;
    return onsetLinear[i] + t * (onsetLinear[i + 1] - onsetLinear[i]);
}

double Analysis::btComb (double period) const
{
    // One lane per harmonic k: s_k = sum over j = i0..359 of onsetLinear[j] times
    // onsetLinear read at j - k * period. With i0 = ceil (k * period), j - k * period
    // = (j - i0) + t with the same t for every j, so each read interpolates between
    // two neighbours with a fixed weight (t = 0 reads the entry itself). The
    // lanes run side by side, each adding its terms in order.
    const double* lin = onsetLinear;
    const double* a[4];
    double t[4], s[4] {};
    int n[4], lanes = 0;

    for (int k = 1; k <= 4; ++k)
    {
        const double lag = k * period;
        if (lag > 216.0)
            break;

        const int i0 = static_cast<int> (std::ceil (lag));
        a[lanes] = lin + i0;
        t[lanes] = i0 - lag;
        n[lanes] = std::max (0, ringSize - i0);
        ++lanes;
    }

    // Later lanes are never longer than earlier ones.
    int j = 0;
    for (int running = lanes; running > 0; --running)
    {
        switch (running)
        {
            case 4: combLanes<4> (a, t, lin, j, n[3], s); break;
            case 3: combLanes<3> (a, t, lin, j, n[2], s); break;
            case 2: combLanes<2> (a, t, lin, j, n[1], s); break;
            default: combLanes<1> (a, t, lin, j, n[0], s); break;
        }
        j = std::max (j, n[running - 1]);
    }

    double total = 0.0;
    for (int q = 0; q < lanes; ++q)
        total += (n[q] > 0 ? s[q] / n[q] : 0.0) / (q + 1);

    return total;
}

double Analysis::lagScore (double lag, double sigma, const double* wholeSums) const
{
    const double x = std::log2 ((3600.0 / lag) / priorBpm) / sigma;
    const bool whole = juce::exactlyEqual (lag, std::floor (lag)) && lag >= shortestLag && lag <= longestLag;
    const double comb = whole ? combOfWholeLag (wholeSums, static_cast<int> (lag)) : btComb (lag);
    return comb * (0.85 * std::exp (-x * x / 2.0) + 0.15);
}

void Analysis::btEstimate()
{
    // Linearise: oldest first, mean removed, clipped at 0.
    int count = 0;
    double sum = 0.0;

    for (double v : onsetRing)
    {
        if (v > 1e-6)
            ++count;
        sum += v;
    }

    const double mean = sum / ringSize;
    double sumSquares = 0.0;

    for (int k = 0; k < ringSize; ++k)
    {
        const double v = std::max (0.0, onsetRing[(ringPos + k) % ringSize] - mean);
        onsetLinear[k] = v;
        sumSquares += v * v;
    }

    if (sumSquares / ringSize <= 1e-12)
    {
        targetConf = 0.0;
        return;
    }

    // Coarse search over the lags of 200 down to 60 bpm.
    double wholeSums[longestCombLag + lanesPadding] {};
    wholeLagSums (onsetLinear, wholeSums);
    const double sigma = priorFromHost ? 0.4 : 0.85;
    constexpr int numLags = longestLag - shortestLag + 1;
    double scores[numLags];
    double best = -1.0, scoreSum = 0.0;
    int bestIndex = 0;

    for (int i = 0; i < numLags; ++i)
    {
        scores[i] = lagScore (shortestLag + i, sigma, wholeSums);
        scoreSum += scores[i];

        if (scores[i] > best)
        {
            best = scores[i];
            bestIndex = i;
        }
    }

    const int bestLag = shortestLag + bestIndex;
    const double meanScore = scoreSum / numLags;

    const int spread = std::max (2, static_cast<int> (std::lround (bestLag / 4.0)));
    double second = 0.0;

    for (int i = 0; i < numLags; ++i)
        if (std::abs (i - bestIndex) > spread)
            second = std::max (second, scores[i]);

    // Refinement in steps of 0.05 entries.
    double refinedLag = bestLag, refinedScore = best;

    for (int j = -20; j <= 20; ++j)
    {
        const double lag = std::clamp (bestLag + 0.05 * j, static_cast<double> (shortestLag), static_cast<double> (longestLag));
        const double s = lagScore (lag, sigma, wholeSums);

        if (s > refinedScore)
        {
            refinedScore = s;
            refinedLag = lag;
        }
    }

    const double bpm = 3600.0 / refinedLag;

    // Confidence.
    const auto unit = [] (double v) { return std::clamp (v, 0.0, 1.0); };
    const double peakedness = unit ((best / std::max (1e-12, meanScore) - 1.0) / 6.0);
    const double separation = unit ((1.0 - second / std::max (1e-12, best)) * 2.5);
    const double q = unit ((0.5 + 0.5 * separation) * peakedness);

    double periodicity = 0.0;
    {
        const int i0 = static_cast<int> (std::ceil (refinedLag));

        if (i0 <= ringSize - 1)
        {
            double ab = 0.0, aa = 0.0, bb = 0.0;

            for (int j = i0; j < ringSize; ++j)
            {
                const double a = onsetLinear[j];
                const double b = linearAt (j - refinedLag);
                ab += a * b;
                aa += a * a;
                bb += b * b;
            }

            const double root = std::sqrt (aa * bb);
            periodicity = root > 1e-30 ? ab / root : 0.0;
        }
    }

    double agreement = 1.0;
    if (priorFromHost)
    {
        const double y = std::log2 (bpm / priorBpm) / 0.6;
        agreement = std::exp (-y * y / 2.0);
    }

    const double density = unit ((count / static_cast<double> (ringSize) - 0.35) * 4.0);

    targetConf = unit (std::min (1.0, std::max (0.0, 2.0 * periodicity)) * q * agreement * density);

    if (density <= 0.0 || targetConf < 0.25)
        return;

    // Tempo history: the median of the last five accepted estimates.
    if (bpmHistoryFilled == 0)
    {
        std::fill (std::begin (bpmHistory), std::end (bpmHistory), bpm);
        bpmHistoryFilled = 1;
        bpmHistoryPos = 0;
    }

    bpmHistory[bpmHistoryPos] = bpm;
    bpmHistoryPos = (bpmHistoryPos + 1) % kBpmHistoryLength;

    double sorted[kBpmHistoryLength];
    std::copy (std::begin (bpmHistory), std::end (bpmHistory), sorted);
    std::sort (sorted, sorted + kBpmHistoryLength);
    targetBpm = sorted[kBpmHistoryLength / 2];

    // Phase: the offset of the beat grid that best fits the newest entries.
    static const auto decay = [] {
        std::array<double, 16> d {};
        for (int n = 0; n < 16; ++n)
            d[(size_t) n] = std::pow (0.85, n);
        return d;
    }();

    const double period = 3600.0 / std::max (30.0, trackerBpm);
    double bestAverage = -1.0, bestOffset = 0.0;

    for (int l = 0; l < 64; ++l)
    {
        const double offset = l * period / 64.0;
        double total = 0.0, weights = 0.0;

        for (int n = 0; n < 16; ++n)
        {
            const double position = (ringSize - 1) - offset - n * period;
            if (position < 0.0)
                break;

            total += linearAt (position) * decay[(size_t) n];
            weights += decay[(size_t) n];
        }

        const double average = weights > 0.0 ? total / weights : 0.0;

        if (average > bestAverage)
        {
            bestAverage = average;
            bestOffset = offset;
        }
    }

    const double e = bestOffset / period - frac (trackerBeat);
    phaseError = e - std::floor (e + 0.5);
}

void Analysis::btAdvance (double dt, double strength)
{
    if (strength > onsetPeak)
        onsetPeak = strength;

    entryClock += dt;

    if (entryClock >= entryTime)
    {
        for (int written = 0; written < 16 && entryClock >= entryTime; ++written)
        {
            onsetRing[ringPos] = written == 0 ? onsetPeak : 0.0;
            ++entryCount;
            entryClock -= entryTime;
            ringPos = (ringPos + 1) % ringSize;
        }

        onsetPeak = 0.0;
    }

    if (entryCount - lastEstimateCount >= 6)
    {
        lastEstimateCount = entryCount;
        btEstimate();
    }

    const double tau = targetConf > trackerConf ? 0.3 : 0.6;
    trackerConf += (1.0 - std::exp (-dt / tau)) * (targetConf - trackerConf);

    trackerBpm += (1.0 - std::exp (-2.0 * dt)) * (targetBpm - trackerBpm);

    const double advance = trackerBpm * dt / 60.0;
    trackerBeat += advance;

    if (! juce::exactlyEqual (phaseError, 0.0))
    {
        const double c = std::clamp ((1.0 - std::exp (-dt / 0.35)) * phaseError, -advance, advance);
        trackerBeat += c;
        phaseError -= c;
    }

    while (trackerBeat >= 16.0)
        trackerBeat -= 16.0;
}

} // namespace prismel
