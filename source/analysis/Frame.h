#pragma once

#include <cstdint>

namespace prismel
{

// Bytes in each row of a frame; the spectrum row has one per logarithmic band.
constexpr int kBands = 256;

// One analysis result: the rows the page draws and the measures of the moment.
struct Frame
{
    std::uint8_t rows[4][kBands] {};
    float rms = 0.0f;
    float peak = 0.0f;
    float onset = 0.0f;
    float bands[3] {};
    float stereo = 0.0f;
    float idle = 1.0f;
    float beatPhase = 0.0f;
    float barPhase = 0.0f;
    float bpm = 120.0f;
    float punch = 0.0f;
    float kick = 0.0f;
    float loud = 0.0f;
    float hits[3] {};
    float timbre[3] {};
    float ts[2] {};
    float beatConf = 0.0f;
    int tsNum = 4;
    int tsDen = 4;
};

// Per-tick snapshot of the host transport and the chosen beat source.
struct HostFacts
{
    bool playing = false;
    bool hasBpm = false;
    bool hasPpq = false;
    bool hasBarStart = false;
    double bpm = 120.0;
    double ppq = 0.0;
    double barStartPpq = 0.0;
    int tsNum = 4;
    int tsDen = 4;
    int beatSource = 2; // 0 Host, 1 Auto, 2 Hybrid
};

} // namespace prismel
