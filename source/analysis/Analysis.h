#pragma once

#include "Frame.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <vector>

namespace prismel
{

constexpr int kFftSize = 2048;

// Time-weighted mean over the newest entries whose weights add up to a window.
struct SlidingMean
{
    double value[160] {};
    double weight[160] {};
    int head = 0;
    int count = 0;
    double weightedSum = 0.0;
    double weightSum = 0.0;

    // Adds one entry (value >= 0) and returns the weighted mean, never below 0.
    double push (double v, double w, double window) noexcept;

private:
    void dropOldest() noexcept;
};

// The last 43 values of one detector; the write position is kept by its owner.
struct FluxHistory
{
    float value[43] {};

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

// The audio analysis: slides new samples into its histories and computes one
// Frame per step. Its operations must not overlap; the processor runs them all
// on the message thread. The state is public so its tables can be inspected.
class Analysis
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

    const Frame& analyse (double dt, const HostFacts& host, float sensitivityGain, float attackMs,
                          float releaseMs, float wBass, float wMid, float wHigh);

    // Tempo tracker.
    void btAdvance (double dt, double strength);
    void btEstimate();
    double btComb (double period) const;

    juce::dsp::FFT fft;
    juce::dsp::FFT fftSmall;
    double sampleRate = 0.0;
    double windowGain = 0.0;
    float window[2048] {};
    float windowSmall[1024] {};
    float fftWork[4096] {};
    float fftWorkSmall[2048] {};
    float binLevel[1024] {};
    float binWeight[1024] {};
    float magSmall[512] {};
    float logMagSmall[512] {};
    std::vector<float> smoothMag;
    std::vector<float> prevLogMag;
    std::vector<float> fastEnv;
    std::vector<float> slowEnv;
    std::vector<float> monoHistory;
    std::vector<float> leftHistory;
    std::vector<float> rightHistory;
    std::vector<float> bandPassHistory;
    std::vector<float> bandPassScratch;
    int bandBins[256][2] {};
    float bandWeight[256] {};
    float bandLog2Centre[256] {};
    float bandLevel[256] {};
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
    float kernelMono[11] {};
    float kernelStereo[7] {};
    SlidingMean loudnessMean;
    double loudnessPower = 0.0;
    bool active = false;
    double clock = 0.0;
    double silenceStart = 0.0;
    double freeBeatPos = 0.0;
    double onsetRing[360] {};
    double onsetLinear[360] {};
    double bpmHistory[5] {};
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

private:
    double linearAt (double position) const noexcept;
    double lagScore (double lag, double sigma) const;
};

} // namespace prismel
