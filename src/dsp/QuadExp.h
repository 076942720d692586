#pragma once

#include "dsp/FloatQuad.h"

#include <cstdint>
#include <cstring>

// exp of four float lanes at once, for arguments of magnitude below 88 (no overflow, underflow or
// NaN handling: callers keep their arguments well inside).
//
// The arithmetic is that of glibc's expf (2.28 and later): in double, x 32/ln2 = k + r with k the
// nearest integer, 2^(k/32) from a 32-entry table scaled by 2^(k div 32), 2^(r/32) by a cubic, and
// one rounding to float at the end. Every step is an exactly rounded double operation, so the
// result does not depend on the SSE2 or plain build. Checked against the system expf on every
// float in [-1, 0] (tests/dsp/QuadExpTest.cpp): the same bits for each one, so a stage that swaps
// its std::exp calls in that range for this keeps its output bit for bit.
namespace quadexp
{
// asuint64 (2^(i/32)) - (i << 47): adding k << 47 puts k div 32 into the exponent.
inline constexpr uint64_t scaledPowers[32] {
    0x3ff0000000000000ull, 0x3fefd9b0d3158574ull, 0x3fefb5586cf9890full, 0x3fef9301d0125b51ull,
    0x3fef72b83c7d517bull, 0x3fef54873168b9aaull, 0x3fef387a6e756238ull, 0x3fef1e9df51fdee1ull,
    0x3fef06fe0a31b715ull, 0x3feef1a7373aa9cbull, 0x3feedea64c123422ull, 0x3feece086061892dull,
    0x3feebfdad5362a27ull, 0x3feeb42b569d4f82ull, 0x3feeab07dd485429ull, 0x3feea47eb03a5585ull,
    0x3feea09e667f3bcdull, 0x3fee9f75e8ec5f74ull, 0x3feea11473eb0187ull, 0x3feea589994cce13ull,
    0x3feeace5422aa0dbull, 0x3feeb737b0cdc5e5ull, 0x3feec49182a3f090ull, 0x3feed503b23e255dull,
    0x3feee89f995ad3adull, 0x3feeff76f2fb5e47ull, 0x3fef199bdd85529cull, 0x3fef3720dcef9069ull,
    0x3fef5818dcfba487ull, 0x3fef7c97337b9b5full, 0x3fefa4afa2a490daull, 0x3fefd0765b6e4540ull,
};

inline constexpr double thirtyTwoOverLn2 = 0x1.71547652b82fep+0 * 32;
// 1.5 x 2^52: adding it rounds a double of magnitude below 2^51 to an integer, held in the low bits.
inline constexpr double roundingShift = 0x1.8p+52;
// The cubic for 2^(r/32), r in [-1/2, 1/2].
inline constexpr double cubic0 = 0x1.c6af84b912394p-5 / 32 / 32 / 32;
inline constexpr double cubic1 = 0x1.ebfce50fac4f3p-3 / 32 / 32;
inline constexpr double cubic2 = 0x1.62e42ff0c52d6p-1 / 32;

// One lane, the reference the quad form follows step for step.
inline float expOf (float x) noexcept
{
    const double z = thirtyTwoOverLn2 * static_cast<double> (x);
    double kd = z + roundingShift;
    uint64_t ki = 0;
    std::memcpy (&ki, &kd, sizeof (ki));
    kd -= roundingShift;
    const double r = z - kd;
    const uint64_t t = scaledPowers[ki % 32] + (ki << 47);
    double s = 0.0;
    std::memcpy (&s, &t, sizeof (s));
    const double p = cubic0 * r + cubic1;
    const double r2 = r * r;
    double y = cubic2 * r + 1.0;
    y = p * r2 + y;
    y = y * s;
    return static_cast<float> (y);
}

#if QN_FLOAT_QUAD_SSE2
// Lanes 0 and 1 of x, in the two doubles of the result.
inline __m128d expOfPair (__m128 x) noexcept
{
    const __m128d z = _mm_mul_pd (_mm_set1_pd (thirtyTwoOverLn2), _mm_cvtps_pd (x));
    const __m128d shifted = _mm_add_pd (z, _mm_set1_pd (roundingShift));
    const __m128i ki = _mm_castpd_si128 (shifted);
    const __m128d r = _mm_sub_pd (z, _mm_sub_pd (shifted, _mm_set1_pd (roundingShift)));
    const auto i0 = static_cast<uint32_t> (_mm_cvtsi128_si32 (ki)) % 32;
    const auto i1 = static_cast<uint32_t> (_mm_cvtsi128_si32 (_mm_shuffle_epi32 (ki, _MM_SHUFFLE (3, 2, 3, 2)))) % 32;
    const __m128i table = _mm_set_epi64x (static_cast<long long> (scaledPowers[i1]), static_cast<long long> (scaledPowers[i0]));
    const __m128d s = _mm_castsi128_pd (_mm_add_epi64 (table, _mm_slli_epi64 (ki, 47)));
    const __m128d p = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (cubic0), r), _mm_set1_pd (cubic1));
    const __m128d r2 = _mm_mul_pd (r, r);
    __m128d y = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (cubic2), r), _mm_set1_pd (1.0));
    y = _mm_add_pd (_mm_mul_pd (p, r2), y);
    return _mm_mul_pd (y, s);
}
#endif

inline FloatQuad expOf (FloatQuad x) noexcept
{
#if QN_FLOAT_QUAD_SSE2
    const __m128 low = _mm_cvtpd_ps (expOfPair (x.v));
    const __m128 high = _mm_cvtpd_ps (expOfPair (_mm_movehl_ps (x.v, x.v)));
    return { _mm_movelh_ps (low, high) };
#else
    return { { expOf (x.v[0]), expOf (x.v[1]), expOf (x.v[2]), expOf (x.v[3]) } };
#endif
}

// Lanes 0 and 1 only; lanes 2 and 3 of the result are 0.
inline FloatQuad expOfPair (FloatQuad x) noexcept
{
#if QN_FLOAT_QUAD_SSE2
    return { _mm_cvtpd_ps (expOfPair (x.v)) };
#else
    return { { expOf (x.v[0]), expOf (x.v[1]), 0.0f, 0.0f } };
#endif
}
} // namespace quadexp
