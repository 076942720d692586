#pragma once

#include "dsp/simd/FloatQuad.h"

// Eight float lanes in one AVX register, for the Focus stage's AVX2 build: the same operations as
// FloatQuad (each lane's IEEE single-precision operation rounded once, the same selects and the
// same NaN rules for largerOf and smallerOf), so a lane has the bits of the quad form. Only code
// that has itself been built for AVX2 may call these (they are inlined into it).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && QN_FLOAT_QUAD_SSE2
    #include <immintrin.h>

    #include <cstring>
    #define QN_FOCUS_WIDE_LANES 1
    #define QN_WIDE_INLINE __attribute__ ((target ("avx2"), always_inline)) inline

namespace quenor::dsp
{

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

// Lanes 0..7 of a, b interleaved: a0, b0, a1, b1, ... a7, b7 at out[0..15].
QN_WIDE_INLINE void storeInterleaved (FloatOct a, FloatOct b, float* out) noexcept
{
    const __m256 low = _mm256_unpacklo_ps (a.v, b.v);  // a0 b0 a1 b1 | a4 b4 a5 b5
    const __m256 high = _mm256_unpackhi_ps (a.v, b.v); // a2 b2 a3 b3 | a6 b6 a7 b7
    _mm256_storeu_ps (out, _mm256_permute2f128_ps (low, high, 0x20));
    _mm256_storeu_ps (out + 8, _mm256_permute2f128_ps (low, high, 0x31));
}

// Eight rows of eight floats (row r at rows + 8 r) as eight columns: column c holds lane c of
// every row, row r in its lane r.
QN_WIDE_INLINE void transposed (const float* rows, FloatOct* columns) noexcept
{
    __m256 r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_loadu_ps (rows + 8 * i);
    const __m256 t0 = _mm256_unpacklo_ps (r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps (r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps (r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps (r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps (r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps (r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps (r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps (r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps (t0, t2, 0x44);
    const __m256 u1 = _mm256_shuffle_ps (t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps (t1, t3, 0x44);
    const __m256 u3 = _mm256_shuffle_ps (t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps (t4, t6, 0x44);
    const __m256 u5 = _mm256_shuffle_ps (t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps (t5, t7, 0x44);
    const __m256 u7 = _mm256_shuffle_ps (t5, t7, 0xEE);
    columns[0].v = _mm256_permute2f128_ps (u0, u4, 0x20);
    columns[1].v = _mm256_permute2f128_ps (u1, u5, 0x20);
    columns[2].v = _mm256_permute2f128_ps (u2, u6, 0x20);
    columns[3].v = _mm256_permute2f128_ps (u3, u7, 0x20);
    columns[4].v = _mm256_permute2f128_ps (u0, u4, 0x31);
    columns[5].v = _mm256_permute2f128_ps (u1, u5, 0x31);
    columns[6].v = _mm256_permute2f128_ps (u2, u6, 0x31);
    columns[7].v = _mm256_permute2f128_ps (u3, u7, 0x31);
}

// The pair at p (two floats) in every pair of lanes: p0 p1 p0 p1 ...
QN_WIDE_INLINE FloatOct pairInEveryLane (const float* p) noexcept
{
    double pair;
    std::memcpy (&pair, p, sizeof (pair));
    return { _mm256_castpd_ps (_mm256_set1_pd (pair)) };
}

// Lanes picked from a by index (0..7), the same pattern in both halves or not.
QN_WIDE_INLINE FloatOct lanesPicked (FloatOct a, __m256i index) noexcept { return { _mm256_permutevar8x32_ps (a.v, index) }; }

// Lanes of b where bit i of the constant lanes is set, the others from a.
template <int lanes>
QN_WIDE_INLINE FloatOct blended (FloatOct a, FloatOct b) noexcept
{
    return { _mm256_blend_ps (a.v, b.v, lanes) };
}

// Lanes 6 and 7 stored at p[0], p[1].
QN_WIDE_INLINE void storeTopPair (FloatOct a, float* p) noexcept
{
    _mm_storeh_pi (reinterpret_cast<__m64*> (p), _mm256_extractf128_ps (a.v, 1));
}

// Pairs a0 a1 ... a14 a15 (two registers of eight) split: lanes 0..7 take the first of each pair, or the second.
QN_WIDE_INLINE FloatOct firstOfPairs (FloatOct a, FloatOct b) noexcept
{
    return { _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (a.v, b.v, 0x88)), 0xD8)) };
}

QN_WIDE_INLINE FloatOct secondOfPairs (FloatOct a, FloatOct b) noexcept
{
    return { _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (a.v, b.v, 0xDD)), 0xD8)) };
}

// 0 for a non-finite lane or one below 1e-20 in magnitude, else the lane unchanged.
// As bits, the magnitudes from 1e-20 to the largest float are a run of whole numbers that ends
// just below inf and the NaNs: moved up by 2^23 they end at the largest int32, and inf and the
// NaNs wrap round to negative numbers, so one signed comparison tells the run from the rest.
QN_WIDE_INLINE FloatOct flushed (FloatOct x) noexcept
{
    const __m256i shift = _mm256_set1_epi32 (0x00800000);
    const __m256i magnitude = _mm256_castps_si256 (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), x.v));
    const __m256i lowest = _mm256_add_epi32 (_mm256_castps_si256 (_mm256_set1_ps (1.0e-20f)), shift);
    const __m256i inRun = _mm256_cmpgt_epi32 (_mm256_add_epi32 (magnitude, shift), _mm256_sub_epi32 (lowest, _mm256_set1_epi32 (1)));
    return { _mm256_and_ps (_mm256_castsi256_ps (inRun), x.v) };
}

} // namespace quenor::dsp

#else
    #define QN_FOCUS_WIDE_LANES 0
#endif
