#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QN_TURN_SINE_AVX 1
#else
#define QN_TURN_SINE_AVX 0
#endif

#include <cmath>

// std::sin (float) for the LFOs' float arguments 2 pi p, p a phase in cycles (0 <= x <= 6.2831855),
// many at a time and with the library's bits. The sine is found in double (reduced by the nearest
// multiple of pi, then the Taylor series to r^15, within 1e-11 of the sine); wherever the
// library's float could round the other way (the double within a relative roundingMargin of the
// midpoint between two floats), or the argument lies outside 0 < x <= 6.2831855 (so zeros keep
// their sign), that lane calls std::sin itself.
//
// The library's single-precision sine is not correctly rounded: its result can differ from the
// double's rounding where the double lies within 4e-9 (relative) of a midpoint, so the margin is
// 5e-9, about 1.5 % of the lanes. Found, and the match proven, by comparing the two on every float
// from 0 to 6.2831855 with this platform's library, for the two-lane and the four-lane form
// (TurnSineTest repeats a sample of that on every run).
namespace turnsine
{
constexpr float largestArgument = 6.2831855f; // 2 pi rounded up to a float: 2 pi times a phase of 1
constexpr double roundingMargin = 5.0e-9;

// 1/3! .. 1/15! with alternating signs, and pi split into a double and the double nearest the rest.
constexpr double c3 = -1.66666666666666657415e-01;
constexpr double c5 = 8.33333333333333321769e-03;
constexpr double c7 = -1.98412698412698412526e-04;
constexpr double c9 = 2.75573192239858906526e-06;
constexpr double c11 = -2.50521083854417187751e-08;
constexpr double c13 = 1.60590438368216145994e-10;
constexpr double c15 = -7.64716373181981647590e-13;
constexpr double piHigh = 3.14159265358979311600e+00;
constexpr double piLow = 1.22464679914735320717e-16;
constexpr double inversePi = 0.318309886183790671538;
constexpr double roundingMagic = 6755399441055744.0; // 1.5 x 2^52: adds and subtracts to the nearest integer

#if defined(__SSE2__)

// Two arguments (as doubles) to their sines in double; q = 1 (an odd multiple of pi) flips the sign.
inline __m128d sinePair (__m128d a) noexcept
{
    const __m128d magic = _mm_set1_pd (roundingMagic);
    // q in 0..2: q pi is exact and, within 0..6.2831855, a - q pi is exact by Sterbenz's lemma.
    const __m128d q = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (a, _mm_set1_pd (inversePi)), magic), magic);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (a, _mm_mul_pd (q, _mm_set1_pd (piHigh))), _mm_mul_pd (q, _mm_set1_pd (piLow)));
    const __m128d z = _mm_mul_pd (r, r);
    const __m128d z2 = _mm_mul_pd (z, z);
    const __m128d z4 = _mm_mul_pd (z2, z2);
    const auto term = [z] (double a0, double a1) { return _mm_add_pd (_mm_set1_pd (a0), _mm_mul_pd (z, _mm_set1_pd (a1))); };
    const __m128d low = _mm_add_pd (term (c3, c5), _mm_mul_pd (z2, term (c7, c9)));
    const __m128d high = _mm_add_pd (term (c11, c13), _mm_mul_pd (z2, _mm_set1_pd (c15)));
    const __m128d p = _mm_add_pd (low, _mm_mul_pd (z4, high));
    const __m128d y = _mm_add_pd (r, _mm_mul_pd (_mm_mul_pd (z, r), p));
    const __m128d odd = _mm_cmpeq_pd (q, _mm_set1_pd (1.0));
    return _mm_xor_pd (y, _mm_and_pd (odd, _mm_set1_pd (-0.0)));
}

#if QN_TURN_SINE_AVX
// The same operations four lanes wide, where the CPU has AVX: the same IEEE double operations lane
// by lane (AVX has no fused multiply-add), so the same bits.
__attribute__ ((target ("avx"))) inline void sineFourWide (const float* x, float* out, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        const __m256d a = _mm256_cvtps_pd (_mm_loadu_ps (x + i));
        const __m256d magic = _mm256_set1_pd (roundingMagic);
        const __m256d q = _mm256_sub_pd (_mm256_add_pd (_mm256_mul_pd (a, _mm256_set1_pd (inversePi)), magic), magic);
        const __m256d r = _mm256_sub_pd (_mm256_sub_pd (a, _mm256_mul_pd (q, _mm256_set1_pd (piHigh))), _mm256_mul_pd (q, _mm256_set1_pd (piLow)));
        const __m256d z = _mm256_mul_pd (r, r);
        const __m256d z2 = _mm256_mul_pd (z, z);
        const __m256d z4 = _mm256_mul_pd (z2, z2);
        const __m256d t35 = _mm256_add_pd (_mm256_set1_pd (c3), _mm256_mul_pd (z, _mm256_set1_pd (c5)));
        const __m256d t79 = _mm256_add_pd (_mm256_set1_pd (c7), _mm256_mul_pd (z, _mm256_set1_pd (c9)));
        const __m256d t1113 = _mm256_add_pd (_mm256_set1_pd (c11), _mm256_mul_pd (z, _mm256_set1_pd (c13)));
        const __m256d low = _mm256_add_pd (t35, _mm256_mul_pd (z2, t79));
        const __m256d high = _mm256_add_pd (t1113, _mm256_mul_pd (z2, _mm256_set1_pd (c15)));
        const __m256d p = _mm256_add_pd (low, _mm256_mul_pd (z4, high));
        __m256d y = _mm256_add_pd (r, _mm256_mul_pd (_mm256_mul_pd (z, r), p));
        const __m256d odd = _mm256_cmp_pd (q, _mm256_set1_pd (1.0), _CMP_EQ_OQ);
        y = _mm256_xor_pd (y, _mm256_and_pd (odd, _mm256_set1_pd (-0.0)));

        _mm_storeu_ps (out + i, _mm256_cvtpd_ps (y));
        const __m128 below = _mm256_cvtpd_ps (_mm256_mul_pd (y, _mm256_set1_pd (1.0 - roundingMargin)));
        const __m128 above = _mm256_cvtpd_ps (_mm256_mul_pd (y, _mm256_set1_pd (1.0 + roundingMargin)));
        const __m256d inRange = _mm256_and_pd (_mm256_cmp_pd (_mm256_setzero_pd(), a, _CMP_LT_OQ),
                                               _mm256_cmp_pd (a, _mm256_set1_pd (static_cast<double> (largestArgument)), _CMP_LE_OQ));
        const int safeBits = _mm_movemask_ps (_mm_cmpeq_ps (below, above)) & _mm256_movemask_pd (inRange);
        if (safeBits != 15)
            for (int k = 0; k < 4; ++k)
                if ((safeBits & (1 << k)) == 0)
                    out[i + k] = std::sin (x[i + k]);
    }
}
#endif

// The SSE2 form: two lanes at a time.
inline void sineTwoWide (const float* x, float* out, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        const __m128 xs = _mm_loadu_ps (x + i);
        const __m128d a[2] { _mm_cvtps_pd (xs), _mm_cvtps_pd (_mm_movehl_ps (xs, xs)) };
        __m128 f[2];
        __m128d safe[2];
        for (int h = 0; h < 2; ++h)
        {
            const __m128d y = sinePair (a[h]);
            f[h] = _mm_cvtpd_ps (y);
            const __m128 below = _mm_cvtpd_ps (_mm_mul_pd (y, _mm_set1_pd (1.0 - roundingMargin)));
            const __m128 above = _mm_cvtpd_ps (_mm_mul_pd (y, _mm_set1_pd (1.0 + roundingMargin)));
            const __m128d inRange = _mm_and_pd (_mm_cmplt_pd (_mm_setzero_pd(), a[h]), _mm_cmple_pd (a[h], _mm_set1_pd (static_cast<double> (largestArgument))));
            // The float comparison fills lanes 0 and 1; widened, each keeps its own lane's answer.
            const __m128d same = _mm_castps_pd (_mm_unpacklo_ps (_mm_cmpeq_ps (below, above), _mm_cmpeq_ps (below, above)));
            safe[h] = _mm_and_pd (same, inRange);
        }
        _mm_storeu_ps (out + i, _mm_movelh_ps (f[0], f[1]));
        const int safeBits = _mm_movemask_pd (safe[0]) | (_mm_movemask_pd (safe[1]) << 2);
        if (safeBits != 15)
            for (int k = 0; k < 4; ++k)
                if ((safeBits & (1 << k)) == 0)
                    out[i + k] = std::sin (x[i + k]);
    }
}

// out[i] = std::sin (x[i]) for i < n; n a multiple of 4.
inline void sine (const float* x, float* out, int n) noexcept
{
#if QN_TURN_SINE_AVX
    // A load and a bit test: libgcc reads the CPU's features once, before main.
    if (__builtin_cpu_supports ("avx"))
    {
        sineFourWide (x, out, n);
        return;
    }
#endif
    sineTwoWide (x, out, n);
}

#else

inline void sine (const float* x, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double a = static_cast<double> (x[i]);
        const double q = (a * inversePi + roundingMagic) - roundingMagic;
        const double r = (a - q * piHigh) - q * piLow;
        const double z = r * r, z2 = z * z, z4 = z2 * z2;
        const double low = (c3 + z * c5) + z2 * (c7 + z * c9);
        const double high = (c11 + z * c13) + z2 * c15;
        double y = r + (z * r) * (low + z4 * high);
        if (q == 1.0)
            y = -y;
        const bool safe = static_cast<float> (y * (1.0 - roundingMargin)) == static_cast<float> (y * (1.0 + roundingMargin))
                          && 0.0 < a && a <= static_cast<double> (largestArgument);
        out[i] = safe ? static_cast<float> (y) : std::sin (x[i]);
    }
}

#endif
} // namespace turnsine
