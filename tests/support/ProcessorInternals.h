/*
 * Builds one object that reaches both the recorder's members, through the Recorder::TestAccess
 * base bound to p.recorder, and the processor's own members, each as a reference to the live
 * member. internals() returns such an object by value; since it holds only references, every copy
 * points at the same processor and must not outlive it. The const overload casts constness away,
 * so a test holding a const processor can still write through it.
 */
#pragma once

// What tests and benchmarks read and set inside a processor: its members by
// their own names, as references, through internals (proc).
#include "PluginProcessor.h"
#include "support/RecorderInternals.h"

// As a nested type of the processor it may name the processor's private members, as the language
// allows nested classes to do.
struct PrismelAudioProcessor::TestAccess final : prismel::Recorder::TestAccess
{
    // The base is built first from p.recorder; the initialisers follow the members' declaration
    // order, which is the order they actually run in.
    explicit TestAccess (PrismelAudioProcessor& p)
        : prismel::Recorder::TestAccess (p.recorder),
          apvts (p.apvts),
          uiWidth (p.uiWidth),
          uiHeight (p.uiHeight),
          analysis (p.analysis),
          tap (p.tap),
          hostBpm (p.hostBpm),
          hostPpq (p.hostPpq),
          hostPlaying (p.hostPlaying),
          hostHasBpm (p.hostHasBpm),
          hostHasPpq (p.hostHasPpq),
          hostHasBarStart (p.hostHasBarStart),
          hostBarStartPpq (p.hostBarStartPpq),
          hostTimeSigNum (p.hostTimeSigNum),
          hostTimeSigDen (p.hostTimeSigDen),
          lastNote (p.lastNote),
          lastVelocity (p.lastVelocity),
          noteCount (p.noteCount),
          sampleRate (p.sampleRate),
          openGestures (p.openGestures),
          uiReady (p.uiReady),
          paramsDirty (p.paramsDirty),
          stateDirty (p.stateDirty),
          resetRequested (p.resetRequested)
    {
    }

    // The atomics are bound as references, so loads and stores through them act on the processor's
    // own atomics with their usual ordering.
    juce::AudioProcessorValueTreeState& apvts;
    std::atomic<int>& uiWidth;
    std::atomic<int>& uiHeight;
    prismel::Analysis& analysis;
    prismel::Tap& tap;
    std::atomic<double>& hostBpm;
    std::atomic<double>& hostPpq;
    std::atomic<bool>& hostPlaying;
    std::atomic<bool>& hostHasBpm;
    std::atomic<bool>& hostHasPpq;
    std::atomic<bool>& hostHasBarStart;
    std::atomic<double>& hostBarStartPpq;
    std::atomic<int>& hostTimeSigNum;
    std::atomic<int>& hostTimeSigDen;
    std::atomic<int>& lastNote;
    std::atomic<int>& lastVelocity;
    std::atomic<int>& noteCount;
    std::atomic<double>& sampleRate;
    juce::StringArray& openGestures;
    std::atomic<bool>& uiReady;
    std::atomic<bool>& paramsDirty;
    std::atomic<bool>& stateDirty;
    std::atomic<bool>& resetRequested;
};

namespace prismel::test
{
inline PrismelAudioProcessor::TestAccess internals (PrismelAudioProcessor& proc)
{
    return PrismelAudioProcessor::TestAccess (proc);
}

inline PrismelAudioProcessor::TestAccess internals (const PrismelAudioProcessor& proc)
{
    // Casting away const lets the same TestAccess type serve both overloads; writes through it
    // change the processor the caller holds as const.
    return PrismelAudioProcessor::TestAccess (const_cast<PrismelAudioProcessor&> (proc));
}
} // namespace prismel::test
