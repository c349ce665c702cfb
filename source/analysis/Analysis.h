#pragma once

#include "Frame.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <vector>

namespace prismel
{

// The sizes the analysis is built on, named once.
constexpr int kFftSize = 2048;                // the spectrum FFT, and the length of every history
constexpr int kFftSizeSmall = 1024;           // the flux FFT, over the newest half of the mono history
constexpr int kBins = kFftSize / 2;           // bins used of the spectrum FFT
constexpr int kBinsSmall = kFftSizeSmall / 2; // bins used of the flux FFT
constexpr int kFluxHistoryLength = 43;        // values an onset score is measured against
constexpr int kLoudnessEntries = 160;         // most steps the loudness mean holds
constexpr int kOnsetRingLength = 360;         // tempo tracker: six seconds of 1/60 s entries
constexpr int kBpmHistoryLength = 5;          // tempo estimates the target is the median of
constexpr int kMonoTaps = 11;                 // low-pass of the mono scope row (decimated by 4)
constexpr int kStereoTaps = 7;                // low-pass of the left and right scope rows (by 2)

// Time-weighted mean over the newest entries whose weights add up to a window.
struct SlidingMean
{
    double value[kLoudnessEntries] {};
    double weight[kLoudnessEntries] {};
    int head = 0;
    int count = 0;
    double weightedSum = 0.0;
    double weightSum = 0.0;

    // Adds one entry (value >= 0) and returns the weighted mean, never below 0.
    double push (double v, double w, double window) noexcept;

private:
    void dropOldest() noexcept;
};

// The last values of one detector; the write position is kept by its owner.
struct FluxHistory
{
    float value[kFluxHistoryLength] {};

    // Adaptive-threshold score in 0..1 of v against the median of the history.
    float onsetScore (float v, float floor) const noexcept;
};

// One biquad section: coefficients divided by a0, then the state.
struct BandPassFilter
{
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
};

double biquadMagnitude (double b0, double b1, double b2, double a1, double a2, double w) noexcept;
double kWeightingGain (double freqHz, double rate) noexcept;
void designLowpass (float* taps, int n, double cutoff) noexcept;
void slideWindow (std::vector<float>& history, const float* src, int n) noexcept;
float filteredAt (const std::vector<float>& history, int index, const float* taps, int count) noexcept;
int findTrigger (const std::vector<float>& history, int start, int end, float threshold,
                 const float* taps, int count) noexcept;

// Display level 0..255 of a smoothed bin magnitude m:
// (20 log10 (m + 1e-12) + 90) * 255 / 84, limited and truncated.
int binDisplayLevel (float magnitude) noexcept;
// The largest binDisplayLevel of n > 0 magnitudes, found without a logarithm.
int peakDisplayLevel (const float* magnitudes, int n) noexcept;

// What performFrequencyOnlyForwardTransform gives for bins 0..size/2, in place;
// data holds 2 * size floats, the first size of them the samples.
void magnitudesInPlace (const juce::dsp::FFT& transform, float* data, int size) noexcept;

// The audio analysis: slides new samples into its histories and computes one
// Frame per step. Its operations must not overlap; the processor runs them all
// on the message thread. Tests reach the state through AnalysisProbe.
class Analysis final
{
public:
    Analysis();
    ~Analysis();

    Analysis (const Analysis&) = delete;
    Analysis& operator= (const Analysis&) = delete;

    void setSampleRate (double rate);
    void reset();
    void resetTempo();

    // Non-finite samples are taken in as 0, so they cannot poison any state.
    void pushSamples (const float* mono, const float* left, const float* right, int n);

    /** One step: the twenty stages in order (AnalysisStep.cpp). The result stays
        valid until the next step or reset. */
    const Frame& analyse (double dt, const HostFacts& host, float sensitivityGain, float attackMs,
                          float releaseMs, float wBass, float wMid, float wHigh);

    // Tempo tracker (Tempo.cpp).
    void btAdvance (double dt, double strength);
    void btEstimate();
    double btComb (double period) const;

private:
    friend struct AnalysisProbe;

    // What one step's stages hand on to the later ones.
    struct Step
    {
        double time = 0.0;  // the clamped step time, seconds
        float scale = 0.0f; // step time * 60: every decay base b is applied as b^scale
        double power = 0.0; // K-weighted power of the smoothed spectrum
        bool wasActive = false;
        float activeF = 0.0f;
        float gate = 0.0f;
        float levelSum = 0.0f, weightSum = 0.0f, weightedLevel = 0.0f, centroidSum = 0.0f, logSum = 0.0f;
        float rangeSum[3] {}, rangeCount[3] {}; // band targets by range: bass, mid, high
        float fluxAll = 0.0f, fluxMid = 0.0f, fluxHigh = 0.0f;
        float transientRise = 0.0f, transientSteady = 0.0f; // sums over the flux bins
        float rms = 0.0f, peakAbs = 0.0f;
        float ll = 0.0f, rr = 0.0f, lr = 0.0f; // sums over the left and right scope rows

        float decay (float base) const noexcept;
    };

    // Spectrum and levels (AnalysisSpectrum.cpp).
    Step beginStep (double dt) noexcept;
    void computeSpectrum() noexcept;
    void sumBins (Step&) noexcept;
    void updateGate (Step&) noexcept;
    void writeSpectrumRow (Step&, float sensitivityGain) noexcept;
    void updateGainAndTimbre (const Step&) noexcept;
    void updateBands (const Step&, float attackMs, float releaseMs, float wBass, float wMid, float wHigh) noexcept;
    void updateRms (const Step&, float sensitivityGain) noexcept;
    void updatePeak (const Step&, float sensitivityGain) noexcept;

    // Flux, kick, hits and beat (AnalysisRhythm.cpp).
    void computeFlux (const Step&) noexcept;
    void updateTransientShares (const Step&) noexcept;
    void followKick (const Step&) noexcept;
    void updateReferences (const Step&) noexcept;
    void updateKick (const Step&) noexcept;
    void updatePunch (const Step&) noexcept;
    void updateOnset (const Step&) noexcept;
    void updateHits (const Step&) noexcept;
    void updateBeat (const Step&, const HostFacts& host);

    // Scope rows (AnalysisScope.cpp).
    void writeScopeRows (Step&) noexcept;

    // Stereo and idle (AnalysisStereo.cpp).
    void updateStereoAndIdle (const Step&) noexcept;

    double linearAt (double position) const noexcept;
    double lagScore (double lag, double sigma, const double* wholeSums) const;

    juce::dsp::FFT fft;
    juce::dsp::FFT fftSmall;
    double sampleRate = 0.0;
    double windowGain = 0.0;
    float window[kFftSize] {};
    float windowSmall[kFftSizeSmall] {};
    float fftWork[2 * kFftSize] {};
    float fftWorkSmall[2 * kFftSizeSmall] {};
    float binWeight[kBins] {};
    float weightedMag[kBins] {};
    float magSmall[kBinsSmall] {};
    float logMagSmall[kBinsSmall] {};
    float fluxRise[kBinsSmall] {};
    float transientRise[kBinsSmall] {};
    float transientSteady[kBinsSmall] {};
    std::vector<float> smoothMag;
    std::vector<float> prevLogMag;
    std::vector<float> fastEnv;
    std::vector<float> slowEnv;
    std::vector<float> monoHistory;
    std::vector<float> leftHistory;
    std::vector<float> rightHistory;
    std::vector<float> bandPassHistory;
    std::vector<float> bandPassScratch;
    int bandBins[kBands][2] {};
    float bandWeight[kBands] {};
    float bandLog2Centre[kBands] {};
    float bandLevel[kBands] {};
    FluxHistory fluxHistory;
    FluxHistory kickRiseHistory;
    FluxHistory midFluxHistory;
    FluxHistory highFluxHistory;
    int fluxCount = 0;
    int hitCount = 0;
    float onsetEnv = 0.0f;
    float autoGain = 1.0f;
    float hitEnv[3] {};
    float bandEnv[3] {};
    float rmsEnv = 0.0f;
    float rmsRef = 0.0001f;
    float kickRef = 0.0001f;
    float kickEnv = 0.0f;
    float prevKickEnv = 0.0f;
    float timbreState[3] {};
    BandPassFilter bandPass;
    int fluxBandLo[3] {};
    int fluxBandHi[3] {};
    int newSamples = 0;
    int framesSinceReset = 0;
    float kernelMono[kMonoTaps] {};
    float kernelStereo[kStereoTaps] {};
    SlidingMean loudnessMean;
    double loudnessPower = 0.0;
    bool active = false;
    double clock = 0.0;
    double silenceStart = 0.0;
    double freeBeatPos = 0.0;
    double onsetRing[kOnsetRingLength] {};
    double onsetLinear[kOnsetRingLength] {};
    double bpmHistory[kBpmHistoryLength] {};
    int ringPos = 0;
    int bpmHistoryPos = 0;
    int bpmHistoryFilled = 0;
    std::int64_t entryCount = 0;
    std::int64_t lastEstimateCount = 0;
    double entryClock = 0.0;
    double onsetPeak = 0.0;
    double trackerBpm = 120.0;
    double targetBpm = 120.0;
    double trackerBeat = 0.0;
    double phaseError = 0.0;
    double trackerConf = 0.0;
    double targetConf = 0.0;
    double priorBpm = 120.0;
    bool priorFromHost = false;
    Frame frame;
};

} // namespace prismel
