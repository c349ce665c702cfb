// The stages of a step that measure change: flux, transient shares, kick,
// punch, onset and hits, and the tempo with the beat and bar phases.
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
// The detection counters wrap at a multiple of the history length, which
// keeps their slots.
constexpr int kCountWrap = kFluxHistoryLength * (1 << 24);

// x - floor(x) as a float in [0, 1); a value just below a whole number would
// otherwise round up to 1 in single precision.
float phaseOf (double x)
{
    const auto f = static_cast<float> (x - std::floor (x));
    return f < 1.0f ? f : 0.0f;
}

float holdDecay (float target, float old, float factor) { return target > old ? target : old * factor; }
float peakDecay (float target, float old, float factor) { return std::max (target, old * factor); }

// Below 0.01 with the gate closed, an envelope is silenced outright.
float snap (float v, bool active) { return ! active && v < 0.01f ? 0.0f : v; }
} // namespace

void Analysis::computeFlux (const Step& step) noexcept
{
    // The newest samples only: the flux answers faster than the spectrum.
    constexpr int newest = kFftSize - kFftSizeSmall;
    for (int i = 0; i < kFftSizeSmall; ++i)
        fftWorkSmall[i] = monoHistory[(size_t) (newest + i)] * windowSmall[i];
    magnitudesInPlace (fftSmall, fftWorkSmall, kFftSizeSmall);

    for (int k = 0; k < kBinsSmall; ++k)
    {
        magSmall[k] = fftWorkSmall[k] / static_cast<float> (kFftSizeSmall);
        logMagSmall[k] = std::log10 (1000.0f * magSmall[k] + 1.0f);
    }

    // Positive differences against the largest of three neighbours of the
    // previous step, so energy that moved by one bin is not new; 0 where the
    // difference is not above 0. sumBins adds them up.
    const float* prev = prevLogMag.data();
    fluxRise[0] = 0.0f;
    int k = 1;
#if JUCE_USE_SSE_INTRINSICS
    for (; k + 4 < kBinsSmall; k += 4)
    {
        const __m128 ref = _mm_max_ps (_mm_max_ps (_mm_loadu_ps (prev + k - 1), _mm_loadu_ps (prev + k)),
                                       _mm_loadu_ps (prev + k + 1));
        const __m128 d = _mm_sub_ps (_mm_loadu_ps (logMagSmall + k), ref);
        _mm_storeu_ps (fluxRise + k, _mm_and_ps (_mm_cmpgt_ps (d, _mm_setzero_ps()), d));
    }
#endif
    for (; k < kBinsSmall; ++k)
    {
        const float ref = std::max ({ prev[k - 1], prev[k], prev[std::min (k + 1, kBinsSmall - 1)] });
        const float d = logMagSmall[k] - ref;
        fluxRise[k] = d > 0.0f ? d : 0.0f;
    }
    std::copy (logMagSmall, logMagSmall + kBinsSmall, prevLogMag.begin());

    // The transient envelopes: a fast and a slow one per bin, and how far the
    // fast one stands above the slow one.
    const float t = static_cast<float> (step.time);
    const float fastA = 1.0f - std::exp (-t / 0.02f);
    const float slowA = 1.0f - std::exp (-t / 0.4f);
    float* fast = fastEnv.data();
    float* slow = slowEnv.data();

    for (k = 1; k < kBinsSmall; ++k)
    {
        fast[k] += (magSmall[k] - fast[k]) * fastA;
        slow[k] += (magSmall[k] - slow[k]) * slowA;
    }

    k = 1;
#if JUCE_USE_SSE_INTRINSICS
    for (; k + 4 <= kBinsSmall; k += 4)
    {
        const __m128 f = _mm_loadu_ps (fast + k), s = _mm_loadu_ps (slow + k);
        _mm_storeu_ps (transientRise + k, _mm_max_ps (_mm_sub_ps (f, s), _mm_setzero_ps()));
        _mm_storeu_ps (transientSteady + k, _mm_min_ps (f, s)); // f < s ? f : s, as std::min (s, f)
    }
#endif
    for (; k < kBinsSmall; ++k)
    {
        transientRise[k] = std::max (fast[k] - slow[k], 0.0f);
        transientSteady[k] = std::min (slow[k], fast[k]);
    }
}

void Analysis::updateTransientShares (const Step& step) noexcept
{
    const float total = step.transientRise + step.transientSteady + 1e-12f;
    frame.ts[0] = step.transientRise / total * step.activeF;
    frame.ts[1] = step.transientSteady / total * step.activeF;
}

void Analysis::followKick (const Step& step) noexcept
{
    // The band-passed samples that arrived since the previous step.
    const int n = std::clamp (newSamples, 0, kFftSize);
    newSamples = 0;

    float bpPeak = 0.0f;
    for (int i = kFftSize - n; i < kFftSize; ++i)
        bpPeak = std::max (bpPeak, std::abs (bandPassHistory[(size_t) i]));

    kickEnv = std::max (kickEnv * std::exp (-static_cast<float> (step.time) / 0.06f), bpPeak);
}

void Analysis::updateReferences (const Step& step) noexcept
{
    const float p = step.rms > rmsEnv ? step.decay (0.5f) : step.decay (0.88f);
    rmsEnv = (1.0f - p) * step.rms + p * rmsEnv;

    // Seeded when the gate opens, so the first hits are measured against the music.
    if (active && ! step.wasActive)
    {
        rmsRef = std::max (rmsRef, 0.7f * std::max (step.rms, rmsEnv));
        kickRef = std::max (kickRef, 0.7f * kickEnv);
    }

    if (active)
    {
        const float a = 1.0f - step.decay (0.995f);
        kickRef += (kickEnv - kickRef) * a;
        rmsRef += (step.rms - rmsRef) * a;
    }
}

void Analysis::updateKick (const Step& step) noexcept
{
    const float g = kickEnv > 0.0025f ? step.gate : 0.0f;
    const float target = std::min (1.0f, std::max (0.0f, (kickEnv / (kickRef + 0.0001f) - 1.1f) * 1.6f)) * g;
    frame.kick = snap (holdDecay (target, frame.kick, step.decay (0.82f)), active);
}

void Analysis::updatePunch (const Step& step) noexcept
{
    const float g = step.rms > 0.003f ? step.gate : 0.0f;
    const float target = std::min (1.0f, std::max (0.0f, (rmsEnv / (rmsRef + 0.000001f) - 1.05f) * 1.4f)) * g;
    frame.punch = snap (holdDecay (target, frame.punch, step.decay (0.85f)), active);
}

void Analysis::updateOnset (const Step& step) noexcept
{
    fluxHistory.value[fluxCount % kFluxHistoryLength] = step.fluxAll;
    fluxCount = (fluxCount + 1) % kCountWrap;
    const float score = fluxHistory.onsetScore (step.fluxAll, 0.0035f);
    onsetEnv = snap (peakDecay (score * step.gate, onsetEnv, step.decay (0.86f)), active);
    frame.onset = onsetEnv;
}

void Analysis::updateHits (const Step& step) noexcept
{
    const int slot = hitCount % kFluxHistoryLength;
    const float rise = std::max (kickEnv - prevKickEnv, 0.0f);
    prevKickEnv = kickEnv;

    kickRiseHistory.value[slot] = rise;
    midFluxHistory.value[slot] = step.fluxMid;
    highFluxHistory.value[slot] = step.fluxHigh;
    hitCount = (hitCount + 1) % kCountWrap;

    const float scores[3] = { kickRiseHistory.onsetScore (rise, 0.0025f),
                              midFluxHistory.onsetScore (step.fluxMid, 0.0045f),
                              highFluxHistory.onsetScore (step.fluxHigh, 0.0045f) };
    const float fall = step.decay (0.86f);

    for (int i = 0; i < 3; ++i)
    {
        hitEnv[i] = snap (peakDecay (scores[i] * step.gate, hitEnv[i], fall), active);
        frame.hits[i] = hitEnv[i];
    }
}

void Analysis::updateBeat (const Step& step, const HostFacts& host)
{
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

    // The tracker hears the raw flux, and only while the gate is open.
    btAdvance (step.time, step.gate > 0.0f ? static_cast<double> (step.fluxAll) : 0.0);

    const double hostTempo = priorFromHost ? host.bpm : 120.0;
    const bool hostPosition = host.playing && host.hasPpq;
    const bool useHost = host.beatSource == 0   ? true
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
            freeBeatPos += hostTempo * step.time / 60.0;
            frame.beatPhase = phaseOf (freeBeatPos);
            barPos = freeBeatPos / quartersPerBar;
        }
    }
    else
    {
        freeBeatPos += trackerBpm * step.time / 60.0;
        frame.bpm = static_cast<float> (trackerBpm);
        frame.beatPhase = phaseOf (trackerBeat);
        barPos = trackerBeat * 0.25; // a 4/4 bar of four tracker beats
    }

    // An infinite host tempo must not leave the free count unusable afterwards.
    if (! std::isfinite (freeBeatPos))
        freeBeatPos = 0.0;

    frame.barPhase = phaseOf (barPos);
    frame.beatConf = static_cast<float> (trackerConf);
}

} // namespace prismel
