// One analysis step: the twenty stages that turn the histories into a Frame,
// in the order they must run. A stage reads what the earlier ones wrote: the
// spectrum row uses the automatic gain before it moves, the rms, the peak and
// the scope rows the moved one; the references use the rms of the levels.
#include "Analysis.h"

#include <cmath>

namespace prismel
{

float Analysis::Step::decay (float base) const noexcept { return std::pow (base, scale); }

const Frame& Analysis::analyse (double dt, const HostFacts& host, float sensitivityGain, float attackMs,
                                float releaseMs, float wBass, float wMid, float wHigh)
{
    juce::ScopedNoDenormals noDenormals;

    auto step = beginStep (dt);                                  //  1 step time and clock
    computeSpectrum();                                           //  2 large spectrum
    computeFlux (step);                                          //  3 small spectrum, flux rises, transient envelopes
    sumBins (step);                                              //  4 power, flux, transient and level sums
    updateGate (step);                                           //  5 loudness and signal gate
    writeSpectrumRow (step, sensitivityGain);                    //  6 spectrum row and band levels
    updateGainAndTimbre (step);                                  //  7 automatic gain and timbre
    updateTransientShares (step);                                //  8 transient shares
    followKick (step);                                           //  9 kick envelope
    updateReferences (step);                                     // 10 kick and punch references
    updateKick (step);                                           // 11 kick
    updateBands (step, attackMs, releaseMs, wBass, wMid, wHigh); // 12 bands
    updateRms (step, sensitivityGain);                           // 13 rms
    updatePunch (step);                                          // 14 punch
    updatePeak (step, sensitivityGain);                          // 15 peak
    updateOnset (step);                                          // 16 onset
    updateHits (step);                                           // 17 hits
    writeScopeRows (step);                                       // 18 oscilloscope rows
    updateStereoAndIdle (step);                                  // 19 stereo width and idle
    updateBeat (step, host);                                     // 20 tempo, beat and bar

    return frame;
}

} // namespace prismel
