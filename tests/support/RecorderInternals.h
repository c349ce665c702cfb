#pragma once

// What tests and benchmarks read and set inside a recorder: its members by
// their own names, as references.
#include "export/Recorder.h"

struct prismel::Recorder::TestAccess
{
    explicit TestAccess (Recorder& r)
        : session (r.session),
          exportTap (r.exportTap),
          exportArmed (r.exportArmed),
          firstBlockTime (r.firstBlockTime),
          exportThread (r.exportThread),
          finishWorker (r.finishWorker),
          exportScratch (r.exportScratch),
          ffmpegPath (r.ffmpegPath),
          ffmpegSearched (r.ffmpegSearched)
    {
    }

    std::unique_ptr<ExportSession>& session;
    ExportAudioTap& exportTap;
    std::atomic<bool>& exportArmed;
    std::atomic<juce::int64>& firstBlockTime;
    juce::TimeSliceThread& exportThread;
    FinishWorker& finishWorker;
    juce::AudioBuffer<float>& exportScratch;
    juce::String& ffmpegPath;
    bool& ffmpegSearched;
};
