// The analysis gives the same frames on FFTW and on JUCE's built-in FFT, which
// is what runs wherever the system has no single-precision FFTW.
#include "support/AnalysisProbe.h"
#include "analysis/FrameJson.h"

#include "support/BuiltinFft.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

// Runs two analyses side by side, one built while the built-in FFT is forced and one built the
// usual way. It first compares their raw magnitude spectra on the same noise. It then feeds both
// the same drum-like signal, 400 blocks of 384 samples at 48 kHz (3.2 s), and checks every frame
// field by field. If the usual analysis also lands on the built-in engine, the test still passes
// and only prints a note.
TEST (FftEngine, BuiltinEngineGivesTheSameFrames)
{
    bool builtinOk = false;
    // withBuiltinFft clears builtinOk when it cannot force the built-in engine; the skip message
    // ties that to FFTW already being loaded, so the test needs a process of its own.
    auto builtin = prismel::test::withBuiltinFft ([] { return std::make_unique<prismel::Analysis>(); }, builtinOk);
    if (! builtinOk)
        GTEST_SKIP() << "FFTW was already loaded in this process; run this test on its own";
    ASSERT_FALSE (prismel::test::fftwLoaded());

    auto usual = std::make_unique<prismel::Analysis>();
    // Read before anything else runs, so this records only whether building the usual analysis
    // loaded FFTW.
    const bool onFftw = prismel::test::fftwLoaded();

    // Both FFTs of the built-in engine do what the usual one does.
    float a[4096] {}, b[4096] {};
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int i = 0; i < 2048; ++i)
        a[i] = b[i] = dist (rng);
    prismel::AnalysisProbe (*builtin).fft.performFrequencyOnlyForwardTransform (a, true);
    prismel::AnalysisProbe (*usual).fft.performFrequencyOnlyForwardTransform (b, true);
    // The tolerance grows with the magnitude: a bin of 10 may differ by 1e-3 × 11 = 0.011.
    for (int k = 0; k <= 1024; ++k)
        ASSERT_NEAR (a[k], b[k], 1e-3f * (1.0f + b[k])) << k;

    // A drum-like signal through both.
    std::vector<float> block (384);
    prismel::HostFacts host;
    host.beatSource = 1;
    double t = 0.0;
    int rowDiffs = 0;

    for (int tick = 0; tick < 400; ++tick)
    {
        for (auto& s : block)
        {
            // A kick every 0.5 s (120 BPM) plus a noise burst every 0.25 s decaying over 30 ms;
            // 384 samples at 48 kHz is the 8 ms passed to analyse.
            const double sinceBeat = std::fmod (t, 0.5);
            s = prismel::test::kick (sinceBeat, 0.8f)
                + 0.1f * dist (rng) * (float) std::exp (-std::fmod (t, 0.25) / 0.03);
            t += 1.0 / 48000.0;
        }

        for (auto* an : { builtin.get(), usual.get() })
        {
            an->pushSamples (block.data(), block.data(), block.data(), 384);
            an->analyse (0.008, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f);
        }

        const auto& x = prismel::AnalysisProbe (*builtin).frame;
        const auto& y = prismel::AnalysisProbe (*usual).frame;
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_LE (std::abs (x.rows[0][i] - y.rows[0][i]), 2) << tick << " " << i;
            rowDiffs += x.rows[0][i] != y.rows[0][i];
        }
        ASSERT_NEAR (x.loud, y.loud, 1e-3f) << tick;
        ASSERT_NEAR (x.kick, y.kick, 1e-3f) << tick;
        ASSERT_NEAR (x.onset, y.onset, 0.02f) << tick;
        ASSERT_NEAR (x.timbre[0], y.timbre[0], 1e-3f) << tick;
        ASSERT_EQ (prismel::AnalysisProbe (*builtin).active, prismel::AnalysisProbe (*usual).active) << tick;
    }

    const auto& x0 = prismel::AnalysisProbe (*builtin).frame;
    const auto& y0 = prismel::AnalysisProbe (*usual).frame;
    EXPECT_NEAR (x0.bpm, y0.bpm, 0.5f);
    // 400 ticks × 256 bytes = 102,400 compared bytes; fewer than 2,048 (under 2%) may differ, each
    // by at most 2.
    EXPECT_LT (rowDiffs, 400 * 256 / 50);
    EXPECT_TRUE (juce::JSON::parse (prismel::frameToJSON (x0, -1, 0, 0, false)).isObject());

    if (! onFftw)
        std::cout << "[ note     ] no single-precision FFTW on this machine: both ran on the built-in engine\n";
}
