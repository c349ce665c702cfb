// The oscilloscope rows: the mono row over the newest 1024 samples, every
// fourth, and the left and right rows over the newest 512, every second, each
// started at the latest rising edge in its range and low-passed before the
// decimation.
#include "Analysis.h"

#include <algorithm>

namespace prismel
{

namespace
{
constexpr int kRowSamples = kBands;

// Where each row's trigger is searched, and where a row starts without one.
constexpr int kMonoSearchStart = 512, kMonoStart = 1024, kMonoStride = 4;
constexpr int kStereoSearchStart = 1280, kStereoStart = 1536, kStereoStride = 2;

std::uint8_t scopeByte (float v, float displayGain)
{
    const float x = std::clamp (v * 140.0f * displayGain + 128.0f, 0.0f, 255.0f);
    return static_cast<std::uint8_t> (x);
}

// filteredAt at start, start + stride, ... for n outputs. Inside the history the
// taps run outermost, so the outputs accumulate side by side instead of one
// long chain each; every output still adds its taps in the same order.
void filterRow (const std::vector<float>& history, int start, int stride, int n, const float* taps, int count,
                float* out)
{
    const int half = count / 2;
    const int size = static_cast<int> (history.size());
    // The leading outputs whose taps all lie inside the history (none when
    // the first one reaches below its start).
    int inside = 0;
    while (inside < n && start - half >= 0 && start + stride * inside - half + count <= size)
        ++inside;

    if (inside > 0)
    {
        std::fill (out, out + inside, 0.0f);
        const float* h = history.data() + (start - half);
        for (int j = 0; j < count; ++j)
        {
            const float tap = taps[j];
            for (int k = 0; k < inside; ++k)
                out[k] += tap * h[stride * k + j];
        }
    }

    for (int k = inside; k < n; ++k)
        out[k] = filteredAt (history, start + stride * k, taps, count);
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
    int result = last;

    if (last < first)
        return result;

    // The filtered values of the whole range first. Inside the history this
    // runs tap by tap over all positions, which vectorises; each value still
    // adds its taps in the same order as filteredAt.
    const int n = last - first + 1;
    const int half = count / 2;
    float filtered[kFftSize];

    if (count > 0 && first - half >= 0 && last - half + count <= static_cast<int> (history.size()))
    {
        const float* h = history.data() + (first - half);
        std::fill (filtered, filtered + n, 0.0f);

        for (int j = 0; j < count; ++j)
        {
            const float tap = taps[j];
            const float* src = h + j;
            for (int i = 0; i < n; ++i)
                filtered[i] += tap * src[i];
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
            filtered[i] = filteredAt (history, first + i, taps, count);
    }

    bool armed = false;

    for (int i = 0; i < n; ++i)
    {
        const float v = filtered[i];

        if (v < -threshold)
            armed = true;
        else if (armed && v >= threshold)
        {
            armed = false;
            result = first + i;
        }
    }

    return result;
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
    filterRow (monoHistory, monoStart, kMonoStride, kRowSamples, kernelMono, kMonoTaps, filtered[0]);
    for (int k = 0; k < kRowSamples; ++k)
        frame.rows[1][k] = scopeByte (filtered[0][k], displayGain);

    const int stereoStart = active ? findTrigger (monoHistory, kStereoSearchStart, kStereoStart, threshold,
                                                  kernelStereo, kStereoTaps)
                                   : kStereoStart;
    filterRow (leftHistory, stereoStart, kStereoStride, kRowSamples, kernelStereo, kStereoTaps, filtered[1]);
    filterRow (rightHistory, stereoStart, kStereoStride, kRowSamples, kernelStereo, kStereoTaps, filtered[2]);

    float ll = 0.0f, rr = 0.0f, lr = 0.0f;
    for (int k = 0; k < kRowSamples; ++k)
    {
        const float l = filtered[1][k];
        const float r = filtered[2][k];
        frame.rows[2][k] = scopeByte (l, displayGain);
        frame.rows[3][k] = scopeByte (r, displayGain);
        ll += l * l;
        rr += r * r;
        lr += l * r;
    }

    step.ll = ll;
    step.rr = rr;
    step.lr = lr;
}

} // namespace prismel
