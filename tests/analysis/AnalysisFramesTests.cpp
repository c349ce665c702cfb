// The exact frame texts the analysis gives for fixed signals, pinned as
// hashes at checkpoints: any change in any byte of any frame shows here, with
// the stretch of ticks where it first appeared. Runs on JUCE's built-in FFT,
// which is this program's own code, so the bytes do not depend on the FFTW
// build of the machine. This file sorts first among the tests so that a run of
// the whole binary reaches it before anything has loaded FFTW.
#include "analysis/Analysis.h"
#include "analysis/FrameJson.h"

#include "support/BuiltinFft.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr int checkpoint = 100; // ticks between two pinned hashes

// A small generator of its own, so the signals never depend on a library's
// distributions.
struct Noise
{
    std::uint32_t state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    }
};

struct Stereo
{
    float left, right;
};

struct Case
{
    const char* name;
    double rate;
    int ticks;
    std::function<Stereo (double t)> signal;
    std::function<int (int tick)> blockSize;        // samples pushed before each tick
    std::function<double (int tick, int block)> dt; // the tick's time step
    std::function<prismel::HostFacts (double t)> host;
    float gain, attackMs, releaseMs, wBass, wMid, wHigh;
};

std::uint64_t fnv (std::uint64_t h, const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char> (p[i])) * 1099511628211ull;
    return h;
}

// A drum pattern at 120 bpm over a pad and a noise bed, left and right apart.
std::function<Stereo (double)> music()
{
    auto noise = std::make_shared<Noise> (Noise { 1 });
    return [noise] (double t) {
        const double sinceBeat = std::fmod (t, 0.5);
        const float kick = prismel::test::kick (sinceBeat, 0.8f);
        const float hat = 0.15f * noise->next() * static_cast<float> (std::exp (-std::fmod (t, 0.25) / 0.03));
        const float pad = 0.1f * static_cast<float> (std::sin (twoPi * 220.0 * t));
        return Stereo { kick + hat + pad + 0.02f * noise->next(), kick + hat - pad + 0.02f * noise->next() };
    };
}

// A sine gliding from 30 Hz to 15 kHz over six seconds, the right channel a
// quarter period behind.
std::function<Stereo (double)> sweep()
{
    return [] (double t) {
        const double phase = twoPi * 30.0 * 6.0 / std::log (500.0) * (std::pow (500.0, t / 6.0) - 1.0);
        return Stereo { 0.5f * static_cast<float> (std::sin (phase)), 0.5f * static_cast<float> (std::cos (phase)) };
    };
}

// Bursts of noise of falling level with digital silence between them.
std::function<Stereo (double)> bursts()
{
    auto noise = std::make_shared<Noise> (Noise { 7 });
    return [noise] (double t) {
        const double cycle = std::fmod (t, 2.0);
        const float level = 0.6f * static_cast<float> (std::pow (0.3, std::floor (t / 2.0)));
        if (cycle > 1.0)
            return Stereo { 0.0f, 0.0f };
        const float v = level * noise->next();
        return Stereo { v, -0.5f * v + 0.3f * level * noise->next() };
    };
}

prismel::HostFacts noHost (double)
{
    prismel::HostFacts h;
    h.beatSource = 1;
    return h;
}

std::vector<Case> cases()
{
    std::vector<Case> c;

    c.push_back ({ "music at 48 kHz, tracker", 48000.0, 1200, music(), [] (int) { return 384; },
                   [] (int, int) { return 0.008; }, noHost, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f });

    // Uneven blocks, the host playing 7/8 at 128 bpm with a bar start.
    c.push_back ({ "music at 44.1 kHz, host", 44100.0, 900, music(), [] (int tick) { return tick % 3 == 2 ? 354 : 352; },
                   [] (int, int block) { return block / 44100.0; },
                   [] (double t) {
                       prismel::HostFacts h;
                       h.playing = h.hasBpm = h.hasPpq = h.hasBarStart = true;
                       h.bpm = 128.0;
                       h.ppq = -1.0 + t * 128.0 / 60.0;
                       h.barStartPpq = std::floor (h.ppq / 3.5) * 3.5;
                       h.tsNum = 7;
                       h.tsDen = 8;
                       h.beatSource = 2;
                       return h;
                   },
                   1.6f, 0.0f, 0.0f, 1.2f, 0.8f, 1.5f });

    c.push_back ({ "sweep at 96 kHz", 96000.0, 800, sweep(), [] (int) { return 768; },
                   [] (int, int) { return 0.008; }, noHost, 0.5f, 40.0f, 500.0f, 1.0f, 1.0f, 1.0f });

    // Irregular and broken steps, the host stopped with a tempo.
    c.push_back ({ "bursts at 48 kHz, odd steps", 48000.0, 1000, bursts(),
                   [] (int tick) { return tick % 7 == 3 ? 0 : (tick % 11 == 5 ? 3000 : 384); },
                   [] (int tick, int) {
                       const double steps[] = { 0.008, 0.0, 0.3, 0.016, std::nan (""), 0.004, 0.008, -1.0 };
                       return tick % 5 == 0 ? steps[(tick / 5) % 8] : 0.008;
                   },
                   [] (double) {
                       prismel::HostFacts h;
                       h.hasBpm = true;
                       h.bpm = 90.0;
                       h.beatSource = 0;
                       return h;
                   },
                   1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f });

    return c;
}

// The expected hashes, in the order of cases().
const std::vector<std::vector<std::uint64_t>> expected = {
    { 0xaff251536816d8f4ull, 0xee3c07e16674af7bull, 0xd4b151dee0041b20ull, 0x7da557af5087f06cull,
      0x61a880e914e54f12ull, 0x38f28a73881fba01ull, 0xced0cc455552f226ull, 0x092402fd1f12333cull,
      0x6db2d019eba484d7ull, 0x529b1d7a480d862aull, 0x7ce597c79d5f374dull, 0x5dda7d31b9a75bceull },
    { 0x03df38b410b5d80aull, 0x847bdb289a8d062full, 0x2cdfa528d4ba381cull, 0x5fe346e67b3123afull,
      0x0a2e046d2f2006cbull, 0xabee6fb40bac4146ull, 0x903627c12d1f0016ull, 0x8b9b2601251d3b25ull,
      0xcbd93318ca440405ull },
    { 0x81c9e88a98439a3full, 0x315521d8b5908ea7ull, 0x5d85c422fae43d80ull, 0x5a21ca41c8de3943ull,
      0xdc5a74c63f61ad60ull, 0xa90e70b085059659ull, 0x0822fce3ca7eb30eull, 0xbbecb763e29293d7ull },
    { 0x77432ce4d345d281ull, 0xc6f4061b57f42667ull, 0xcbc7274b4ebe7e91ull, 0x604c8df206db9b4cull,
      0x8b94de4e68598768ull, 0xd398a855c77a7a53ull, 0xb608c682654ee931ull, 0x1a98f239ad581d6dull,
      0x18a9f19d51d60521ull, 0x296836102bd5a7a4ull },
};

// Runs one case and returns the hash of all frame texts after every checkpoint.
std::vector<std::uint64_t> run (prismel::Analysis& analysis, const Case& c)
{
    analysis.setSampleRate (c.rate);
    std::vector<std::uint64_t> hashes;
    std::vector<float> mono, left, right;
    std::uint64_t h = 14695981039346656037ull;
    std::int64_t samples = 0;
    char text[prismel::kMaxFrameJsonLength];

    for (int tick = 0; tick < c.ticks; ++tick)
    {
        const int n = c.blockSize (tick);
        mono.resize ((size_t) n);
        left.resize ((size_t) n);
        right.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const auto s = c.signal ((double) (samples + i) / c.rate);
            left[(size_t) i] = s.left;
            right[(size_t) i] = s.right;
            mono[(size_t) i] = (s.left + s.right) * 0.5f;
        }
        samples += n;

        analysis.pushSamples (mono.data(), left.data(), right.data(), n);
        const auto host = c.host ((double) samples / c.rate);
        const auto& f = analysis.analyse (c.dt (tick, n), host, c.gain, c.attackMs, c.releaseMs, c.wBass, c.wMid, c.wHigh);
        const auto length = prismel::writeFrameJSON (text, f, tick % 128, tick % 100, tick, host.playing);
        h = fnv (h, text, length);

        if ((tick + 1) % checkpoint == 0)
            hashes.push_back (h);
    }

    return hashes;
}
} // namespace

TEST (AnalysisFrames, FixedSignalsGiveTheSameTexts)
{
    bool builtin = false;
    auto analysis = prismel::test::withBuiltinFft ([] { return std::make_unique<prismel::Analysis>(); }, builtin);
    if (! builtin)
        GTEST_SKIP() << "FFTW was already loaded in this process; run this test on its own";

    const auto all = cases();
    ASSERT_EQ (all.size(), expected.size());

    for (size_t i = 0; i < all.size(); ++i)
    {
        analysis->reset();
        const auto got = run (*analysis, all[i]);

        std::string printed;
        for (auto v : got)
            printed += "0x" + std::string (juce::String::toHexString ((juce::int64) v).paddedLeft ('0', 16).toRawUTF8()) + "ull, ";
        SCOPED_TRACE (std::string (all[i].name) + ": { " + printed + "}");

        ASSERT_EQ (got.size(), expected[i].size());
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ (got[k], expected[i][k]) << all[i].name << ": the frames first differ within ticks "
                                               << k * checkpoint << " to " << (k + 1) * checkpoint - 1;
    }
}
