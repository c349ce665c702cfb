// The oscilloscope rows: the mono row over the newest 1024 samples, every
// fourth, and the left and right rows over the newest 512, every second, each
// started at the latest rising edge in its range and low-passed before the
// decimation.
#include "Analysis.h"

#include <algorithm>
#include <cstdint>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>
#endif

namespace prismel
{

namespace
{
constexpr int kRowSamples = kBands;

// Where each row's trigger is searched, and where a row starts without one.
constexpr int kMonoSearchStart = 512, kMonoStart = 1024, kMonoStride = 4;
constexpr int kStereoSearchStart = 1280, kStereoStart = 1536, kStereoStride = 2;
constexpr int kMostTaps = std::max (kMonoTaps, kStereoTaps);

// Outputs filtered side by side, each in a register of its own.
constexpr int kBlock = 8;

// kBlock filtered outputs side by side, each in a register of its own: output
// q adds taps[j] * source (j)[q] for j = 0, 1, ... in order from 0, as
// filteredAt adds its taps.
template <typename Source>
void filterBlock (const float* taps, int count, Source source, float* out)
{
#if JUCE_USE_SSE_INTRINSICS
    static_assert (kBlock == 8);
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    for (int j = 0; j < count; ++j)
    {
        const __m128 tap = _mm_set1_ps (taps[j]);
        const float* src = source (j);
        low = _mm_add_ps (low, _mm_mul_ps (tap, _mm_loadu_ps (src)));
        high = _mm_add_ps (high, _mm_mul_ps (tap, _mm_loadu_ps (src + 4)));
    }
    _mm_storeu_ps (out, low);
    _mm_storeu_ps (out + 4, high);
#else
    float acc[kBlock] {};
    for (int j = 0; j < count; ++j)
    {
        const float* src = source (j);
        for (int q = 0; q < kBlock; ++q)
            acc[q] += taps[j] * src[q];
    }
    std::copy (acc, acc + kBlock, out);
#endif
}

// Bit q set where v[q] < -threshold (below), and where not below but v[q] >=
// threshold (above), for the kBlock values.
void thresholdBits (const float* v, float threshold, unsigned& below, unsigned& above)
{
#if JUCE_USE_SSE_INTRINSICS
    const __m128 low = _mm_loadu_ps (v), high = _mm_loadu_ps (v + 4);
    const __m128 negative = _mm_set1_ps (-threshold), positive = _mm_set1_ps (threshold);
    below = static_cast<unsigned> (_mm_movemask_ps (_mm_cmplt_ps (low, negative))
                                   | _mm_movemask_ps (_mm_cmplt_ps (high, negative)) << 4);
    above = static_cast<unsigned> (_mm_movemask_ps (_mm_cmpge_ps (low, positive))
                                   | _mm_movemask_ps (_mm_cmpge_ps (high, positive)) << 4)
            & ~below;
#else
    below = above = 0;
    for (int q = 0; q < kBlock; ++q)
    {
        const bool isBelow = v[q] < -threshold;
        below |= (isBelow ? 1u : 0u) << q;
        above |= (! isBelow && v[q] >= threshold ? 1u : 0u) << q;
    }
#endif
}

// filteredAt at start, start + Stride, ... for n outputs. The history is first
// split into its Stride phases, so that each tap reads consecutive samples of
// one phase for consecutive outputs; every output still adds its taps in the
// same order.
template <int Stride>
void filterRow (const std::vector<float>& history, int start, int n, const float* taps, int count, float* out)
{
    const int half = count / 2;
    const int size = static_cast<int> (history.size());
    const float* h = history.data();

    // The leading outputs whose taps all lie inside the history (none when
    // the first one reaches below its start), in whole blocks.
    const int room = size - (start - half + count);
    int inside = 0;
    if (start - half >= 0 && room >= 0 && count > 0 && count <= kMostTaps && n <= kRowSamples)
        inside = std::min (room / Stride + 1, n) / kBlock * kBlock;

    if (inside > 0)
    {
        float phase[static_cast<size_t> (Stride)][kRowSamples + kMostTaps];
        const float* from = h + (start - half);
        const int span = Stride * (inside - 1) + count;
        int i = 0;
#if JUCE_USE_SSE_INTRINSICS
        // Four samples of every phase at a time.
        for (; i + 4 * Stride <= span; i += 4 * Stride)
        {
            if constexpr (Stride == 4)
            {
                __m128 r0 = _mm_loadu_ps (from + i), r1 = _mm_loadu_ps (from + i + 4);
                __m128 r2 = _mm_loadu_ps (from + i + 8), r3 = _mm_loadu_ps (from + i + 12);
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                _mm_storeu_ps (phase[0] + i / 4, r0);
                _mm_storeu_ps (phase[1] + i / 4, r1);
                _mm_storeu_ps (phase[2] + i / 4, r2);
                _mm_storeu_ps (phase[3] + i / 4, r3);
            }
            else if constexpr (Stride == 2)
            {
                const __m128 a = _mm_loadu_ps (from + i), b = _mm_loadu_ps (from + i + 4);
                _mm_storeu_ps (phase[0] + i / 2, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
                _mm_storeu_ps (phase[1] + i / 2, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
            }
            else
            {
                break;
            }
        }
#endif
        for (; i < span; ++i)
            phase[i % Stride][i / Stride] = from[i];

        for (int k = 0; k < inside; k += kBlock)
        {
            filterBlock (
                taps, count, [&] (int j) { return phase[j % Stride] + k + j / Stride; }, out + k);
        }
    }

    for (int k = inside; k < n; ++k)
        out[k] = filteredAt (history, start + Stride * k, taps, count);
}

// Row bytes: v * 140 * gain + 128, limited to 0..255 and truncated.
void scopeBytes (const float* v, int n, float displayGain, std::uint8_t* out)
{
    for (int k = 0; k < n; ++k)
    {
        const float x = std::clamp (v[k] * 140.0f * displayGain + 128.0f, 0.0f, 255.0f);
        out[k] = static_cast<std::uint8_t> (static_cast<int> (x));
    }
}
} // namespace

float filteredAt (const std::vector<float>& history, int index, const float* taps, int count) noexcept
{
    if (count <= 0)
        return 0.0f;

    const int last = static_cast<int> (history.size()) - 1;
    const int first = index - count / 2;
    const float* h = history.data();
    float sum = 0.0f;

    if (first >= 0 && first + count - 1 <= last)
    {
        for (int j = 0; j < count; ++j)
            sum += taps[j] * h[first + j];
    }
    else
    {
        for (int j = 0; j < count; ++j)
            sum += taps[j] * h[std::clamp (first + j, 0, last)];
    }

    return sum;
}

int findTrigger (const std::vector<float>& history, int start, int end, float threshold,
                 const float* taps, int count) noexcept
{
    const int first = std::max (start, 1);
    const int last = std::min (end, kFftSize - 1);

    if (last < first)
        return last;

    // A value below -threshold arms the trigger, and the next one at or above
    // threshold fires it and disarms it. The last to fire is found from two
    // bit sets over the range, below and at or above: it is the first value
    // at or above after the last value below that has one after it.
    constexpr int kWords = kFftSize / 64;
    std::uint64_t below[kWords] {}, above[kWords] {};
    const int n = last - first + 1;
    const int half = count / 2;
    const int size = static_cast<int> (history.size());
    float filtered[kBlock];

    for (int i = 0; i < n; i += kBlock)
    {
        const int m = std::min (kBlock, n - i);
        const int at = first + i;
        if (m == kBlock && count > 0 && at - half >= 0 && at + kBlock - 1 - half + count <= size)
        {
            const float* h = history.data() + (at - half);
            filterBlock (
                taps, count, [h] (int j) { return h + j; }, filtered);
        }
        else
        {
            std::fill (filtered, filtered + kBlock, 0.0f);
            for (int q = 0; q < m; ++q)
                filtered[q] = filteredAt (history, at + q, taps, count);
        }

        unsigned b = 0, a = 0;
        thresholdBits (filtered, threshold, b, a);
        const unsigned valid = (1u << m) - 1u;
        below[i / 64] |= static_cast<std::uint64_t> (b & valid) << (i % 64);
        above[i / 64] |= static_cast<std::uint64_t> (a & valid) << (i % 64);
    }

    // The last value at or above, then the last below before it, then the
    // first at or above after that.
    const auto highestBelowOrAt = [] (const std::uint64_t* bits, int at) {
        for (int w = at / 64; w >= 0; --w)
        {
            const int top = w == at / 64 ? at % 64 : 63;
            const std::uint64_t masked = bits[w] & (~0ull >> (63 - top));
            if (masked != 0)
                return w * 64 + 63 - __builtin_clzll (masked);
        }
        return -1;
    };

    const int lastAbove = highestBelowOrAt (above, n - 1);
    if (lastAbove < 0)
        return last;

    const int armedAt = highestBelowOrAt (below, lastAbove);
    if (armedAt < 0)
        return last;

    for (int w = (armedAt + 1) / 64; w < kWords; ++w)
    {
        const int from = w == (armedAt + 1) / 64 ? (armedAt + 1) % 64 : 0;
        const std::uint64_t masked = above[w] & (~0ull << from);
        if (masked != 0)
            return first + w * 64 + __builtin_ctzll (masked);
    }

    return last;
}

void Analysis::writeScopeRows (Step& step) noexcept
{
    const float threshold = std::max (0.15f * step.peakAbs, 0.005f);
    const float displayGain = std::min (6.0f, autoGain);

    float filtered[3][kRowSamples];

    // Both triggers are searched on the mono history.
    const int monoStart = active ? findTrigger (monoHistory, kMonoSearchStart, kMonoStart, threshold,
                                                kernelMono, kMonoTaps)
                                 : kMonoStart;
    filterRow<kMonoStride> (monoHistory, monoStart, kRowSamples, kernelMono, kMonoTaps, filtered[0]);
    scopeBytes (filtered[0], kRowSamples, displayGain, frame.rows[1]);

    const int stereoStart = active ? findTrigger (monoHistory, kStereoSearchStart, kStereoStart, threshold,
                                                  kernelStereo, kStereoTaps)
                                   : kStereoStart;
    filterRow<kStereoStride> (leftHistory, stereoStart, kRowSamples, kernelStereo, kStereoTaps, filtered[1]);
    filterRow<kStereoStride> (rightHistory, stereoStart, kRowSamples, kernelStereo, kStereoTaps, filtered[2]);
    scopeBytes (filtered[1], kRowSamples, displayGain, frame.rows[2]);
    scopeBytes (filtered[2], kRowSamples, displayGain, frame.rows[3]);

    float ll = 0.0f, rr = 0.0f, lr = 0.0f;
    for (int k = 0; k < kRowSamples; ++k)
    {
        const float l = filtered[1][k];
        const float r = filtered[2][k];
        ll += l * l;
        rr += r * r;
        lr += l * r;
    }

    step.ll = ll;
    step.rr = rr;
    step.lr = lr;
}

} // namespace prismel
