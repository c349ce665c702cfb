// glibc's log10f, four values at a time. Its log10f splits x into 2^k x' with
// x' in [1, 2) and adds k log10 2 to logf (x') / ln 10 in single precision;
// its logf on a CPU with AVX2 and FMA evaluates a short polynomial in double
// precision around one of 16 table points, with fused multiply-adds where its
// compiler put them. The same steps in the same order give the same bits; a
// check at first use falls back to std::log10 wherever they do not.
#include "Log10.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PRISMEL_LOG10_AVX2 1
#include <immintrin.h>
#else
#define PRISMEL_LOG10_AVX2 0
#endif

namespace prismel
{

namespace
{
void log10Scalar (const float* x, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = std::log10 (x[i]);
}

#if PRISMEL_LOG10_AVX2
// logf's table, 1/c and ln c for the 16 points c, and its polynomial.
struct LogPoint
{
    double invc, logc;
};

constexpr LogPoint logPoints[16] = {
    { 0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2 },
    { 0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2 },
    { 0x1.49539f0f010b0p+0, -0x1.01eae7f513a67p-2 },
    { 0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3 },
    { 0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3 },
    { 0x1.25e227b0b8ea0p+0, -0x1.1aa2bc79c8100p-3 },
    { 0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4 },
    { 0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4 },
    { 0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5 },
    { 0x1.0000000000000p+0, 0x0.0p+0 },
    { 0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5 },
    { 0x1.ca4b31f026aa0p-1, 0x1.c5e53aa362eb4p-4 },
    { 0x1.b2036576afce6p-1, 0x1.526e57720db08p-3 },
    { 0x1.9c2d163a1aa2dp-1, 0x1.bc2860d224770p-3 },
    { 0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2 },
    { 0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2 },
};
constexpr double ln2 = 0x1.62e42fefa39efp-1;
constexpr double poly0 = -0x1.00ea348b88334p-2, poly1 = 0x1.5575b0be00b6ap-2, poly2 = -0x1.ffffef20a4123p-2;

// log10f's split of log10 2 and its 1 / ln 10, in single precision.
constexpr float log10TwoHigh = 0x1.3441p-2f, log10TwoLow = 0x1.a84fb6p-21f, invLn10 = 0x1.bcb7b2p-2f;

// A product rounded on its own: with FMA enabled the compiler would otherwise
// fuse it into the addition that follows, which log10f does not.
__attribute__ ((target ("avx2,fma"))) __m128 product (__m128 a, __m128 b) noexcept
{
    __m128 p = _mm_mul_ps (a, b);
    asm(""
        : "+x"(p));
    return p;
}

// Whether every one of the n values lies in 1 <= x < infinity, where the
// steps below apply.
__attribute__ ((target ("avx2,fma"))) bool allAtLeastOne (const float* x, int n) noexcept
{
    const __m128i belowOne = _mm_set1_epi32 (0x3f7fffff);
    const __m128i infinity = _mm_set1_epi32 (0x7f800000);
    __m128i outside = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128i hx = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (x + i));
        const __m128i inside = _mm_and_si128 (_mm_cmpgt_epi32 (hx, belowOne), _mm_cmpgt_epi32 (infinity, hx));
        outside = _mm_or_si128 (outside, _mm_andnot_si128 (inside, _mm_set1_epi32 (-1)));
    }
    bool all = _mm_movemask_epi8 (outside) == 0;
    for (; i < n; ++i)
        all = all && x[i] >= 1.0f && x[i] < std::numeric_limits<float>::infinity();
    return all;
}

// The steps for four values at a time, all of them 1 <= x < infinity; any
// last ones by std::log10.
__attribute__ ((target ("avx2,fma"))) void log10Avx2 (const float* x, float* out, int n) noexcept
{
    const __m128i mantissa = _mm_set1_epi32 (0x007fffff);
    const __m128i one = _mm_set1_epi32 (0x3f800000);
    const __m128i offset = _mm_set1_epi32 (0x3f330000);
    const __m128i exponent = _mm_set1_epi32 (static_cast<int> (0xff800000u));
    int i = 0;

    for (; i + 4 <= n; i += 4)
    {
        const __m128i hx = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (x + i));

        // log10f: x = 2^k x', x' in [1, 2).
        const __m128 k = _mm_cvtepi32_ps (_mm_sub_epi32 (_mm_srli_epi32 (hx, 23), _mm_set1_epi32 (127)));
        const __m128i ix = _mm_or_si128 (_mm_and_si128 (hx, mantissa), one);

        // logf (x'): x' = 2^j z, z near the table point c_t.
        const __m128i tmp = _mm_sub_epi32 (ix, offset);
        const __m128i t = _mm_and_si128 (_mm_srli_epi32 (tmp, 19), _mm_set1_epi32 (15));
        const __m128i j = _mm_srai_epi32 (tmp, 23);
        const __m128i iz = _mm_sub_epi32 (ix, _mm_and_si128 (tmp, exponent));
        alignas (16) int point[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (point), t);
        const __m256d invc = _mm256_set_pd (logPoints[point[3]].invc, logPoints[point[2]].invc,
                                            logPoints[point[1]].invc, logPoints[point[0]].invc);
        const __m256d logc = _mm256_set_pd (logPoints[point[3]].logc, logPoints[point[2]].logc,
                                            logPoints[point[1]].logc, logPoints[point[0]].logc);
        const __m256d z = _mm256_cvtps_pd (_mm_castsi128_ps (iz));

        const __m256d r = _mm256_fmadd_pd (z, invc, _mm256_set1_pd (-1.0));
        const __m256d y0 = _mm256_fmadd_pd (_mm256_cvtepi32_pd (j), _mm256_set1_pd (ln2), logc);
        const __m256d r2 = _mm256_mul_pd (r, r);
        __m256d y = _mm256_fmadd_pd (r, _mm256_set1_pd (poly1), _mm256_set1_pd (poly2));
        y = _mm256_fmadd_pd (r2, _mm256_set1_pd (poly0), y);
        y = _mm256_fmadd_pd (r2, y, _mm256_add_pd (r, y0));
        // logf (1) is exactly 0.
        const __m128 isOne = _mm_castsi128_ps (_mm_cmpeq_epi32 (ix, one));
        const __m128 logx = _mm_andnot_ps (isOne, _mm256_cvtpd_ps (y));

        const __m128 sum = _mm_add_ps (product (logx, _mm_set1_ps (invLn10)), product (k, _mm_set1_ps (log10TwoLow)));
        _mm_storeu_ps (out + i, _mm_add_ps (sum, product (k, _mm_set1_ps (log10TwoHigh))));
    }

    for (; i < n; ++i)
        out[i] = std::log10 (x[i]);
}

// Every 257th x' of [1, 2) and 64 of each power of two above: far more than
// it takes to tell a different logf or log10f apart.
bool avx2MatchesTheLibrary() noexcept
{
    if (! __builtin_cpu_supports ("avx2") || ! __builtin_cpu_supports ("fma"))
        return false;

    constexpr int block = 256;
    float x[block], fast[block], exact[block];
    int filled = 0;
    bool same = true;

    const auto flush = [&] {
        if (! allAtLeastOne (x, filled))
            same = false;
        log10Avx2 (x, fast, filled);
        log10Scalar (x, exact, filled);
        same = same && std::memcmp (fast, exact, sizeof (float) * static_cast<size_t> (filled)) == 0;
        filled = 0;
    };
    const auto add = [&] (std::uint32_t bits) {
        std::memcpy (x + filled, &bits, sizeof (float));
        if (++filled == block)
            flush();
    };

    for (std::uint32_t m = 0; m < (1u << 23); m += 257)
        add (0x3f800000u | m);
    for (std::uint32_t e = 128; e < 255; ++e)
        for (std::uint32_t m = 0; m < (1u << 23); m += (1u << 23) / 64 + 1)
            add (e << 23 | m);
    flush();

    return same;
}
#endif

bool useFastPath() noexcept
{
#if PRISMEL_LOG10_AVX2
    static const bool fast = avx2MatchesTheLibrary();
    return fast;
#else
    return false;
#endif
}
} // namespace

bool log10BlockIsFast() noexcept { return useFastPath(); }

void log10Block (const float* x, float* out, int n) noexcept
{
#if PRISMEL_LOG10_AVX2
    if (useFastPath() && allAtLeastOne (x, n))
    {
        log10Avx2 (x, out, n);
        return;
    }
#endif
    log10Scalar (x, out, n);
}

} // namespace prismel
