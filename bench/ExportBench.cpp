// Recording costs: how fast decoded video chunks reach the disk, and what the
// export capture step adds to an audio block beside a plain copy of it.
#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using prismel::test::internals;

namespace
{
// Keeps the benchmark's recordings out of the user's videos folder.
struct BenchHome
{
    BenchHome()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("prismel-export-bench", "", false);
        (void) root.getChildFile ("Vids").createDirectory();
        (void) root.getChildFile (".config/user-dirs.dirs").create();
        (void) root.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_VIDEOS_DIR=\"$HOME/Vids\"\n", false, false, "\n");
        if (const char* h = std::getenv ("HOME"))
            oldHome = h;
        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
    }

    ~BenchHome()
    {
        ::setenv ("HOME", oldHome.toRawUTF8(), 1);
        (void) root.deleteRecursively();
    }

    juce::File root;
    juce::String oldHome;
};

void BM_ExportAppend (benchmark::State& state)
{
    BenchHome home;
    PrismelAudioProcessor proc;

    const auto chunkBytes = static_cast<size_t> (state.range (0));
    juce::MemoryBlock chunk (chunkBytes);
    juce::Random (3).fillBitsRandomly (chunk.getData(), chunk.getSize());
    const auto text = juce::Base64::toBase64 (chunk.getData(), chunk.getSize());

    const auto& session = internals (proc).session;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (proc.exportAppend ("bench", text));

        // Start over now and then so the benchmark does not fill the disk.
        if (session != nullptr && session->videoBytes > (juce::int64) 64 * 1024 * 1024)
        {
            state.PauseTiming();
            const auto file = session->videoFile;
            (void) proc.finishSession (false);
            (void) file.deleteFile();
            (void) file.withFileExtension (".wav").deleteFile();
            state.ResumeTiming();
        }
    }

    (void) proc.finishSession (false);
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (chunkBytes));
}
BENCHMARK (BM_ExportAppend)->Arg (16 * 1024)->Arg (256 * 1024)->Unit (benchmark::kMicrosecond);

juce::AudioBuffer<float> noiseBlock (int n)
{
    juce::AudioBuffer<float> b (2, n);
    juce::Random rng (9);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, rng.nextFloat() - 0.5f);
    return b;
}

// The capture step alone: the FIFO write of one stereo block.
void BM_CaptureStepWrite (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const auto block = noiseBlock (n);
    ExportAudioTap tap;
    tap.prepare (524288);

    for (auto _ : state)
    {
        tap.write (block.getReadPointer (0), block.getReadPointer (1), n);
        // The pump's role, amortised: keep room in the FIFO.
        if (tap.available() > 262144)
            tap.reset();
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * n);
}
BENCHMARK (BM_CaptureStepWrite)->Arg (64)->Arg (512)->Arg (4096);

// The same samples copied plainly into another stereo buffer.
void BM_PlainCopy (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const auto block = noiseBlock (n);
    std::vector<float> l (static_cast<size_t> (n)), r (static_cast<size_t> (n));

    for (auto _ : state)
    {
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, l.data());
        std::copy (block.getReadPointer (1), block.getReadPointer (1) + n, r.data());
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * n);
}
BENCHMARK (BM_PlainCopy)->Arg (64)->Arg (512)->Arg (4096);

// A whole processBlock with and without the capture armed.
void BM_ProcessBlock (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const bool armed = state.range (1) != 0;
    PrismelAudioProcessor proc;
    auto block = noiseBlock (n);
    juce::MidiBuffer midi;
    auto& exportTap = internals (proc).exportTap;
    internals (proc).exportArmed.store (armed);

    for (auto _ : state)
    {
        proc.processBlock (block, midi);
        if (armed && exportTap.available() > 262144)
            exportTap.reset();
    }
    internals (proc).exportArmed.store (false);
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * n);
    state.SetLabel (armed ? "armed" : "disarmed");
}
BENCHMARK (BM_ProcessBlock)->ArgsProduct ({ { 64, 512, 4096 }, { 0, 1 } });
} // namespace
