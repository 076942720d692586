#pragma once

#include "dsp/focus/FocusBandFilter.h"
#include "dsp/simd/Lanes.h"

#include <cmath>
#include <type_traits>

// std::exp of a float, for the Focus stage's cut gains: exp (x) with x = -(ln 10 / 20) x amount x
// cut, which lies in [-0.634, 0] (amount 0..1, cut 0..5.5 dB). Same bits as std::exp (float).
//
// Worked in double, four lanes at once: x = k/128 + r with k a whole number and |r| <= 1/256,
// exp (x) = exp (k/128) exp (r), the first from a table, the second from its Taylor series to r^4
// (remainder below 1e-14). With the table's and the arithmetic's rounding the result lies within
// 2e-15 (relative) of the exact value. The C library's float exponential is documented to within
// about 1e-10 of the exact value before its own rounding, so wherever every value within 2.5e-10
// of this result rounds to one float, the library rounds to that float too. Four lanes of which
// one is closer to a rounding boundary than that (about 1 lane in 200 to 600), or has an argument
// outside [-0.65, 0], are all sent to std::exp. Every float argument in [-0.65, 0] has been checked
// against the library (FocusGainExpTest).
//
// Inlined into each stamp of the kernel that calls it, so that it takes the kernel's instruction set.

// Lane types cross only inlined calls here (see Lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenor::dsp
{

namespace focusgain
{
// exp (-i / 128), i = 0..84, each the nearest double.
alignas (32) inline constexpr double expOfMinusSteps[85] {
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

// std::exp of each lane, out of line: the rare way of expOfLanes, kept apart so that the loops it
// sits in need not keep their registers safe from a call on their common way.
__attribute__ ((noinline, cold)) inline void expOfEachLane (float* v) noexcept
{
    for (int i = 0; i < 4; ++i)
        v[i] = std::exp (v[i]);
}

// The table part and the series of expOfLanes for four lanes as doubles: y, and whether every
// lane of y rounds as the library does. (Four doubles in one register where wide, else a pair.)
template <bool wide>
QN_SIMD_INLINE simd::double4For<wide> expOfDoubles (simd::float4 in, simd::MaskOf<simd::double4For<wide>>& unsafe) noexcept
{
    using double4 = simd::double4For<wide>;
    using Bits = simd::MaskOf<double4>;
    const double4 a = simd::toDoubles<double4> (in);
    // Limited to the table's range first, so that the index can never leave it; a lane that was
    // outside (or NaN) is not safe.
    const double4 x = focusfilter::smallerOf (simd::fill<double4> (0.0), focusfilter::largerOf (simd::fill<double4> (-0.65), a));
    // k = x x 128 rounded to the nearest whole number (-83..0), from -x: -128 x is exact, and
    // rounding to the nearest (ties to even) is symmetric, so magic - 128 x holds -k, the table
    // index, in its low bits; k / 128 is exact and so is r = x - k / 128 (fewer than 53 bits apart).
    const double4 magic = simd::fill<double4> (6755399441055744.0);
    const double4 shifted = x * simd::fill<double4> (-128.0) + magic;
    const double4 k = magic - shifted;
    const double4 r = x - k * simd::fill<double4> (0.0078125);
    const double4 scale = simd::gatherOf<wide> (expOfMinusSteps, simd::bitsOf (shifted) - simd::bitsOf (magic));

    double4 p = simd::fill<double4> (1.0 / 24.0) * r + simd::fill<double4> (1.0 / 6.0);
    p = p * r + simd::fill<double4> (0.5);
    p = p * r + simd::fill<double4> (1.0);
    p = p * r + simd::fill<double4> (1.0);
    const double4 y = scale * p;

    // The guard on y's bits: its 29 lowest are what rounding to float drops, and only where they
    // lie within 2^21 of halfway (2^28) might a value within 2^21 units of y's last place round to
    // another float. y is within 2e-15 of the exact value and the library's within 1e-10 before its
    // rounding: together less than 1.1e-10 of y, below 2^20 such units (y's unit is at least 2^-53
    // of it). So a lane whose dropped bits, moved up by 2^21, do not have 64 in their bits 22..28
    // rounds as the library does.
    // (And a lane whose argument was outside the table's range is not safe either.)
    const Bits dropped = (simd::bitsOf (y) + simd::fill<Bits> (1 << 21)) & simd::fill<Bits> (0x1FC00000);
    unsafe = (dropped == simd::fill<Bits> (0x10000000)) | (a != x);
    return y;
}

// std::exp of each of the four lanes; wide only in a body stamped for AVX2 or above, where the
// table is read with one gather.
template <bool wide = false>
QN_SIMD_INLINE simd::float4 expOfLanes (simd::float4 in) noexcept
{
    simd::MaskOf<simd::double4For<wide>> unsafe;
    const auto y = expOfDoubles<wide> (in, unsafe);
    if (! simd::any (unsafe))
        return simd::toFloat (y);
    float v[4];
    simd::store (v, in);
    expOfEachLane (v);
    return simd::load<simd::float4> (v);
}

// The same for eight lanes, with one test of the guards: where any lane is not safe, all eight are
// sent to std::exp.
template <bool wide = false, class F8>
QN_SIMD_INLINE F8 expOfLanes (F8 in) noexcept
{
    static_assert (std::is_same_v<F8, simd::float8For<wide>>, "eight lanes as the stamp keeps them");
    simd::MaskOf<simd::double4For<wide>> unsafeLow, unsafeHigh;
    const auto low = expOfDoubles<wide> (simd::lowHalf (in), unsafeLow);
    const auto high = expOfDoubles<wide> (simd::highHalf (in), unsafeHigh);
    if (! simd::any (unsafeLow | unsafeHigh))
        return simd::fromHalves<F8> (simd::toFloat (low), simd::toFloat (high));
    float v[8];
    simd::store (v, in);
    expOfEachLane (v);
    expOfEachLane (v + 4);
    return simd::load<F8> (v);
}
} // namespace focusgain

} // namespace quenor::dsp

#pragma GCC diagnostic pop
