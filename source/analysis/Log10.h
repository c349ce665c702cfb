#pragma once

namespace prismel
{

// out[i] = std::log10 (x[i]) for n values, bit for bit; out may be x. Where the C library is
// the one this was written against (glibc's log10f over its logf, on a CPU
// with AVX2 and FMA), its steps run here four values at a time; anywhere else,
// or for a value below 1 or not finite, std::log10 itself does.
void log10Block (const float* x, float* out, int n) noexcept;

// True when log10Block runs on its own four-wide steps: checked once, against
// std::log10, before its first use.
bool log10BlockIsFast() noexcept;

} // namespace prismel
