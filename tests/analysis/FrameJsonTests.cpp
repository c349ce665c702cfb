/*
 * Pins down the text that frameToJSON and writeFrameJSON produce for a frame. That covers the
 * exact default string, base64 of the row bytes, a fixed number of decimals per field (rms 5,
 * beatPhase 6, bpm 3, vel 4), zero for non-finite values, and dots under a decimal-comma locale.
 * Digits are checked against C-locale printf on random values and against std::to_chars over a
 * sweep of floats and exact ties. The last test counts heap allocations around tickFrameJSON, and
 * around the analysis step plus the writer, after a warm-up has sized their buffers.
 */
#include "PluginProcessor.h"
#include "analysis/FrameJson.h"

#include "support/AllocCounter.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <locale.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale>
#include <random>
#include <string>

using prismel::test::internals;

namespace
{
// The reference: printf in the C locale, whatever the process's locale is.
juce::String fixedC (double v, int decimals)
{
    // Created once and kept for the process; uselocale switches only the calling thread, so the
    // printf below formats the C way even while a test has set a decimal-comma global locale.
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", nullptr);
    const locale_t previous = uselocale (cLocale);
    char text[128];
    std::snprintf (text, sizeof (text), "%.*f", decimals, v);
    // Switched back right away, so the caller's thread locale is unchanged after each call.
    uselocale (previous);
    return text;
}

juce::String defaultFrameText()
{
    // This is the text for the argument set (-1, 0, 0, false), read back as note -1, vel 0.0000,
    // noteCount 0 and playing 0; the 1366 "A"s plus "==" make 1368 characters, the length
    // RowsAsStandardBase64 asserts for the encoded rows.
    return juce::String ("{\"v\":3,\"rows\":4,\"b\":\"") + juce::String::repeatedString ("A", 1366)
           + "==\",\"rms\":0.00000,\"peak\":0.00000,\"onset\":0.00000,\"bands\":[0.00000,0.00000,0.00000],"
             "\"stereo\":0.00000,\"idle\":1.00000,\"beatPhase\":0.000000,\"barPhase\":0.000000,\"bpm\":120.000,"
             "\"playing\":0,\"punch\":0.00000,\"kick\":0.00000,\"note\":-1,\"vel\":0.0000,\"noteCount\":0,"
             "\"loud\":0.00000,\"hits\":[0.00000,0.00000,0.00000],\"timbre\":[0.00000,0.00000,0.00000],"
             "\"ts\":[0.00000,0.00000],\"beatConf\":0.00000,\"tsNum\":4,\"tsDen\":4}";
}

// Puts the process's locales back when a test leaves.
struct LocaleGuard
{
    ~LocaleGuard()
    {
        // Puts back the C locale by the name captured at construction, then the C++ global locale.
        std::setlocale (LC_ALL, cName.c_str());
        std::locale::global (cpp);
    }

    // Both members capture the current C and C++ global locales when the guard is made, before the
    // test changes either; a default-constructed std::locale is a copy of the global one.
    std::string cName = std::setlocale (LC_ALL, nullptr);
    std::locale cpp;
};
} // namespace

TEST (FrameJson, DefaultFrameExactText)
{
    const prismel::Frame frame;
    // The arguments after the frame are note, velocity, noteCount and playing, as
    // RowsAsStandardBase64 and the vel checks show by reading them back.
    const auto text = prismel::frameToJSON (frame, -1, 0, 0, false);
    EXPECT_EQ (text, defaultFrameText());
    EXPECT_EQ (text.length(), 1782);
    EXPECT_FALSE (text.containsAnyOf (" \n\r\t"));

    // Keys in their fixed order.
    const char* keys[] = { "v", "rows", "b", "rms", "peak", "onset", "bands", "stereo", "idle", "beatPhase",
                           "barPhase", "bpm", "playing", "punch", "kick", "note", "vel", "noteCount", "loud",
                           "hits", "timbre", "ts", "beatConf", "tsNum", "tsDen" };
    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed.isObject());
    // The key-order check relies on the parsed object keeping its properties in the order they
    // appear in the text.
    const auto& props = parsed.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), (int) std::size (keys));
    for (int i = 0; i < props.size(); ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]) << i;
}

TEST (FrameJson, RowsAsStandardBase64)
{
    prismel::Frame frame;
    std::mt19937 rng (1);
    for (auto& row : frame.rows)
        for (auto& b : row)
            b = (std::uint8_t) (rng() & 0xff);

    // Non-default extras: note 60, velocity 100, noteCount 3 and playing true, which must read
    // back as 1.
    const auto text = prismel::frameToJSON (frame, 60, 100, 3, true);
    const auto expected = juce::Base64::toBase64 (&frame.rows[0][0], sizeof (frame.rows));
    // sizeof (frame.rows) must be 1024 bytes: 341 full three-byte groups give 1364 characters, and
    // the last byte adds one more group of 4 with "==" padding, 1368 in all.
    ASSERT_EQ (expected.length(), 1368);
    // Takes the text between "b":" and the next quote, so any change in the alphabet, padding or
    // byte order of the rows shows here.
    EXPECT_EQ (text.fromFirstOccurrenceOf ("\"b\":\"", false, false).upToFirstOccurrenceOf ("\"", false, false),
               expected);

    const auto parsed = juce::JSON::parse (text);
    EXPECT_EQ ((int) parsed["note"], 60);
    EXPECT_EQ ((int) parsed["noteCount"], 3);
    EXPECT_EQ ((int) parsed["playing"], 1);
}

TEST (FrameJson, NumberForms)
{
    struct Case
    {
        float value;
        const char* five;
        const char* six;
        const char* three;
    };
    // Each value goes into three fields at once: rms with 5 decimals, beatPhase with 6 and bpm
    // with 3. The minus sign stays on -0.0 and on values that round to zero. 0.0625 at 3 decimals
    // sits exactly halfway and rounds down to 0.062.
    const Case cases[] = {
        { 120.0f, "120.00000", "120.000000", "120.000" },
        { 1.0f, "1.00000", "1.000000", "1.000" },
        { 0.5f, "0.50000", "0.500000", "0.500" },
        { -0.0f, "-0.00000", "-0.000000", "-0.000" },
        { -0.000001f, "-0.00000", "-0.000001", "-0.000" },
        { 0.0625f, "0.06250", "0.062500", "0.062" }, // an exact tie goes to even
        { 0.0000049f, "0.00000", "0.000005", "0.000" },
        { 1e10f, "10000000000.00000", "10000000000.000000", "10000000000.000" },
    };

    for (const auto& c : cases)
    {
        prismel::Frame frame;
        frame.rms = c.value;
        frame.beatPhase = c.value;
        frame.bpm = c.value;
        const auto parsedText = prismel::frameToJSON (frame, -1, 0, 0, false);
        // The trailing comma makes each match end at the field's last digit, so an extra digit
        // would fail it.
        EXPECT_TRUE (parsedText.contains (juce::String ("\"rms\":") + c.five + ",")) << c.five;
        EXPECT_TRUE (parsedText.contains (juce::String ("\"beatPhase\":") + c.six + ",")) << c.six;
        EXPECT_TRUE (parsedText.contains (juce::String ("\"bpm\":") + c.three + ",")) << c.three;
    }

    struct Vel
    {
        int velocity;
        const char* text;
    };
    // vel is velocity / 127 at 4 decimals: 64 gives 0.50393… → 0.5039, and 1 gives 0.00787… →
    // 0.0079.
    for (const auto& v : { Vel { 127, "1.0000" }, Vel { 64, "0.5039" }, Vel { 0, "0.0000" }, Vel { 1, "0.0079" } })
        EXPECT_TRUE (prismel::frameToJSON ({}, 1, v.velocity, 1, false).contains (juce::String ("\"vel\":") + v.text + ","))
            << v.velocity;
}

TEST (FrameJson, DigitsMatchTheCStream)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> unit (-1.5f, 1.5f);
    std::uniform_real_distribution<float> wide (-400.0f, 400.0f);
    // writeFrameJSON fills a caller buffer of kMaxFrameJsonLength and returns the length used; one
    // buffer serves all 20,000 iterations.
    char buffer[prismel::kMaxFrameJsonLength];

    for (int i = 0; i < 20000; ++i)
    {
        prismel::Frame frame;
        frame.rms = unit (rng);
        frame.barPhase = unit (rng);
        frame.bpm = wide (rng);
        const auto length = prismel::writeFrameJSON (buffer, frame, -1, 0, 0, false);
        const juce::String text (buffer, length);

        // fixedC receives the float widened to double, so the writer must round the exact binary
        // value, not a shortest decimal form of it.
        ASSERT_TRUE (text.contains ("\"rms\":" + fixedC (frame.rms, 5) + ",")) << frame.rms;
        ASSERT_TRUE (text.contains ("\"barPhase\":" + fixedC (frame.barPhase, 6) + ",")) << frame.barPhase;
        ASSERT_TRUE (text.contains ("\"bpm\":" + fixedC (frame.bpm, 3) + ",")) << frame.bpm;
    }
}

TEST (FrameJson, DigitsMatchToCharsAcrossTheRange)
{
    // What the writer gave before it formatted numbers itself.
    const auto toChars = [] (float v, int decimals) {
        char text[64];
        // Widening to double first makes to_chars round the exact binary value of the float to the
        // given number of decimals.
        const auto end = std::to_chars (text, text + sizeof (text), static_cast<double> (v), std::chars_format::fixed, decimals).ptr;
        return std::string (text, end);
    };
    const auto field = [] (const std::string& text, const char* key) {
        // Takes the number after the key up to the first ',', ']' or '}', whichever ends that
        // field.
        const auto at = text.find (key) + std::strlen (key);
        return text.substr (at, text.find_first_of (",]}", at) - at);
    };

    char buffer[prismel::kMaxFrameJsonLength];
    long checked = 0;
    // A failed ASSERT in this lambda returns only from the lambda, failing the test but skipping
    // ++checked, so the final count falls short too.
    const auto check = [&] (float v) {
        prismel::Frame frame;
        frame.rms = v;       // 5 decimals
        frame.beatPhase = v; // 6
        frame.bpm = v;       // 3
        const std::string text (buffer, prismel::writeFrameJSON (buffer, frame, -1, 0, 0, false));
        ASSERT_EQ (field (text, "\"rms\":"), toChars (v, 5)) << v;
        ASSERT_EQ (field (text, "\"beatPhase\":"), toChars (v, 6)) << v;
        ASSERT_EQ (field (text, "\"bpm\":"), toChars (v, 3)) << v;
        ++checked;
    };

    // A sweep of every float of either sign up to 2^32, past where the
    // writer hands over to to_chars, and the exact ties of each precision,
    // odd multiples of 2^-(decimals + 1).
    for (std::uint32_t bits = 0; bits < 0x4f800000u; bits += 8191)
    {
        float v;
        // Bit patterns from +0 up to that of 2^32, every 8191st, run through subnormals, small
        // values and large ones; each is checked with both signs.
        std::memcpy (&v, &bits, sizeof v);
        check (v);
        check (-v);
    }
    for (int decimals : { 3, 5, 6 })
        for (int odd = 1; odd < 40000; odd += 2)
        {
            // odd / 2^(d+1) always ends in a 5 at decimal d+1: for d = 3 and odd = 3 it gives
            // 0.1875, exactly halfway between 0.187 and 0.188.
            check (std::ldexp ((float) odd, -(decimals + 1)));
            check (-std::ldexp ((float) odd, -(decimals + 1)));
        }

    // Velocities, the one field with 4 decimals.
    for (int velocity = 0; velocity < 128; ++velocity)
    {
        const std::string text (buffer, prismel::writeFrameJSON (buffer, {}, 1, velocity, 1, false));
        // The reference divides in float, so the writer must reach the same float quotient before
        // it formats it.
        ASSERT_EQ (field (text, "\"vel\":"), toChars ((float) velocity / 127.0f, 4)) << velocity;
    }

    // 162,836 sweep steps × 2 signs = 325,672 checks, plus 3 × 20,000 × 2 = 120,000 ties, gives
    // 445,672 when every check completes.
    EXPECT_GT (checked, 400000);
}

TEST (FrameJson, NonFiniteNumbersAreWrittenAsZero)
{
    prismel::Frame frame;
    // Each non-finite value sits in a field with a different number of decimals, and the negative
    // NaN checks that no minus sign is printed for it.
    frame.rms = std::numeric_limits<float>::quiet_NaN();
    frame.bpm = std::numeric_limits<float>::infinity();
    frame.hits[1] = -std::numeric_limits<float>::infinity();
    frame.beatPhase = -std::numeric_limits<float>::quiet_NaN();

    const auto text = prismel::frameToJSON (frame, -1, 0, 0, false);
    EXPECT_TRUE (text.contains ("\"rms\":0.00000,"));
    EXPECT_TRUE (text.contains ("\"bpm\":0.000,"));
    EXPECT_TRUE (text.contains ("\"hits\":[0.00000,0.00000,0.00000]"));
    EXPECT_TRUE (text.contains ("\"beatPhase\":0.000000,"));
    EXPECT_TRUE (juce::JSON::parse (text).isObject());

    // The widest numbers still fit.
    prismel::Frame widest;
    // -FLT_MAX needs 39 integer digits plus a sign and decimals in each of four fields, and every
    // int argument is at its widest, so this is the longest text the writer can make.
    widest.rms = widest.peak = widest.bpm = widest.kick = -std::numeric_limits<float>::max();
    widest.tsNum = widest.tsDen = std::numeric_limits<int>::min();
    const auto wide = prismel::frameToJSON (widest, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                            std::numeric_limits<int>::min(), true);
    EXPECT_TRUE (juce::JSON::parse (wide).isObject());
    // The last field arriving intact shows the text was not cut short.
    EXPECT_TRUE (wide.endsWith ("\"tsDen\":-2147483648}"));
}

TEST (FrameJson, DecimalCommaLocaleKeepsDots)
{
    LocaleGuard guard;
    // The first name setlocale accepts is used both here and for the C++ global below; the guard
    // puts both back.
    const char* names[] = { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8" };
    const char* found = nullptr;
    for (const char* n : names)
        if (std::setlocale (LC_ALL, n) != nullptr)
        {
            found = n;
            break;
        }

    if (found == nullptr)
        GTEST_SKIP() << "no decimal-comma locale installed (scripts/setup generates de_DE.UTF-8)";

    std::locale::global (std::locale (found));
    char probe[16];
    // Confirms the locale really writes a comma, so passing below shows that the writer ignores
    // the locale.
    std::snprintf (probe, sizeof (probe), "%.1f", 0.5);
    ASSERT_STREQ (probe, "0,5") << "the locale " << found << " does not write decimal commas";

    prismel::Frame frame;
    frame.rms = 0.25f;
    frame.bands[1] = 0.75f;
    // The default frame must give exactly the same text as in the C locale.
    EXPECT_EQ (prismel::frameToJSON (prismel::Frame {}, -1, 0, 0, false), defaultFrameText());
    const auto text = prismel::frameToJSON (frame, -1, 64, 0, false);
    EXPECT_TRUE (text.contains ("\"rms\":0.25000,"));
    EXPECT_TRUE (text.contains ("\"bands\":[0.00000,0.75000,0.00000]"));
    EXPECT_TRUE (text.contains ("\"vel\":0.5039,"));

    // The whole tick too.
    PrismelAudioProcessor proc;
    // A fresh processor, without prepareToPlay, still reports the default 120 BPM with a dot.
    const auto tick = proc.tickFrameJSON (0.008);
    EXPECT_TRUE (juce::JSON::parse (tick).isObject());
    EXPECT_TRUE (tick.contains ("\"bpm\":120.000,"));
}

TEST (FrameJson, TickAllocatesOnlyItsText)
{
    {
        // A 100-character String must allocate; if the counter sees nothing, the counts below
        // would pass without meaning, so the test skips.
        prismel::test::ScopedAllocationCount probe;
        const auto text = juce::String::repeatedString ("x", 100);
        if (probe.count() == 0)
            GTEST_SKIP() << "the allocation counter sees nothing here (a memory checker replaces malloc)";
    }

    auto proc = std::make_unique<PrismelAudioProcessor>();
    proc->prepareToPlay (48000.0, 384);
    juce::AudioBuffer<float> buffer (2, 384);
    juce::MidiBuffer midi;
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

    const auto fill = [&] {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 384; ++i)
                buffer.setSample (ch, i, dist (rng));
    };

    // Warm up: the first pulls size the scratch buffers.
    for (int i = 0; i < 50; ++i)
    {
        fill();
        proc->processBlock (buffer, midi);
        proc->tickFrameJSON (0.008);
    }
    // reset runs outside the counted scopes; the buffers the warm-up sized must survive it, or the
    // first counted tick would allocate more than once.
    proc->reset();

    long worst = 0;
    for (int i = 0; i < 300; ++i)
    {
        fill();
        proc->processBlock (buffer, midi);
        long count = 0;
        {
            // Only the tickFrameJSON call is counted; fill and processBlock run outside the scope.
            prismel::test::ScopedAllocationCount allocations;
            const auto text = proc->tickFrameJSON (0.008);
            count = allocations.count();
        }
        // Keeps the worst of 300 ticks, so one tick that allocates more fails the check.
        worst = std::max (worst, count);
    }
    // The returned juce::String holds its own copy of the text, the one
    // allocation of a tick; nothing else allocates.
    EXPECT_EQ (worst, 1);

    // The analysis step and the writer alone allocate nothing at all.
    char text[prismel::kMaxFrameJsonLength];
    prismel::HostFacts host;
    fill();
    // One counter stays open across all 100 iterations, so any allocation in pushSamples, analyse
    // or writeFrameJSON shows up.
    prismel::test::ScopedAllocationCount allocations;
    for (int i = 0; i < 100; ++i)
    {
        internals (*proc).analysis.pushSamples (buffer.getReadPointer (0), buffer.getReadPointer (0), buffer.getReadPointer (1), 384);
        const auto& f = internals (*proc).analysis.analyse (0.008, host, 1.0f, 10.0f, 200.0f, 1.0f, 1.0f, 1.0f);
        prismel::writeFrameJSON (text, f, -1, 0, 0, false);
    }
    EXPECT_EQ (allocations.count(), 0);
}
