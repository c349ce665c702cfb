/*
 * Binds a reference to each listed member of an Analysis under the member's own name, so a test
 * reads and writes the live state rather than a copy. The probe owns nothing and must not outlive
 * the analysis it was built from. The two FFT objects are bound const, so they can be used but not
 * replaced through the probe. The macro is undefined at the end of the header, so it leaves no
 * name behind for the files that include it.
 */
#pragma once

// The analysis's private state for tests, read and written in place:
//     auto s = prismel::AnalysisProbe (analysis);
//     s.trackerBpm = 101.0;
#include "analysis/Analysis.h"

namespace prismel
{

// Declares a reference of the member's own declared type and binds it in a default member
// initialiser, which reads a; that is why a must be declared above every use of the macro.
#define PRISMEL_PROBE(member) decltype (Analysis::member)& member = a.member;

struct AnalysisProbe
{
    // Only binds a; the members below then initialise from it in declaration order.
    explicit AnalysisProbe (Analysis& analysis) noexcept : a (analysis) {}

    // Declared before every other member, because members initialise in declaration order and each
    // initialiser below reads a; declared later, they would read an unbound reference.
    Analysis& a;
    const juce::dsp::FFT& fft = a.fft;
    const juce::dsp::FFT& fftSmall = a.fftSmall;
    PRISMEL_PROBE (sampleRate)
    PRISMEL_PROBE (windowGain)
    PRISMEL_PROBE (window)
    PRISMEL_PROBE (windowSmall)
    PRISMEL_PROBE (fftWork)
    PRISMEL_PROBE (fftWorkSmall)
    PRISMEL_PROBE (binWeight)
    PRISMEL_PROBE (magSmall)
    PRISMEL_PROBE (logMagSmall)
    PRISMEL_PROBE (smoothMag)
    PRISMEL_PROBE (prevLogMag)
    PRISMEL_PROBE (fastEnv)
    PRISMEL_PROBE (slowEnv)
    PRISMEL_PROBE (monoHistory)
    PRISMEL_PROBE (leftHistory)
    PRISMEL_PROBE (rightHistory)
    PRISMEL_PROBE (bandPassHistory)
    PRISMEL_PROBE (bandPassScratch)
    PRISMEL_PROBE (bandBins)
    PRISMEL_PROBE (bandWeight)
    PRISMEL_PROBE (bandLog2Centre)
    PRISMEL_PROBE (bandLevel)
    PRISMEL_PROBE (fluxHistory)
    PRISMEL_PROBE (kickRiseHistory)
    PRISMEL_PROBE (midFluxHistory)
    PRISMEL_PROBE (highFluxHistory)
    PRISMEL_PROBE (fluxCount)
    PRISMEL_PROBE (hitCount)
    PRISMEL_PROBE (onsetEnv)
    PRISMEL_PROBE (autoGain)
    PRISMEL_PROBE (hitEnv)
    PRISMEL_PROBE (bandEnv)
    PRISMEL_PROBE (rmsEnv)
    PRISMEL_PROBE (rmsRef)
    PRISMEL_PROBE (kickRef)
    PRISMEL_PROBE (kickEnv)
    PRISMEL_PROBE (prevKickEnv)
    PRISMEL_PROBE (timbreState)
    PRISMEL_PROBE (bandPass)
    PRISMEL_PROBE (fluxBandLo)
    PRISMEL_PROBE (fluxBandHi)
    PRISMEL_PROBE (newSamples)
    PRISMEL_PROBE (framesSinceReset)
    PRISMEL_PROBE (kernelMono)
    PRISMEL_PROBE (kernelStereo)
    PRISMEL_PROBE (loudnessMean)
    PRISMEL_PROBE (loudnessPower)
    PRISMEL_PROBE (active)
    PRISMEL_PROBE (clock)
    PRISMEL_PROBE (silenceStart)
    PRISMEL_PROBE (freeBeatPos)
    PRISMEL_PROBE (onsetRing)
    PRISMEL_PROBE (onsetLinear)
    PRISMEL_PROBE (bpmHistory)
    PRISMEL_PROBE (ringPos)
    PRISMEL_PROBE (bpmHistoryPos)
    PRISMEL_PROBE (bpmHistoryFilled)
    PRISMEL_PROBE (entryCount)
    PRISMEL_PROBE (lastEstimateCount)
    PRISMEL_PROBE (entryClock)
    PRISMEL_PROBE (onsetPeak)
    PRISMEL_PROBE (trackerBpm)
    PRISMEL_PROBE (targetBpm)
    PRISMEL_PROBE (trackerBeat)
    PRISMEL_PROBE (phaseError)
    PRISMEL_PROBE (trackerConf)
    PRISMEL_PROBE (targetConf)
    PRISMEL_PROBE (priorBpm)
    PRISMEL_PROBE (priorFromHost)
    PRISMEL_PROBE (frame)

    double linearAt (double position) const noexcept { return a.linearAt (position); }
};

#undef PRISMEL_PROBE

} // namespace prismel
