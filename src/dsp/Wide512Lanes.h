#pragma once

// Eight doubles or sixteen floats worked on together with AVX-512, for loops built beside their
// AVX2 and SSE2 forms and picked at run time. As in WideLanes.h, every operation is the IEEE
// operation of the same name lane by lane (no fused multiply-add), so a loop gives the same bits
// on every path. Comparisons give mask registers, one bit per lane. Usable only inside functions
// declared with QN_WIDE512_LANES; wide512LanesAvailable says whether the processor runs them.

#include "dsp/WideLanes.h"

#if QN_HAVE_WIDE_LANES
#define QN_HAVE_WIDE512_LANES 1

#define QN_WIDE512_LANES __attribute__ ((target ("avx512f,avx512dq,avx512vl,avx512bw,avx2")))
#define QN_WIDE512_INLINE __attribute__ ((target ("avx512f,avx512dq,avx512vl,avx512bw,avx2"), always_inline)) inline

inline bool wide512LanesAvailable() noexcept
{
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
        && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512bw");
}

struct Double8
{
    __m512d v;

    QN_WIDE512_INLINE static Double8 load (const double* p) noexcept { return { _mm512_loadu_pd (p) }; }
    QN_WIDE512_INLINE static Double8 fill (double x) noexcept { return { _mm512_set1_pd (x) }; }
    QN_WIDE512_INLINE static Double8 fromFloats (const float* p) noexcept { return { _mm512_cvtps_pd (_mm256_loadu_ps (p)) }; }
    QN_WIDE512_INLINE static Double8 fromFloats (__m256 f) noexcept { return { _mm512_cvtps_pd (f) }; }
    QN_WIDE512_INLINE void store (double* p) const noexcept { _mm512_storeu_pd (p, v); }
    // Rounded to float as a static_cast would.
    QN_WIDE512_INLINE __m256 toFloats() const noexcept { return _mm512_cvtpd_ps (v); }
    QN_WIDE512_INLINE void storeFloats (float* p) const noexcept { _mm256_storeu_ps (p, _mm512_cvtpd_ps (v)); }

    QN_WIDE512_INLINE friend Double8 operator+ (Double8 a, Double8 b) noexcept { return { _mm512_add_pd (a.v, b.v) }; }
    QN_WIDE512_INLINE friend Double8 operator- (Double8 a, Double8 b) noexcept { return { _mm512_sub_pd (a.v, b.v) }; }
    QN_WIDE512_INLINE friend Double8 operator* (Double8 a, Double8 b) noexcept { return { _mm512_mul_pd (a.v, b.v) }; }
    QN_WIDE512_INLINE friend Double8 operator/ (Double8 a, Double8 b) noexcept { return { _mm512_div_pd (a.v, b.v) }; }

    QN_WIDE512_INLINE friend Double8 abs (Double8 a) noexcept { return { _mm512_abs_pd (a.v) }; }
    QN_WIDE512_INLINE friend __mmask8 operator< (Double8 a, Double8 b) noexcept { return _mm512_cmp_pd_mask (a.v, b.v, _CMP_LT_OS); }
    QN_WIDE512_INLINE friend __mmask8 operator<= (Double8 a, Double8 b) noexcept { return _mm512_cmp_pd_mask (a.v, b.v, _CMP_LE_OS); }
    QN_WIDE512_INLINE friend __mmask8 operator== (Double8 a, Double8 b) noexcept { return _mm512_cmp_pd_mask (a.v, b.v, _CMP_EQ_OQ); }
    // Lanes of a where the mask is set, of b where it is clear.
    QN_WIDE512_INLINE friend Double8 select (__mmask8 mask, Double8 a, Double8 b) noexcept { return { _mm512_mask_blend_pd (mask, b.v, a.v) }; }
    // As std::clamp (x, lo, hi) for a non-NaN x.
    QN_WIDE512_INLINE friend Double8 clampLanes (Double8 x, Double8 lo, Double8 hi) noexcept { return { _mm512_min_pd (_mm512_max_pd (x.v, lo.v), hi.v) }; }
};

struct Float16
{
    __m512 v;

    QN_WIDE512_INLINE static Float16 load (const float* p) noexcept { return { _mm512_loadu_ps (p) }; }
    QN_WIDE512_INLINE static Float16 fill (float x) noexcept { return { _mm512_set1_ps (x) }; }
    QN_WIDE512_INLINE void store (float* p) const noexcept { _mm512_storeu_ps (p, v); }

    QN_WIDE512_INLINE friend Float16 operator+ (Float16 a, Float16 b) noexcept { return { _mm512_add_ps (a.v, b.v) }; }
    QN_WIDE512_INLINE friend Float16 operator- (Float16 a, Float16 b) noexcept { return { _mm512_sub_ps (a.v, b.v) }; }
    QN_WIDE512_INLINE friend Float16 operator* (Float16 a, Float16 b) noexcept { return { _mm512_mul_ps (a.v, b.v) }; }
    QN_WIDE512_INLINE friend Float16 operator/ (Float16 a, Float16 b) noexcept { return { _mm512_div_ps (a.v, b.v) }; }

    QN_WIDE512_INLINE friend Float16 abs (Float16 a) noexcept { return { _mm512_abs_ps (a.v) }; }
    QN_WIDE512_INLINE friend __mmask16 operator< (Float16 a, Float16 b) noexcept { return _mm512_cmp_ps_mask (a.v, b.v, _CMP_LT_OS); }
    QN_WIDE512_INLINE friend __mmask16 operator<= (Float16 a, Float16 b) noexcept { return _mm512_cmp_ps_mask (a.v, b.v, _CMP_LE_OS); }
    QN_WIDE512_INLINE friend __mmask16 operator>= (Float16 a, Float16 b) noexcept { return _mm512_cmp_ps_mask (a.v, b.v, _CMP_GE_OS); }
    // Lanes of a where the mask is set, of b where it is clear.
    QN_WIDE512_INLINE friend Float16 select (__mmask16 mask, Float16 a, Float16 b) noexcept { return { _mm512_mask_blend_ps (mask, b.v, a.v) }; }
    QN_WIDE512_INLINE friend Float16 clampLanes (Float16 x, Float16 lo, Float16 hi) noexcept { return { _mm512_min_ps (_mm512_max_ps (x.v, lo.v), hi.v) }; }
};
#else
#define QN_HAVE_WIDE512_LANES 0
#endif
