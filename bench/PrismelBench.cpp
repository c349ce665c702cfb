// Cost of one frame tick against its floor, the two FFTs of a step on JUCE's
// built-in engine, and against the same two on the engine the analysis uses
// (the system's FFTW when it loads), all measured in the same run.
#include "PluginProcessor.h"
#include "analysis/FrameJson.h"

#include "support/BuiltinFft.h"
#include "support/ProcessorInternals.h"
#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

using prismel::test::internals;

namespace
{
constexpr int block = 384; // 8 ms at 48 kHz

// Ten seconds of a drum pattern over a quiet noise bed, stereo, cycled.
struct Music
{
    Music()
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        const int n = 48000 * 10;
        left.resize ((size_t) n);
        right.resize ((size_t) n);

        for (int i = 0; i < n; ++i)
        {
            const double t = i / 48000.0;
            const double sinceBeat = std::fmod (t, 0.5);
            const float kick = prismel::test::kick (sinceBeat, 0.8f);
            const float hat = 0.15f * dist (rng) * (float) std::exp (-std::fmod (t, 0.25) / 0.03);
            const float pad = 0.1f * (float) std::sin (6.283185307179586 * 220.0 * t);
            left[(size_t) i] = kick + hat + pad + 0.02f * dist (rng);
            right[(size_t) i] = kick + hat - pad + 0.02f * dist (rng);
        }
    }

    const float* leftAt (size_t pos) const { return left.data() + pos % (left.size() - block); }
    const float* rightAt (size_t pos) const { return right.data() + pos % (right.size() - block); }

    std::vector<float> left, right;
};

const Music& music()
{
    static const Music m;
    return m;
}

// The floor: one 2048- and one 1024-point FFT on JUCE's built-in engine, built
// before anything loads the system's FFTW.
struct BuiltinFfts
{
    std::unique_ptr<juce::dsp::FFT> large, small;
    bool builtin = false;
};

BuiltinFfts& builtinFfts()
{
    static BuiltinFfts f;
    return f;
}

void fftRun (benchmark::State& state, const juce::dsp::FFT& fft, int size)
{
    std::vector<float> input ((size_t) size), work ((size_t) size * 2);
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (auto& v : input)
        v = dist (rng);

    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), work.begin());
        std::fill (work.begin() + size, work.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (work.data(), true);
        benchmark::DoNotOptimize (work.data());
    }
}

void BM_BuiltinFft2048 (benchmark::State& state) { fftRun (state, *builtinFfts().large, 2048); }
void BM_BuiltinFft1024 (benchmark::State& state) { fftRun (state, *builtinFfts().small, 1024); }

// The same transforms on the engine the analysis uses (FFTW when it loads).
void BM_AnalysisFft2048 (benchmark::State& state)
{
    static const juce::dsp::FFT fft (11);
    fftRun (state, fft, 2048);
}

void BM_AnalysisFft1024 (benchmark::State& state)
{
    static const juce::dsp::FFT fft (10);
    fftRun (state, fft, 1024);
}

void BM_TickFrameJSON (benchmark::State& state)
{
    auto proc = std::make_unique<PrismelAudioProcessor>();
    proc->prepareToPlay (48000.0, block);
    auto& tap = internals (*proc).tap;
    size_t pos = 0;

    for (auto _ : state)
    {
        tap.push (music().leftAt (pos), music().rightAt (pos), 2, block);
        pos += block;
        auto text = proc->tickFrameJSON (0.008);
        benchmark::DoNotOptimize (text);
    }
}

void BM_AnalysisStep (benchmark::State& state)
{
    auto analysis = std::make_unique<prismel::Analysis>();
    std::vector<float> mono (block);
    prismel::HostFacts host;
    size_t pos = 0;

    for (auto _ : state)
    {
        const float* l = music().leftAt (pos);
        const float* r = music().rightAt (pos);
        for (int i = 0; i < block; ++i)
            mono[(size_t) i] = (l[i] + r[i]) * 0.5f;
        pos += block;

        analysis->pushSamples (mono.data(), l, r, block);
        benchmark::DoNotOptimize (&analysis->analyse (0.008, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f));
    }
}

void BM_FrameToJSON (benchmark::State& state)
{
    // A frame from the middle of the music, so every number has its digits.
    auto analysis = std::make_unique<prismel::Analysis>();
    std::vector<float> mono (block);
    prismel::HostFacts host;
    const prismel::Frame* frame = nullptr;
    for (size_t pos = 0; pos < 48000 * 3; pos += block)
    {
        for (int i = 0; i < block; ++i)
            mono[(size_t) i] = (music().leftAt (pos)[i] + music().rightAt (pos)[i]) * 0.5f;
        analysis->pushSamples (mono.data(), music().leftAt (pos), music().rightAt (pos), block);
        frame = &analysis->analyse (0.008, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f);
    }

    for (auto _ : state)
    {
        auto text = prismel::frameToJSON (*frame, 64, 100, 12, true);
        benchmark::DoNotOptimize (text);
    }
}

BENCHMARK (BM_TickFrameJSON);
BENCHMARK (BM_AnalysisStep);
BENCHMARK (BM_FrameToJSON);
BENCHMARK (BM_BuiltinFft2048);
BENCHMARK (BM_BuiltinFft1024);
BENCHMARK (BM_AnalysisFft2048);
BENCHMARK (BM_AnalysisFft1024);

// Keeps the mean time per iteration of every benchmark, over all its
// repetitions, for the ratio at the end.
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            const auto& name = run.run_name.function_name;

            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
            {
                auto& t = totals[name];
                t.first += run.real_accumulated_time;
                t.second += (double) run.iterations;
            }
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")
            {
                // With --benchmark_report_aggregates_only only the aggregates arrive.
                means[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> meanSeconds() const
    {
        auto m = means;
        for (const auto& [name, t] : totals)
            m[name] = t.first / t.second;
        return m;
    }

private:
    std::map<std::string, std::pair<double, double>> totals;
    std::map<std::string, double> means;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    bool largeBuiltin = false, smallBuiltin = false;
    auto& floor = builtinFfts();
    floor.large = prismel::test::withBuiltinFft ([] { return std::make_unique<juce::dsp::FFT> (11); }, largeBuiltin);
    floor.small = prismel::test::withBuiltinFft ([] { return std::make_unique<juce::dsp::FFT> (10); }, smallBuiltin);
    floor.builtin = largeBuiltin && smallBuiltin;

    // PRISMEL_BENCH_NO_FFTW=1 keeps the stand-in loaded for the whole run, so
    // the analysis itself runs on the built-in engine, as without FFTW.
    if (const char* noFftw = std::getenv ("PRISMEL_BENCH_NO_FFTW"); noFftw != nullptr && *noFftw == '1')
        dlopen (PRISMEL_NO_FFTW, RTLD_NOW | RTLD_LOCAL);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto s = reporter.meanSeconds();
    const auto tick = s.find ("BM_TickFrameJSON");
    const auto large = s.find ("BM_BuiltinFft2048");
    const auto small = s.find ("BM_BuiltinFft1024");
    const auto analysisLarge = s.find ("BM_AnalysisFft2048");
    const auto analysisSmall = s.find ("BM_AnalysisFft1024");

    if (tick != s.end() && large != s.end() && small != s.end())
    {
        const double floorSeconds = large->second + small->second;
        std::printf ("\nmean tick %.2f us, built-in FFTs 2048 + 1024 %.2f us: ratio %.3f (target at most 1)\n",
                     tick->second * 1e6, floorSeconds * 1e6, tick->second / floorSeconds);
    }

    // The same tick against the pair on the engine it runs on itself.
    if (tick != s.end() && analysisLarge != s.end() && analysisSmall != s.end())
    {
        const double pairSeconds = analysisLarge->second + analysisSmall->second;
        std::printf ("mean tick %.2f us, analysis FFTs 2048 + 1024 %.2f us: ratio %.3f (target at most 2)\n",
                     tick->second * 1e6, pairSeconds * 1e6, tick->second / pairSeconds);
    }

    if (tick != s.end())
    {
        const juce::dsp::FFT probe (10);
        std::printf ("the analysis FFTs run on %s\n",
                     prismel::test::fftwLoaded() ? "the system's FFTW" : "JUCE's built-in engine (no FFTW found)");
    }

    if (! floor.builtin)
        std::printf ("warning: the floor could not be pinned to the built-in engine\n");

    return 0;
}
