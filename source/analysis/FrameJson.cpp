#include "FrameJson.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace prismel
{

namespace
{
// Writes the text into a fixed buffer: no locale, no allocation. Numbers come
// out as std::to_chars writes them, which rounds exactly as a C-locale stream
// in fixed mode.
class Writer final
{
public:
    Writer (char* begin, char* end) : p (begin), limit (end) {}

    template <size_t N>
    void text (const char (&s)[N])
    {
        std::memcpy (p, s, N - 1);
        p += N - 1;
    }

    void integer (int v) { p = std::to_chars (p, limit, v).ptr; }

    // A NaN or an infinity is not valid JSON; it is written as 0.
    void fixed (float v, int decimals)
    {
        const double d = std::isfinite (v) ? static_cast<double> (v) : 0.0;

        // A float has 24 significant bits and 10^6 needs 14 more besides its
        // power of two, so d * 10^decimals is exact, and so is rounding it
        // to a whole number, ties to even, as to_chars rounds the exact value.
        if (decimals >= 0 && decimals <= 6 && std::abs (d) < 1e9)
        {
            static constexpr double scale[] = { 1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6 };
            static constexpr std::uint32_t unit[] = { 1, 10, 100, 1000, 10000, 100000, 1000000 };
            const double scaled = std::abs (d) * scale[decimals];
            const double whole = std::floor (scaled);
            const double rest = scaled - whole;
            auto n = static_cast<std::uint64_t> (whole);
            if (rest > 0.5 || (juce::exactlyEqual (rest, 0.5) && (n & 1) != 0))
                ++n;

            if (std::signbit (d))
                *p++ = '-';
            p = std::to_chars (p, limit, n / unit[decimals]).ptr;
            if (decimals > 0)
            {
                *p++ = '.';
                auto fraction = static_cast<std::uint32_t> (n % unit[decimals]);
                for (int i = decimals - 1; i >= 0; --i)
                {
                    p[i] = static_cast<char> ('0' + fraction % 10);
                    fraction /= 10;
                }
                p += decimals;
            }
            return;
        }

        p = std::to_chars (p, limit, d, std::chars_format::fixed, decimals).ptr;
    }

    void array (const float* v, int n, int decimals)
    {
        *p++ = '[';
        for (int i = 0; i < n; ++i)
        {
            if (i > 0)
                *p++ = ',';
            fixed (v[i], decimals);
        }
        *p++ = ']';
    }

    // Standard Base64 with '=' padding, as juce::Base64::toBase64 writes it.
    void base64 (const std::uint8_t* data, size_t size)
    {
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // The two characters of every 12 bits, so three bytes take two lookups.
        static constexpr auto pairs = [] {
            std::array<std::array<char, 2>, 4096> t {};
            for (size_t v = 0; v < t.size(); ++v)
            {
                t[v][0] = alphabet[v >> 6];
                t[v][1] = alphabet[v & 63];
            }
            return t;
        }();
        size_t i = 0;

        for (; i + 3 <= size; i += 3)
        {
            const unsigned v = (unsigned) data[i] << 16 | (unsigned) data[i + 1] << 8 | data[i + 2];
            std::memcpy (p, pairs[v >> 12].data(), 2);
            std::memcpy (p + 2, pairs[v & 4095].data(), 2);
            p += 4;
        }

        if (const size_t rest = size - i; rest > 0)
        {
            const unsigned v = (unsigned) data[i] << 16 | (rest > 1 ? (unsigned) data[i + 1] << 8 : 0u);
            *p++ = alphabet[(v >> 18) & 63];
            *p++ = alphabet[(v >> 12) & 63];
            *p++ = rest > 1 ? alphabet[(v >> 6) & 63] : '=';
            *p++ = '=';
        }
    }

    char* position() const { return p; }

private:
    char* p;
    char* limit;
};

} // namespace

size_t writeFrameJSON (char* buffer, const Frame& f, int note, int velocity, int noteCount, bool playing)
{
    Writer w (buffer, buffer + kMaxFrameJsonLength);

    w.text ("{\"v\":");
    w.integer (3);
    w.text (",\"rows\":");
    w.integer (4);
    w.text (",\"b\":\"");
    w.base64 (&f.rows[0][0], sizeof (f.rows));
    w.text ("\",\"rms\":");
    w.fixed (f.rms, 5);
    w.text (",\"peak\":");
    w.fixed (f.peak, 5);
    w.text (",\"onset\":");
    w.fixed (f.onset, 5);
    w.text (",\"bands\":");
    w.array (f.bands, 3, 5);
    w.text (",\"stereo\":");
    w.fixed (f.stereo, 5);
    w.text (",\"idle\":");
    w.fixed (f.idle, 5);
    w.text (",\"beatPhase\":");
    w.fixed (f.beatPhase, 6);
    w.text (",\"barPhase\":");
    w.fixed (f.barPhase, 6);
    w.text (",\"bpm\":");
    w.fixed (f.bpm, 3);
    w.text (",\"playing\":");
    w.integer (playing ? 1 : 0);
    w.text (",\"punch\":");
    w.fixed (f.punch, 5);
    w.text (",\"kick\":");
    w.fixed (f.kick, 5);
    w.text (",\"note\":");
    w.integer (note);
    w.text (",\"vel\":");
    w.fixed (static_cast<float> (velocity) / 127.0f, 4);
    w.text (",\"noteCount\":");
    w.integer (noteCount);
    w.text (",\"loud\":");
    w.fixed (f.loud, 5);
    w.text (",\"hits\":");
    w.array (f.hits, 3, 5);
    w.text (",\"timbre\":");
    w.array (f.timbre, 3, 5);
    w.text (",\"ts\":");
    w.array (f.ts, 2, 5);
    w.text (",\"beatConf\":");
    w.fixed (f.beatConf, 5);
    w.text (",\"tsNum\":");
    w.integer (f.tsNum);
    w.text (",\"tsDen\":");
    w.integer (f.tsDen);
    w.text ("}");

    return static_cast<size_t> (w.position() - buffer);
}

juce::String frameToJSON (const Frame& frame, int note, int velocity, int noteCount, bool playing)
{
    char buffer[kMaxFrameJsonLength];
    const auto length = writeFrameJSON (buffer, frame, note, velocity, noteCount, playing);

    // The only allocation: the returned text itself.
    return juce::String (juce::CharPointer_UTF8 (buffer), juce::CharPointer_UTF8 (buffer + length));
}

} // namespace prismel
