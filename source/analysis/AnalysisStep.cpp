// One analysis step: the twenty stages that turn the histories into a Frame.
// Every decay base b is a factor per 1/60 s, applied as b^(step time * 60).
#include "Analysis.h"

#include <algorithm>
#include <cmath>

#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif

namespace prismel
{

namespace
{
// x - floor(x) as a float in [0, 1); a value just below a whole number would
// otherwise round up to 1 in single precision.
float phaseOf (double x)
{
    const auto f = static_cast<float> (x - std::floor (x));
    return f < 1.0f ? f : 0.0f;
}

// What performFrequencyOnlyForwardTransform gives for bins 0..size/2, with
// the magnitude as sqrt (re^2 + im^2) in single precision: std::abs of a
// complex goes through hypotf, which cost a sixth of the whole step.
void magnitudesInPlace (const juce::dsp::FFT& transform, float* data, int size)
{
    transform.performRealOnlyForwardTransform (data, true);

    const int bins = size / 2 + 1;
    for (int k = 0; k < bins; ++k)
    {
        const float re = data[2 * k], im = data[2 * k + 1];
        data[k] = re * re + im * im;
    }

    int k = 0;
   #if JUCE_USE_SSE_INTRINSICS
    for (; k + 4 <= bins; k += 4)
        _mm_storeu_ps (data + k, _mm_sqrt_ps (_mm_loadu_ps (data + k)));
   #endif
    for (; k < bins; ++k)
        data[k] = std::sqrt (data[k]);

    std::fill (data + bins, data + 2 * size, 0.0f);
}

float holdDecay (float target, float old, float factor) { return target > old ? target : old * factor; }
float peakDecay (float target, float old, float factor) { return std::max (target, old * factor); }

// Below 0.01 with the gate closed, an envelope is silenced outright.
float snap (float v, bool active) { return ! active && v < 0.01f ? 0.0f : v; }

std::uint8_t scopeByte (float v, float displayGain)
{
    const float x = std::clamp (v * 140.0f * displayGain + 128.0f, 0.0f, 255.0f);
    return static_cast<std::uint8_t> (x);
}

// Range of each logarithmic band by its centre: 0 bass (< 160 Hz), 1 mid, 2 high (>= 2 kHz).
struct BandRanges
{
    int range[256];

    explicit BandRanges (const float* log2Centre)
    {
        for (int b = 0; b < 256; ++b)
        {
            const float f = std::exp2 (log2Centre[b]);
            range[b] = f < 160.0f ? 0 : (f < 2000.0f ? 1 : 2);
        }
    }
};

// filteredAt at start, start + stride, ... for n outputs. Inside the history the
// taps run outermost, so the outputs accumulate side by side instead of one
// long chain each; every output still adds its taps in the same order.
void filterRow (const std::vector<float>& history, int start, int stride, int n, const float* taps, int count,
                float* out)
{
    const int half = count / 2;
    const int size = static_cast<int> (history.size());
    // The leading outputs whose taps all lie inside the history (none when
    // the first one reaches below its start).
    int inside = 0;
    while (inside < n && start - half >= 0 && start + stride * inside - half + count <= size)
        ++inside;

    if (inside > 0)
    {
        std::fill (out, out + inside, 0.0f);
        const float* h = history.data() + (start - half);
        for (int j = 0; j < count; ++j)
        {
            const float tap = taps[j];
            for (int k = 0; k < inside; ++k)
                out[k] += tap * h[stride * k + j];
        }
    }

    for (int k = inside; k < n; ++k)
        out[k] = filteredAt (history, start + stride * k, taps, count);
}

// A band level is a whole number of 255ths, so ln (level + 0.0001) takes one
// of 256 values; the same float expression, evaluated once.
struct LevelLogs
{
    float value[256];

    LevelLogs()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = std::log (static_cast<float> (i) / 255.0f + 0.0001f);
    }
};
} // namespace

const Frame& Analysis::analyse (double dt, const HostFacts& host, float sensitivityGain, float attackMs,
                                float releaseMs, float wBass, float wMid, float wHigh)
{
    juce::ScopedNoDenormals noDenormals;

    // 1. Step time and clock (a NaN step counts as the shortest).
    const double stepTime = ! (dt >= 0.0001) ? 0.0001 : std::min (dt, 0.25);
    clock += stepTime;
    const float frameScale = static_cast<float> (stepTime * 60.0);
    const auto decay = [frameScale] (float base) { return std::pow (base, frameScale); };

    // 2. Large spectrum.
    for (int i = 0; i < 2048; ++i)
        fftWork[i] = monoHistory[(size_t) i] * window[i];
    std::fill (fftWork + 2048, fftWork + 4096, 0.0f);
    magnitudesInPlace (fft, fftWork, 2048);

    double power = 0.0;

    for (int k = 0; k < 1024; ++k)
    {
        const float m = 0.5f * fftWork[k] / 2048.0f + 0.5f * smoothMag[(size_t) k];
        smoothMag[(size_t) k] = m;

        const float weighted = m * binWeight[k];
        power += static_cast<double> (weighted) * static_cast<double> (weighted);
    }

    // Display levels, truncated toward zero and limited to 0..255. Limiting
    // first gives the same whole number and lets a plain conversion truncate;
    // the logarithms go first so the rest runs without branches.
    for (int k = 0; k < 1024; ++k)
        binLevel[k] = std::log10 (smoothMag[(size_t) k] + 1e-12f);

    int bin = 0;
   #if JUCE_USE_SSE_INTRINSICS
    for (; bin + 4 <= 1024; bin += 4)
    {
        __m128 level = _mm_loadu_ps (binLevel + bin);
        level = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (20.0f), level), _mm_set1_ps (90.0f));
        level = _mm_div_ps (_mm_mul_ps (level, _mm_set1_ps (255.0f)), _mm_set1_ps (84.0f));
        level = _mm_min_ps (_mm_max_ps (level, _mm_setzero_ps()), _mm_set1_ps (255.0f));
        _mm_storeu_ps (binLevel + bin, _mm_cvtepi32_ps (_mm_cvttps_epi32 (level)));
    }
   #endif
    for (; bin < 1024; ++bin)
    {
        const float level = (20.0f * binLevel[bin] + 90.0f) * 255.0f / 84.0f;
        binLevel[bin] = static_cast<float> (static_cast<int> (std::min (std::max (level, 0.0f), 255.0f)));
    }

    // 3. Loudness and signal gate.
    const double mean = loudnessMean.push (power * windowGain, stepTime, 0.4);
    loudnessPower = mean;
    const double loudness = 10.0 * std::log10 (mean + 1e-20) - 0.691;

    const bool wasActive = active;
    if (active && loudness < -60.0)
        active = false;
    else if (! active && loudness > -52.0)
        active = true;

    if (framesSinceReset < 1000)
        ++framesSinceReset;

    const float activeF = active ? 1.0f : 0.0f;
    const float gate = active && framesSinceReset > 3 ? 1.0f : 0.0f;
    frame.loud = static_cast<float> (std::clamp ((loudness + 60.0) / 60.0, 0.0, 1.0));

    // 4. Spectrum row and band levels.
    static const BandRanges bandRanges (bandLog2Centre);
    static const LevelLogs levelLogs;
    const float fall = decay (0.78f);
    float levelSum = 0.0f, weightSum = 0.0f, weightedLevel = 0.0f, centroidSum = 0.0f, logSum = 0.0f;
    float rangeSum[3] {}, rangeCount[3] {};

    for (int b = 0; b < 256; ++b)
    {
        const int lo = bandBins[b][0], hi = bandBins[b][1];
        float level = 0.0f;
        for (int k = lo; k < hi; ++k)
            level = std::max (level, binLevel[k]);

        bandLevel[b] = level / 255.0f;
        const float target = std::min (bandLevel[b] * autoGain * sensitivityGain, 1.0f);
        const float prev = frame.rows[0][b] / 255.0f;
        const float y = target > prev ? target : (1.0f - fall) * target + fall * prev;
        frame.rows[0][b] = static_cast<std::uint8_t> (std::clamp (y * 255.0f, 0.0f, 255.0f));

        levelSum += bandLevel[b];
        weightSum += bandWeight[b];
        weightedLevel += bandLevel[b] * bandWeight[b];
        centroidSum += bandLog2Centre[b] * bandLevel[b];
        logSum += levelLogs.value[static_cast<int> (level)];

        rangeSum[bandRanges.range[b]] += target;
        rangeCount[bandRanges.range[b]] += 1.0f;
    }

    // 5. Automatic gain and timbre.
    const float meanWeighted = weightedLevel / std::max (0.000001f, weightSum);

    if (active)
    {
        const float gainTarget = std::clamp (0.22f / std::max (0.0001f, meanWeighted), 1.0f, 12.0f);
        autoGain += (gainTarget - autoGain) * (1.0f - decay (0.994f));
    }

    if (active && levelSum > 0.01f)
    {
        const float s = std::max (0.000001f, levelSum);
        const float centroid = std::clamp ((centroidSum / s - 4.321928f) / 9.643856f, 0.0f, 1.0f);

        int rolloffBand = 255;
        float running = 0.0f;
        for (int b = 0; b < 256; ++b)
        {
            running += bandLevel[b];
            if (running >= 0.85f * s)
            {
                rolloffBand = b;
                break;
            }
        }

        const float rolloff = static_cast<float> (rolloffBand) / 255.0f;
        const float flatness = std::clamp (std::exp (logSum / 256.0f) / (s / 256.0f + 0.0001f), 0.0f, 1.0f);
        const float a = 1.0f - decay (0.85f);
        timbreState[0] += (centroid - timbreState[0]) * a;
        timbreState[1] += (rolloff - timbreState[1]) * a;
        timbreState[2] += (flatness - timbreState[2]) * a;
    }

    for (int i = 0; i < 3; ++i)
        frame.timbre[i] = timbreState[i];

    // 6. Small spectrum and flux.
    for (int i = 0; i < 1024; ++i)
        fftWorkSmall[i] = monoHistory[(size_t) (1024 + i)] * windowSmall[i];
    std::fill (fftWorkSmall + 1024, fftWorkSmall + 2048, 0.0f);
    magnitudesInPlace (fftSmall, fftWorkSmall, 1024);

    for (int k = 0; k < 512; ++k)
    {
        magSmall[k] = fftWorkSmall[k] / 1024.0f;
        logMagSmall[k] = std::log10 (1000.0f * magSmall[k] + 1.0f);
    }

    // Positive differences only. Where d is not above 0 an exact 0 is added,
    // which leaves the sums as they were and keeps the loops free of branches.
    float fluxRise[512];
    fluxRise[0] = 0.0f;
    for (int k = 1; k < 512; ++k)
    {
        const float ref = std::max ({ prevLogMag[(size_t) (k - 1)], prevLogMag[(size_t) k],
                                      prevLogMag[(size_t) std::min (k + 1, 511)] });
        const float d = logMagSmall[k] - ref;
        fluxRise[k] = d > 0.0f ? d : 0.0f;
    }

    const auto riseSum = [&fluxRise] (int lo, int hi) {
        float sum = 0.0f;
        for (int k = std::max (lo, 1); k < std::min (hi, 512); ++k)
            sum += fluxRise[k];
        return sum;
    };
    const float fluxSum = riseSum (1, 512);
    const float fluxMidSum = riseSum (fluxBandLo[1], fluxBandHi[1]);
    const float fluxHighSum = riseSum (fluxBandLo[2], fluxBandHi[2]);

    const float fluxAll = fluxSum / 511.0f;
    const float fluxMid = fluxMidSum / static_cast<float> (std::max (1, fluxBandHi[1] - fluxBandLo[1]));
    const float fluxHigh = fluxHighSum / static_cast<float> (std::max (1, fluxBandHi[2] - fluxBandLo[2]));
    std::copy (logMagSmall, logMagSmall + 512, prevLogMag.begin());

    // 7. Transient shares.
    {
        const float t = static_cast<float> (stepTime);
        const float fastA = 1.0f - std::exp (-t / 0.02f);
        const float slowA = 1.0f - std::exp (-t / 0.4f);
        float rise = 0.0f, steady = 0.0f;

        for (size_t k = 1; k < 512; ++k)
        {
            fastEnv[k] += (magSmall[k] - fastEnv[k]) * fastA;
            slowEnv[k] += (magSmall[k] - slowEnv[k]) * slowA;
            rise += std::max (fastEnv[k] - slowEnv[k], 0.0f);
            steady += std::min (slowEnv[k], fastEnv[k]);
        }

        const float total = rise + steady + 1e-12f;
        frame.ts[0] = rise / total * activeF;
        frame.ts[1] = steady / total * activeF;
    }

    // 8. Kick envelope.
    {
        const int n = std::clamp (newSamples, 0, 2048);
        newSamples = 0;

        float bpPeak = 0.0f;
        for (int i = 2048 - n; i < 2048; ++i)
            bpPeak = std::max (bpPeak, std::abs (bandPassHistory[(size_t) i]));

        kickEnv = std::max (kickEnv * std::exp (-static_cast<float> (stepTime) / 0.06f), bpPeak);
    }

    // 9. Mono level statistics over the newest 1024 samples.
    float sumSquares = 0.0f, peakAbs = 0.0f;
    for (size_t i = 1024; i < 2048; ++i)
    {
        const float x = monoHistory[i];
        sumSquares += x * x;
        peakAbs = std::max (peakAbs, std::abs (x));
    }
    const float rms = std::sqrt (sumSquares / 1024.0f);

    // 10. Kick and punch references.
    {
        const float p = rms > rmsEnv ? decay (0.5f) : decay (0.88f);
        rmsEnv = (1.0f - p) * rms + p * rmsEnv;

        if (active && ! wasActive)
        {
            rmsRef = std::max (rmsRef, 0.7f * std::max (rms, rmsEnv));
            kickRef = std::max (kickRef, 0.7f * kickEnv);
        }

        if (active)
        {
            const float a = 1.0f - decay (0.995f);
            kickRef += (kickEnv - kickRef) * a;
            rmsRef += (rms - rmsRef) * a;
        }
    }

    // 11. Kick.
    {
        const float g = kickEnv > 0.0025f ? gate : 0.0f;
        const float target = std::min (1.0f, std::max (0.0f, (kickEnv / (kickRef + 0.0001f) - 1.1f) * 1.6f)) * g;
        frame.kick = snap (holdDecay (target, frame.kick, decay (0.82f)), active);
    }

    // 12. Bands.
    {
        const float t = static_cast<float> (stepTime);
        const float attackCoef = std::exp (-t / std::max (attackMs * 0.001f, 0.0001f));
        const float releaseCoef = std::exp (-t / std::max (releaseMs * 0.001f, 0.0001f));
        const float targets[3] = {
            std::min (1.0f, rangeSum[0] / std::max (1.0f, rangeCount[0]) * 1.35f * wBass),
            std::min (1.0f, rangeSum[1] / std::max (1.0f, rangeCount[1]) * 1.35f * wMid),
            std::min (1.0f, rangeSum[2] / std::max (1.0f, rangeCount[2]) * 1.6f * wHigh),
        };

        for (int i = 0; i < 3; ++i)
        {
            const float coef = targets[i] > bandEnv[i] ? attackCoef : releaseCoef;
            bandEnv[i] = (bandEnv[i] - targets[i]) * coef + targets[i];
            frame.bands[i] = bandEnv[i];
        }
    }

    // 13. Rms.
    {
        const float target = std::min (1.0f, rms * 2.2f * sensitivityGain * std::min (8.0f, autoGain));
        const float p = target > frame.rms ? decay (0.6f) : decay (0.9f);
        frame.rms = (1.0f - p) * target + p * frame.rms;
    }

    // 14. Punch.
    {
        const float g = rms > 0.003f ? gate : 0.0f;
        const float target = std::min (1.0f, std::max (0.0f, (rmsEnv / (rmsRef + 0.000001f) - 1.05f) * 1.4f)) * g;
        frame.punch = snap (holdDecay (target, frame.punch, decay (0.85f)), active);
    }

    // 15. Peak.
    frame.peak = std::max (decay (0.85f) * frame.peak,
                           std::min (1.0f, peakAbs * 1.5f * sensitivityGain * std::min (8.0f, autoGain)));

    // 16. Onset. The counters wrap at a multiple of 43, which keeps the slots.
    constexpr int countWrap = 43 * (1 << 24);
    const float hitFall = decay (0.86f);

    fluxHistory.value[fluxCount % 43] = fluxAll;
    fluxCount = (fluxCount + 1) % countWrap;
    onsetEnv = snap (peakDecay (fluxHistory.onsetScore (fluxAll, 0.0035f) * gate, onsetEnv, hitFall), active);
    frame.onset = onsetEnv;

    // 17. Hits.
    {
        const int slot = hitCount % 43;
        const float rise = std::max (kickEnv - prevKickEnv, 0.0f);
        prevKickEnv = kickEnv;

        kickRiseHistory.value[slot] = rise;
        midFluxHistory.value[slot] = fluxMid;
        highFluxHistory.value[slot] = fluxHigh;
        hitCount = (hitCount + 1) % countWrap;

        const float scores[3] = { kickRiseHistory.onsetScore (rise, 0.0025f),
                                  midFluxHistory.onsetScore (fluxMid, 0.0045f),
                                  highFluxHistory.onsetScore (fluxHigh, 0.0045f) };

        for (int i = 0; i < 3; ++i)
        {
            hitEnv[i] = snap (peakDecay (scores[i] * gate, hitEnv[i], hitFall), active);
            frame.hits[i] = hitEnv[i];
        }
    }

    // 18. Oscilloscope rows.
    float ll = 0.0f, rr = 0.0f, lr = 0.0f;
    {
        const float threshold = std::max (0.15f * peakAbs, 0.005f);
        const float displayGain = std::min (6.0f, autoGain);

        float filtered[3][256];

        const int monoStart = active ? findTrigger (monoHistory, 512, 1024, threshold, kernelMono, 11) : 1024;
        filterRow (monoHistory, monoStart, 4, 256, kernelMono, 11, filtered[0]);
        for (int k = 0; k < 256; ++k)
            frame.rows[1][k] = scopeByte (filtered[0][k], displayGain);

        const int stereoStart = active ? findTrigger (monoHistory, 1280, 1536, threshold, kernelStereo, 7) : 1536;
        filterRow (leftHistory, stereoStart, 2, 256, kernelStereo, 7, filtered[1]);
        filterRow (rightHistory, stereoStart, 2, 256, kernelStereo, 7, filtered[2]);
        for (int k = 0; k < 256; ++k)
        {
            const float l = filtered[1][k];
            const float r = filtered[2][k];
            frame.rows[2][k] = scopeByte (l, displayGain);
            frame.rows[3][k] = scopeByte (r, displayGain);
            ll += l * l;
            rr += r * r;
            lr += l * r;
        }
    }

    // 19. Stereo width and idle.
    double idleTarget = 0.0;

    if (active)
    {
        const float corr = lr / std::sqrt (std::max (1e-9f, ll * rr));
        const float widthTarget = std::clamp (0.7f * (1.0f - corr), 0.0f, 1.0f);
        frame.stereo += (widthTarget - frame.stereo) * (1.0f - decay (0.9f));
        silenceStart = 0.0;
    }
    else
    {
        if (juce::exactlyEqual (silenceStart, 0.0))
            silenceStart = clock;
        idleTarget = std::clamp ((clock - silenceStart - 1.2) / 1.2, 0.0, 1.0);
    }

    frame.idle = static_cast<float> (frame.idle + (idleTarget - frame.idle)
                                                      * (1.0 - std::pow (0.95, static_cast<double> (frameScale))));

    // 20. Tempo, beat and bar.
    if (host.hasBpm && host.bpm > 0.0)
    {
        priorFromHost = true;
        priorBpm = std::clamp (host.bpm, 40.0, 300.0);
    }
    else
    {
        priorFromHost = false;
        priorBpm = 120.0;
    }

    btAdvance (stepTime, gate > 0.0f ? static_cast<double> (fluxAll) : 0.0);

    const double hostTempo = priorFromHost ? host.bpm : 120.0;
    const bool hostPosition = host.playing && host.hasPpq;
    const bool useHost = host.beatSource == 0 ? true
                       : host.beatSource == 1 ? false
                                              : hostPosition && priorFromHost;

    const int tsNum = useHost && host.tsNum > 0 ? host.tsNum : 4;
    const int tsDen = useHost && host.tsDen > 0 ? host.tsDen : 4;
    frame.tsNum = tsNum;
    frame.tsDen = tsDen;
    const double quartersPerBar = std::max (0.25, tsNum * 4.0 / tsDen);

    double barPos = 0.0;

    if (useHost)
    {
        frame.bpm = static_cast<float> (hostTempo);

        if (hostPosition)
        {
            frame.beatPhase = phaseOf (host.ppq);
            barPos = (host.hasBarStart ? host.ppq - host.barStartPpq : host.ppq) / quartersPerBar;
        }
        else
        {
            freeBeatPos += hostTempo * stepTime / 60.0;
            frame.beatPhase = phaseOf (freeBeatPos);
            barPos = freeBeatPos / quartersPerBar;
        }
    }
    else
    {
        freeBeatPos += trackerBpm * stepTime / 60.0;
        frame.bpm = static_cast<float> (trackerBpm);
        frame.beatPhase = phaseOf (trackerBeat);
        barPos = trackerBeat * 0.25;
    }

    // An infinite host tempo must not leave the free count unusable afterwards.
    if (! std::isfinite (freeBeatPos))
        freeBeatPos = 0.0;

    frame.barPhase = phaseOf (barPos);
    frame.beatConf = static_cast<float> (trackerConf);

    return frame;
}

} // namespace prismel
