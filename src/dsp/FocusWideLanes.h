#pragma once

#include "dsp/FloatQuad.h"

// Eight float lanes in one AVX register, for the Focus stage's AVX2 build: the same operations as
// FloatQuad (each lane's IEEE single-precision operation rounded once, the same selects and the
// same NaN rules for largerOf and smallerOf), so a lane has the bits of the quad form. Only code
// that has itself been built for AVX2 may call these (they are inlined into it).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && QN_FLOAT_QUAD_SSE2
    #include <immintrin.h>
    #define QN_FOCUS_WIDE_LANES 1
    #define QN_WIDE_INLINE __attribute__ ((target ("avx2"), always_inline)) inline

struct OctMask
{
    __m256 bits;

    friend QN_WIDE_INLINE OctMask operator& (OctMask a, OctMask b) noexcept { return { _mm256_and_ps (a.bits, b.bits) }; }
};

struct FloatOct
{
    __m256 v;

    static QN_WIDE_INLINE FloatOct load (const float* p) noexcept { return { _mm256_loadu_ps (p) }; }
    static QN_WIDE_INLINE FloatOct fill (float x) noexcept { return { _mm256_set1_ps (x) }; }
    // Lanes 0..3 from low, 4..7 from high.
    static QN_WIDE_INLINE FloatOct of (FloatQuad low, FloatQuad high) noexcept
    {
        return { _mm256_insertf128_ps (_mm256_castps128_ps256 (low.v), high.v, 1) };
    }

    QN_WIDE_INLINE void store (float* p) const noexcept { _mm256_storeu_ps (p, v); }
    QN_WIDE_INLINE FloatQuad low() const noexcept { return { _mm256_castps256_ps128 (v) }; }
    QN_WIDE_INLINE FloatQuad high() const noexcept { return { _mm256_extractf128_ps (v, 1) }; }

    friend QN_WIDE_INLINE FloatOct operator+ (FloatOct a, FloatOct b) noexcept { return { _mm256_add_ps (a.v, b.v) }; }
    friend QN_WIDE_INLINE FloatOct operator- (FloatOct a, FloatOct b) noexcept { return { _mm256_sub_ps (a.v, b.v) }; }
    friend QN_WIDE_INLINE FloatOct operator* (FloatOct a, FloatOct b) noexcept { return { _mm256_mul_ps (a.v, b.v) }; }
    friend QN_WIDE_INLINE FloatOct operator/ (FloatOct a, FloatOct b) noexcept { return { _mm256_div_ps (a.v, b.v) }; }

    // The ordered, quiet predicates of cmpltps, cmpleps and cmpeqps (a NaN compares false).
    friend QN_WIDE_INLINE OctMask operator< (FloatOct a, FloatOct b) noexcept { return { _mm256_cmp_ps (a.v, b.v, _CMP_LT_OQ) }; }
    friend QN_WIDE_INLINE OctMask operator<= (FloatOct a, FloatOct b) noexcept { return { _mm256_cmp_ps (a.v, b.v, _CMP_LE_OQ) }; }
    friend QN_WIDE_INLINE OctMask operator> (FloatOct a, FloatOct b) noexcept { return { _mm256_cmp_ps (b.v, a.v, _CMP_LT_OQ) }; }
    friend QN_WIDE_INLINE OctMask operator>= (FloatOct a, FloatOct b) noexcept { return { _mm256_cmp_ps (b.v, a.v, _CMP_LE_OQ) }; }
    friend QN_WIDE_INLINE OctMask operator== (FloatOct a, FloatOct b) noexcept { return { _mm256_cmp_ps (a.v, b.v, _CMP_EQ_OQ) }; }
};

QN_WIDE_INLINE FloatOct select (OctMask m, FloatOct a, FloatOct b) noexcept
{
    return { _mm256_or_ps (_mm256_and_ps (m.bits, a.v), _mm256_andnot_ps (m.bits, b.v)) };
}

QN_WIDE_INLINE FloatOct keepWhere (OctMask m, FloatOct a) noexcept
{
    return { _mm256_and_ps (m.bits, a.v) };
}

// As FloatQuad: a < b ? b : a and b < a ? b : a.
QN_WIDE_INLINE FloatOct largerOf (FloatOct a, FloatOct b) noexcept { return { _mm256_max_ps (b.v, a.v) }; }
QN_WIDE_INLINE FloatOct smallerOf (FloatOct a, FloatOct b) noexcept { return { _mm256_min_ps (b.v, a.v) }; }

QN_WIDE_INLINE FloatOct absOf (FloatOct a) noexcept
{
    return { _mm256_andnot_ps (_mm256_set1_ps (-0.0f), a.v) };
}

// The halves swapped: lanes 4..7, 0..3.
QN_WIDE_INLINE FloatOct halvesSwapped (FloatOct a) noexcept
{
    return { _mm256_permute2f128_ps (a.v, a.v, 1) };
}

// Within each half of four lanes: lanes 1, 0, 3, 2 and lanes 2, 3, 0, 1.
QN_WIDE_INLINE FloatOct neighboursSwapped (FloatOct a) noexcept { return { _mm256_permute_ps (a.v, 0xB1) }; }
QN_WIDE_INLINE FloatOct pairsSwapped (FloatOct a) noexcept { return { _mm256_permute_ps (a.v, 0x4E) }; }

// 0 for a non-finite lane or one below 1e-20 in magnitude, else the lane unchanged.
QN_WIDE_INLINE FloatOct flushed (FloatOct x) noexcept
{
    const FloatOct a = absOf (x);
    return keepWhere ((a >= FloatOct::fill (1.0e-20f)) & (a <= FloatOct::fill (3.40282347e38f)), x);
}
#else
    #define QN_FOCUS_WIDE_LANES 0
#endif
