#pragma once

// Four doubles or eight floats worked on together with AVX2, for loops built twice (AVX2 and the
// SSE2 baseline) and picked at run time. Every operation is the IEEE operation of the same name
// lane by lane, the same ones the baseline wrappers in PackedLanes.h use (no fused multiply-add),
// so a loop gives the same bits on either path. Usable only inside functions declared with
// QN_WIDE_LANES; wideLanesAvailable says whether the processor runs them.

#if defined(__x86_64__) && defined(__GNUC__)
#define QN_HAVE_WIDE_LANES 1
#include <immintrin.h>

#include <cstdint>

#define QN_WIDE_LANES __attribute__ ((target ("avx2")))
#define QN_WIDE_INLINE __attribute__ ((target ("avx2"), always_inline)) inline

namespace quenor::dsp
{

inline bool wideLanesAvailable() noexcept
{
    return __builtin_cpu_supports ("avx2");
}

struct Double4
{
    __m256d v;

    QN_WIDE_INLINE static Double4 load (const double* p) noexcept { return { _mm256_loadu_pd (p) }; }
    QN_WIDE_INLINE static Double4 fill (double x) noexcept { return { _mm256_set1_pd (x) }; }
    QN_WIDE_INLINE static Double4 fromFloats (const float* p) noexcept { return { _mm256_cvtps_pd (_mm_loadu_ps (p)) }; }
    QN_WIDE_INLINE static Double4 fromFloats (__m128 f) noexcept { return { _mm256_cvtps_pd (f) }; }
    QN_WIDE_INLINE void store (double* p) const noexcept { _mm256_storeu_pd (p, v); }
    // Rounded to float as a static_cast would.
    QN_WIDE_INLINE __m128 toFloats() const noexcept { return _mm256_cvtpd_ps (v); }
    QN_WIDE_INLINE void storeFloats (float* p) const noexcept { _mm_storeu_ps (p, _mm256_cvtpd_ps (v)); }

    QN_WIDE_INLINE friend Double4 operator+ (Double4 a, Double4 b) noexcept { return { _mm256_add_pd (a.v, b.v) }; }
    QN_WIDE_INLINE friend Double4 operator- (Double4 a, Double4 b) noexcept { return { _mm256_sub_pd (a.v, b.v) }; }
    QN_WIDE_INLINE friend Double4 operator* (Double4 a, Double4 b) noexcept { return { _mm256_mul_pd (a.v, b.v) }; }
    QN_WIDE_INLINE friend Double4 operator/ (Double4 a, Double4 b) noexcept { return { _mm256_div_pd (a.v, b.v) }; }

    QN_WIDE_INLINE friend Double4 abs (Double4 a) noexcept { return { _mm256_andnot_pd (_mm256_set1_pd (-0.0), a.v) }; }
    QN_WIDE_INLINE friend Double4 operator< (Double4 a, Double4 b) noexcept { return { _mm256_cmp_pd (a.v, b.v, _CMP_LT_OS) }; }
    QN_WIDE_INLINE friend Double4 operator<= (Double4 a, Double4 b) noexcept { return { _mm256_cmp_pd (a.v, b.v, _CMP_LE_OS) }; }
    QN_WIDE_INLINE friend Double4 operator== (Double4 a, Double4 b) noexcept { return { _mm256_cmp_pd (a.v, b.v, _CMP_EQ_OQ) }; }
    QN_WIDE_INLINE friend Double4 operator& (Double4 a, Double4 b) noexcept { return { _mm256_and_pd (a.v, b.v) }; }
    QN_WIDE_INLINE friend Double4 operator| (Double4 a, Double4 b) noexcept { return { _mm256_or_pd (a.v, b.v) }; }
    QN_WIDE_INLINE Double4 roundedToFloat() const noexcept { return { _mm256_cvtps_pd (_mm256_cvtpd_ps (v)) }; }
    // Lanes of a where the mask is clear, +0 where it is set.
    QN_WIDE_INLINE friend Double4 clearWhere (Double4 mask, Double4 a) noexcept { return { _mm256_andnot_pd (mask.v, a.v) }; }
    QN_WIDE_INLINE friend Double4 select (Double4 mask, Double4 a, Double4 b) noexcept { return { _mm256_blendv_pd (b.v, a.v, mask.v) }; }
    // As std::clamp (x, lo, hi) for a non-NaN x.
    QN_WIDE_INLINE friend Double4 clampLanes (Double4 x, Double4 lo, Double4 hi) noexcept { return { _mm256_min_pd (_mm256_max_pd (x.v, lo.v), hi.v) }; }
    QN_WIDE_INLINE friend int maskBits (Double4 mask) noexcept { return _mm256_movemask_pd (mask.v); }
    // Every bit of every lane 0.
    QN_WIDE_INLINE friend bool allClear (Double4 a) noexcept { return _mm256_testz_si256 (_mm256_castpd_si256 (a.v), _mm256_castpd_si256 (a.v)) != 0; }
    // x with the sign of the lanes where the mask (a constant of -0 and +0) holds -0 flipped.
    QN_WIDE_INLINE friend Double4 flipSigns (Double4 x, Double4 signs) noexcept { return { _mm256_xor_pd (x.v, signs.v) }; }
};

struct Float8
{
    __m256 v;

    QN_WIDE_INLINE static Float8 load (const float* p) noexcept { return { _mm256_loadu_ps (p) }; }
    QN_WIDE_INLINE static Float8 fill (float x) noexcept { return { _mm256_set1_ps (x) }; }
    QN_WIDE_INLINE void store (float* p) const noexcept { _mm256_storeu_ps (p, v); }

    QN_WIDE_INLINE friend Float8 operator+ (Float8 a, Float8 b) noexcept { return { _mm256_add_ps (a.v, b.v) }; }
    QN_WIDE_INLINE friend Float8 operator- (Float8 a, Float8 b) noexcept { return { _mm256_sub_ps (a.v, b.v) }; }
    QN_WIDE_INLINE friend Float8 operator* (Float8 a, Float8 b) noexcept { return { _mm256_mul_ps (a.v, b.v) }; }
    QN_WIDE_INLINE friend Float8 operator>= (Float8 a, Float8 b) noexcept { return { _mm256_cmp_ps (a.v, b.v, _CMP_GE_OS) }; }
    QN_WIDE_INLINE friend Float8 operator& (Float8 a, Float8 b) noexcept { return { _mm256_and_ps (a.v, b.v) }; }
    // Each lane truncated towards zero as static_cast<int32_t> (lanes within the int32 range).
    QN_WIDE_INLINE __m256i truncated() const noexcept { return _mm256_cvttps_epi32 (v); }
    QN_WIDE_INLINE static Float8 fromInts (__m256i i) noexcept { return { _mm256_cvtepi32_ps (i) }; }
};

} // namespace quenor::dsp

#else
#define QN_HAVE_WIDE_LANES 0
#endif
