#pragma once

#include "dsp/simd/FloatQuad.h"

#if QN_FLOAT_QUAD_SSE2
    #include <immintrin.h>
#endif

#include <cmath>

// std::exp of a float, for the Focus stage's cut gains: exp (x) with x = -(ln 10 / 20) x amount x
// cut, which lies in [-0.634, 0] (amount 0..1, cut 0..5.5 dB). Same bits as std::exp (float).
//
// Worked in double (two lanes to a register, or four in the AVX2 form): x = k/128 + r with k a
// whole number and |r| <= 1/256, exp (x) = exp (k/128) exp (r), the first from a table, the second
// from its Taylor series to r^4 (remainder below 1e-14). With the table's and the arithmetic's
// rounding the result lies within 2e-15 (relative) of the exact value. The C library's float
// exponential is documented to within about 1e-10 of the exact value before its own rounding, so
// wherever every value within 2.5e-10 of this result rounds to one float, the library rounds to
// that float too. Four lanes of which one is closer to a rounding boundary than that (about 1 lane
// in 200 to 600), or has an argument outside [-0.65, 0], are all sent to std::exp (the AVX2 form
// asks the same of the result's bits in fewer steps; see expOfLanesWide). Every float
// argument in [-0.65, 0] has been checked against the library (FocusGainExpTest).

// Inlined into each build of the caller, so that it takes the caller's instruction set.
#if defined(__GNUC__) || defined(__clang__)
    #define QN_FOCUS_GAIN_INLINE __attribute__ ((always_inline)) inline
#else
    #define QN_FOCUS_GAIN_INLINE inline
#endif

namespace quenor::dsp
{

namespace focusgain
{
#if QN_FLOAT_QUAD_SSE2
// exp (-i / 128), i = 0..84, each the nearest double.
alignas (16) inline constexpr double expOfMinusSteps[85] {
    1, 0.99221793826024351, 0.98449643700540845, 0.97683502495006203,
    0.96923323447634413, 0.9616906016054253, 0.95420666596918835, 0.94678097078212886,
    0.93941306281347581, 0.93210249235952758, 0.92484881321620482, 0.91765158265181579,
    0.91051036138003416, 0.90342471353308673, 0.89639420663515046, 0.88941841157595558,
    0.88249690258459546, 0.87562925720353824, 0.86881505626284317, 0.86205388385457571,
    0.85534532730742252, 0.84868897716150393, 0.84208442714338239, 0.83553127414126505,
    0.82902911818040037, 0.82257756239866464, 0.81617621302233978, 0.80982467934207925,
    0.80352257368906077, 0.79726951141132441, 0.79106511085029596, 0.78490899331749175,
    0.77880078307140488, 0.77274010729457254, 0.76672659607082005, 0.76075988236268366,
    0.75483960198900735, 0.74896539360271563, 0.74313689866875832, 0.73735376144222686,
    0.73161562894664178, 0.7259221509524082, 0.72027297995543982, 0.71466777115594815,
    0.70910618243739842, 0.70358787434562753, 0.6981125100681258, 0.69267975541347937,
    0.68728927879097224, 0.68194075119034814, 0.67663384616172895, 0.67136823979568949,
    0.66614361070348782, 0.66095963999744889, 0.65581601127150158, 0.65071241058186591,
    0.64564852642789206, 0.64062404973304743, 0.63563867382605199, 0.63069209442216068,
    0.62578400960459113, 0.62091411980609579, 0.61608212779067828, 0.61128773863545061,
    0.60653065971263342, 0.60181060067169445, 0.59712727342162741, 0.59248039211336789,
    0.5878696731223465, 0.58329483503117796, 0.57875559861248427, 0.57425168681185212,
    0.56978282473092301, 0.56534873961061416, 0.56094916081447077, 0.556583819812148,
    0.55225245016302038, 0.54795478749991999, 0.54369056951300043, 0.53945953593372686,
    0.53526142851899028, 0.53109599103534522, 0.52696296924337094, 0.52286211088215373,
    0.51879316565388933
};

// exp of two lanes; safe gets all ones in each lane whose result is certainly the library's.
QN_FOCUS_GAIN_INLINE __m128d expOfPair (__m128d a, __m128d& safe) noexcept
{
    // Limited to the table's range first, so that the index can never leave it; a lane that was
    // outside (or NaN) is not safe.
    const __m128d x = _mm_min_pd (_mm_max_pd (a, _mm_set1_pd (-0.65)), _mm_setzero_pd());
    // k = x x 128 rounded to the nearest whole number (-83..0): adding 1.5 x 2^52 leaves k in
    // the low bits; k / 128 is exact and so is r = x - k / 128 (fewer than 53 bits apart).
    const __m128d magic = _mm_set1_pd (6755399441055744.0);
    const __m128d shifted = _mm_add_pd (_mm_mul_pd (x, _mm_set1_pd (128.0)), magic);
    const __m128d k = _mm_sub_pd (shifted, magic);
    const __m128d r = _mm_sub_pd (x, _mm_mul_pd (k, _mm_set1_pd (0.0078125)));
    const __m128i bits = _mm_castpd_si128 (shifted);
    const int low = -_mm_cvtsi128_si32 (bits);
    const int high = -_mm_cvtsi128_si32 (_mm_unpackhi_epi64 (bits, bits));
    const __m128d scale = _mm_loadh_pd (_mm_load_sd (expOfMinusSteps + low), expOfMinusSteps + high);

    __m128d p = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (1.0 / 24.0), r), _mm_set1_pd (1.0 / 6.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (0.5));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (1.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (1.0));
    const __m128d y = _mm_mul_pd (scale, p);

    const __m128 below = _mm_cvtpd_ps (_mm_mul_pd (y, _mm_set1_pd (1.0 - 2.5e-10)));
    const __m128 above = _mm_cvtpd_ps (_mm_mul_pd (y, _mm_set1_pd (1.0 + 2.5e-10)));
    const __m128d agree = _mm_castps_pd (_mm_unpacklo_ps (_mm_cmpeq_ps (below, above), _mm_cmpeq_ps (below, above)));
    safe = _mm_and_pd (agree, _mm_cmpeq_pd (a, x));
    return y;
}
#endif

#if QN_FLOAT_QUAD_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #define QN_FOCUS_GAIN_WIDE 1
// std::exp of each lane, out of line: the rare way of expOfLanesWide, kept apart so that the
// loops it sits in need not keep their registers safe from a call on their common way.
__attribute__ ((noinline, cold)) inline FloatQuad expOfEachLane (FloatQuad in) noexcept
{
    float v[4];
    in.store (v);
    for (auto& e : v)
        e = std::exp (e);
    return FloatQuad::load (v);
}

// expOfLanes for a CPU with AVX2 (callers check): the same steps on all four lanes at once, in
// one register of four doubles, so the same bits.
// (Always inlined, so it may only be called from code built for AVX2 itself.)
__attribute__ ((target ("avx2"), always_inline)) inline FloatQuad expOfLanesWide (FloatQuad in) noexcept
{
    const __m256d a = _mm256_cvtps_pd (in.v);
    const __m256d x = _mm256_min_pd (_mm256_max_pd (a, _mm256_set1_pd (-0.65)), _mm256_setzero_pd());
    const __m256d magic = _mm256_set1_pd (6755399441055744.0);
    // The same k from -x: -128 x is exact, and rounding to the nearest (ties to even) is symmetric,
    // so magic - 128 x holds -k, the table index, in its low bits.
    const __m256d shifted = _mm256_add_pd (_mm256_mul_pd (x, _mm256_set1_pd (-128.0)), magic);
    const __m256d k = _mm256_sub_pd (magic, shifted);
    const __m256d r = _mm256_sub_pd (x, _mm256_mul_pd (k, _mm256_set1_pd (0.0078125)));
    const __m256i lowWords = _mm256_permutevar8x32_epi32 (_mm256_castpd_si256 (shifted), _mm256_setr_epi32 (0, 2, 4, 6, 0, 2, 4, 6));
    const __m256d scale = _mm256_i32gather_pd (expOfMinusSteps, _mm256_castsi256_si128 (lowWords), 8);

    __m256d p = _mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (1.0 / 24.0), r), _mm256_set1_pd (1.0 / 6.0));
    p = _mm256_add_pd (_mm256_mul_pd (p, r), _mm256_set1_pd (0.5));
    p = _mm256_add_pd (_mm256_mul_pd (p, r), _mm256_set1_pd (1.0));
    p = _mm256_add_pd (_mm256_mul_pd (p, r), _mm256_set1_pd (1.0));
    const __m256d y = _mm256_mul_pd (scale, p);

    // The guard on y's bits: its 29 lowest are what rounding to float drops, and only where they
    // lie within 2^21 of halfway (2^28) might a value within 2^21 units of y's last place round to
    // another float. y is within 2e-15 of the exact value and the library's within 1e-10 before its
    // rounding: together less than 1.1e-10 of y, below 2^20 such units (y's unit is at least 2^-53
    // of it). So a lane whose dropped bits, moved up by 2^21, do not have 64 in their bits 22..28
    // rounds as the library does. (The low half of each double's bits holds them.)
    const __m256i dropped = _mm256_and_si256 (_mm256_add_epi32 (_mm256_castpd_si256 (y), _mm256_set1_epi32 (1 << 21)),
                                              _mm256_set1_epi32 (0x1FC00000));
    const int nearHalfway = _mm256_movemask_ps (_mm256_castsi256_ps (_mm256_cmpeq_epi32 (dropped, _mm256_set1_epi32 (0x10000000)))) & 0x55;
    const int inRange = _mm256_movemask_pd (_mm256_cmp_pd (a, x, _CMP_EQ_OQ));
    if (nearHalfway == 0 && inRange == 15)
        return { _mm256_cvtpd_ps (y) };
    return expOfEachLane (in);
}
#else
    #define QN_FOCUS_GAIN_WIDE 0
#endif

// std::exp of lanes 0 and 1, lanes 2 and 3 of the result 0 (isPair), or of all four lanes.
template <bool isPair = false>
QN_FOCUS_GAIN_INLINE FloatQuad expOfLanes (FloatQuad x) noexcept
{
#if QN_FLOAT_QUAD_SSE2
    __m128d safeLow, safeHigh;
    const __m128d yLow = expOfPair (_mm_cvtps_pd (x.v), safeLow);
    if (isPair)
    {
        if (_mm_movemask_pd (safeLow) == 3)
            return { _mm_cvtpd_ps (yLow) };
    }
    else
    {
        const __m128d yHigh = expOfPair (_mm_cvtps_pd (_mm_movehl_ps (x.v, x.v)), safeHigh);
        if (_mm_movemask_pd (_mm_and_pd (safeLow, safeHigh)) == 3)
            return { _mm_movelh_ps (_mm_cvtpd_ps (yLow), _mm_cvtpd_ps (yHigh)) };
    }
#endif
    float v[4];
    x.store (v);
    for (auto& e : v)
        e = std::exp (e);
    if (isPair)
        v[2] = v[3] = 0.0f;
    return FloatQuad::load (v);
}
} // namespace focusgain

} // namespace quenor::dsp
