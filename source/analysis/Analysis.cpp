#include "Analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace prismel
{

namespace
{
constexpr double twoPi = 6.283185307179586;

// Edge of the logarithmic bands: 20 Hz to 16 kHz in equal steps.
double bandEdge (double x) { return 20.0 * std::pow (800.0, x / kBands); }

int clampedBin (double v) { return std::clamp (static_cast<int> (v), 1, kBinsSmall); }

// Samples beyond 1e9 (180 dB over full scale) would overflow the float sums
// and transforms into infinities and NaNs; like NaN and infinity themselves
// they are taken in as 0. Written so that a NaN compares false.
bool usable (float x) { return std::abs (x) <= 1e9f; }
} // namespace

//==============================================================================
double biquadMagnitude (double b0, double b1, double b2, double a1, double a2, double w) noexcept
{
    const double c1 = std::cos (w), s1 = std::sin (w);
    const double c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);

    const double nr = b0 + b1 * c1 + b2 * c2;
    const double ni = -(b1 * s1 + b2 * s2);
    const double dr = 1.0 + a1 * c1 + a2 * c2;
    const double di = -(a1 * s1 + a2 * s2);

    return std::sqrt ((nr * nr + ni * ni) / std::max (dr * dr + di * di, 1e-30));
}

double kWeightingGain (double f, double rate) noexcept
{
    if (! (f > 0.0) || f >= rate / 2.0)
        return 0.0;

    const double w = twoPi * f / rate;

    // High shelf, the first stage.
    const double ws = 10568.157157295256 / rate;
    const double A = std::pow (10.0, 0.09999609634933368);
    const double c = std::cos (ws);
    const double s = std::sin (ws) / 1.4143504739108392 * 2.0 * std::sqrt (A);
    const double a0 = (A + 1.0) - (A - 1.0) * c + s;
    const double sb0 = A * ((A + 1.0) + (A - 1.0) * c + s) / a0;
    const double sb1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0;
    const double sb2 = A * ((A + 1.0) + (A - 1.0) * c - s) / a0;
    const double sa1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0;
    const double sa2 = ((A + 1.0) - (A - 1.0) * c - s) / a0;

    // High-pass, the second stage.
    const double wh = 239.6122302906118 / rate;
    const double ch = std::cos (wh);
    const double alpha = std::sin (wh) / 1.0006540746477546;
    const double h0 = 1.0 + alpha;
    const double hb0 = (1.0 + ch) / 2.0 / h0;
    const double hb1 = -(1.0 + ch) / h0;
    const double hb2 = (1.0 + ch) / 2.0 / h0;
    const double ha1 = -2.0 * ch / h0;
    const double ha2 = (1.0 - alpha) / h0;

    return biquadMagnitude (hb0, hb1, hb2, ha1, ha2, w) * biquadMagnitude (sb0, sb1, sb2, sa1, sa2, w);
}

void designLowpass (float* taps, int n, double cutoff) noexcept
{
    if (n <= 0)
        return;

    double sum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const int m = i - n / 2;
        const double h = m == 0 ? 2.0 * cutoff
                                : std::sin (twoPi * cutoff * m) / (juce::MathConstants<double>::pi * m);
        const double w = n > 1 ? 0.5 - 0.5 * std::cos (twoPi * i / (n - 1)) : 1.0;
        taps[i] = static_cast<float> (w * h);
        sum += taps[i];
    }

    if (! juce::exactlyEqual (sum, 0.0))
        for (int i = 0; i < n; ++i)
            taps[i] = static_cast<float> (taps[i] / sum);
}

void slideWindow (std::vector<float>& history, const float* src, int n) noexcept
{
    const int size = static_cast<int> (history.size());

    if (n <= 0 || size == 0)
        return;

    float* h = history.data();

    if (n >= size)
    {
        std::memcpy (h, src + (n - size), sizeof (float) * static_cast<size_t> (size));
        return;
    }

    std::memmove (h, h + n, sizeof (float) * static_cast<size_t> (size - n));
    std::memcpy (h + (size - n), src, sizeof (float) * static_cast<size_t> (n));
}

//==============================================================================
void SlidingMean::dropOldest() noexcept
{
    weightedSum -= value[head] * weight[head];
    weightSum -= weight[head];
    head = (head + 1) % kLoudnessEntries;
    --count;
}

double SlidingMean::push (double v, double w, double window) noexcept
{
    if (count == kLoudnessEntries)
        dropOldest();

    const int slot = (head + count) % kLoudnessEntries;
    value[slot] = v;
    weight[slot] = w;
    ++count;
    weightSum += w;
    weightedSum += v * w;

    while (count > 1 && weightSum - weight[head] >= window)
        dropOldest();

    // Adding and subtracting leaves rounding residue behind: after loud input
    // followed by silence the running sum can end slightly below zero, and the
    // log of the mean would be NaN. Rebuild both sums from the entries held.
    weightedSum = 0.0;
    weightSum = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const int k = (head + i) % kLoudnessEntries;
        weightedSum += value[k] * weight[k];
        weightSum += weight[k];
    }

    return weightSum > 0.0 ? std::max (0.0, weightedSum / weightSum) : 0.0;
}

//==============================================================================
Analysis::Analysis()
    : fft (11), fftSmall (10)
{
    double sumSquares = 0.0;

    for (int i = 0; i < kFftSize; ++i)
    {
        const float c = std::cos (static_cast<float> (i) * 6.2831855f / static_cast<float> (kFftSize - 1));
        window[i] = (1.0f - c) * 0.5f;
        sumSquares += static_cast<double> (window[i]) * static_cast<double> (window[i]);
    }

    windowGain = 2.0 * kFftSize / std::max (sumSquares, 1e-9);

    for (int i = 0; i < kFftSizeSmall; ++i)
    {
        const float c = std::cos (static_cast<float> (i) * 6.2831855f / static_cast<float> (kFftSizeSmall - 1));
        windowSmall[i] = (1.0f - c) * 0.5f;
    }

    designLowpass (kernelMono, kMonoTaps, 0.125);
    designLowpass (kernelStereo, kStereoTaps, 0.25);

    for (int i = 0; i < kBands; ++i)
        bandLog2Centre[i] = static_cast<float> (std::log2 (bandEdge (i + 0.5)));

    // The tables built once for every analysis, here rather than in a step.
    const float silence = 0.0f;
    peakDisplayLevel (&silence, 1);

    resetTempo();
    setSampleRate (48000.0);
}

Analysis::~Analysis() = default;

void Analysis::setSampleRate (double rate)
{
    // A non-finite rate would turn every table into NaN; it is ignored like 0.
    if (! (rate > 0.0) || ! std::isfinite (rate) || juce::exactlyEqual (rate, sampleRate))
        return;

    sampleRate = rate;
    const double binHz = rate / kFftSize;

    for (int i = 0; i < kBands; ++i)
    {
        // hi is formed before lo's limit, so every band keeps a bin.
        int lo = std::max (1, static_cast<int> (std::floor (bandEdge (i) / binHz)));
        int hi = std::max (lo + 1, static_cast<int> (std::ceil (bandEdge (i + 1) / binHz)));
        lo = std::min (lo, kBins - 1);
        hi = std::min (hi, kBins);
        bandBins[i][0] = lo;
        bandBins[i][1] = hi;
        bandWeight[i] = static_cast<float> (kWeightingGain (bandEdge (i + 0.5), rate));
    }

    for (int j = 0; j < kBins; ++j)
        binWeight[j] = static_cast<float> (kWeightingGain (j * binHz, rate));

    const double b = rate / kFftSizeSmall;
    fluxBandLo[0] = 1;
    fluxBandHi[0] = clampedBin (std::ceil (130.0 / b));
    fluxBandLo[1] = std::max (2, clampedBin (std::floor (130.0 / b)));
    fluxBandHi[1] = clampedBin (std::ceil (2000.0 / b));
    fluxBandLo[2] = std::max (fluxBandLo[1] + 1, clampedBin (std::floor (2000.0 / b)));
    fluxBandHi[2] = clampedBin (std::ceil (16000.0 / b));

    // 70 Hz band-pass, 0 dB peak gain, Q 0.9.
    const double w = 439.822971502571 / rate;
    const double alpha = std::sin (w) / 1.8;
    const double a0 = 1.0 + alpha;
    bandPass.b0 = static_cast<float> (alpha / a0);
    bandPass.b1 = 0.0f;
    bandPass.b2 = static_cast<float> (-alpha / a0);
    bandPass.a1 = static_cast<float> (-2.0 * std::cos (w) / a0);
    bandPass.a2 = static_cast<float> ((1.0 - alpha) / a0);

    resetTempo();
}

void Analysis::reset()
{
    // assign() keeps the capacity, so a reset allocates only the first time.
    monoHistory.assign (kFftSize, 0.0f);
    leftHistory.assign (kFftSize, 0.0f);
    rightHistory.assign (kFftSize, 0.0f);
    bandPassHistory.assign (kFftSize, 0.0f);
    prevLogMag.assign (kBinsSmall, 0.0f);
    fastEnv.assign (kBinsSmall, 0.0f);
    slowEnv.assign (kBinsSmall, 0.0f);

    fluxHistory = {};
    kickRiseHistory = {};
    midFluxHistory = {};
    highFluxHistory = {};
    fluxCount = 0;
    hitCount = 0;
    onsetEnv = 0.0f;
    std::fill (std::begin (hitEnv), std::end (hitEnv), 0.0f);
    std::fill (std::begin (bandEnv), std::end (bandEnv), 0.0f);
    rmsEnv = 0.0f;
    kickEnv = 0.0f;
    prevKickEnv = 0.0f;
    std::fill (std::begin (timbreState), std::end (timbreState), 0.0f);
    bandPass.x1 = bandPass.x2 = bandPass.y1 = bandPass.y2 = 0.0f;
    newSamples = 0;
    framesSinceReset = 0;
    loudnessMean = {};
    loudnessPower = 0.0;
    active = false;
    clock = 0.0;
    silenceStart = 0.0;
    freeBeatPos = 0.0;
    frame = Frame {};
}

void Analysis::resetTempo()
{
    autoGain = 1.0f;
    rmsRef = 0.0001f;
    kickRef = 0.0001f;
    smoothMag.assign (kBins, 0.0f);
    std::fill (std::begin (onsetRing), std::end (onsetRing), 0.0);
    std::fill (std::begin (onsetLinear), std::end (onsetLinear), 0.0);
    ringPos = 0;
    entryCount = 0;
    lastEstimateCount = 0;
    std::fill (std::begin (bpmHistory), std::end (bpmHistory), 120.0);
    bpmHistoryPos = 0;
    bpmHistoryFilled = 0;
    entryClock = 0.0;
    onsetPeak = 0.0;
    trackerBpm = 120.0;
    targetBpm = 120.0;
    priorBpm = 120.0;
    trackerBeat = 0.0;
    phaseError = 0.0;
    trackerConf = 0.0;
    targetConf = 0.0;
    priorFromHost = false;

    reset();
}

void Analysis::pushSamples (const float* mono, const float* left, const float* right, int n)
{
    if (n < 1)
        return;

    juce::ScopedNoDenormals noDenormals;

    bandPassScratch.resize (static_cast<size_t> (n));
    float* const out = bandPassScratch.data();

    // The filter state in locals: kept in the object, each sample would wait
    // for the stores of the one before to come back.
    BandPassFilter f = bandPass;

    for (int i = 0; i < n; ++i)
    {
        const float x = usable (mono[i]) ? mono[i] : 0.0f;
        const float y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
        f.x2 = f.x1;
        f.x1 = x;
        f.y2 = f.y1;
        f.y1 = y;
        out[i] = y;
    }

    bandPass = f;

    newSamples = std::min (newSamples + std::min (n, kFftSize), kFftSize);

    slideWindow (monoHistory, mono, n);
    slideWindow (leftHistory, left, n);
    slideWindow (rightHistory, right, n);
    slideWindow (bandPassHistory, bandPassScratch.data(), n);

    // A NaN or an infinity from the host is taken in as silence: once inside,
    // it would stay in the smoothed spectrum and the running sums for good.
    const int fresh = std::min (n, kFftSize);
    for (auto* history : { &monoHistory, &leftHistory, &rightHistory })
        for (auto it = history->end() - fresh; it != history->end(); ++it)
            *it = usable (*it) ? *it : 0.0f;
}

} // namespace prismel
