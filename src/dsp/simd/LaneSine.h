#pragma once

#include "dsp/simd/Lanes.h"

#include <cmath>

namespace quenor::dsp
{

// static_cast<float> (std::sin (x)) for many arguments at once, with the same bits. A polynomial
// in double does the work two lanes at a time; wherever its result could round to a different float
// than the library's (within 1e-13 of a rounding boundary, an argument outside 0..7 or within 1e-6
// of a multiple of pi), that lane asks std::sin instead. In the tidal model that happens about once
// in a million calls, and in its first few dozen samples after a reset.
namespace lanesine
{
// sin (r) for |r| <= pi/2 (a little beyond): the Taylor series to r^19, whose remainder stays
// below 3e-16; with the rounding of the evaluation the result is within 1e-15 of the sine. Even
// and odd powers of z are summed apart (Estrin's scheme), to shorten the chain of dependent steps.
QN_SIMD_INLINE simd::double2 sinePolynomial (simd::double2 r) noexcept
{
    using simd::double2;
    const auto fill = [] (double v) __attribute__ ((always_inline)) { return simd::fill<double2> (v); };
    const double2 z = r * r;
    const double2 z2 = z * z;
    const double2 z4 = z2 * z2;
    const double2 c3 = fill (-1.66666666666666657415e-01);  // -1/3!
    const double2 c5 = fill (8.33333333333333321769e-03);   // 1/5!
    const double2 c7 = fill (-1.98412698412698412526e-04);  // -1/7!
    const double2 c9 = fill (2.75573192239858906526e-06);   // 1/9!
    const double2 c11 = fill (-2.50521083854417187751e-08); // -1/11!
    const double2 c13 = fill (1.60590438368216145994e-10);  // 1/13!
    const double2 c15 = fill (-7.64716373181981647590e-13); // -1/15!
    const double2 c17 = fill (2.81145725434552076319e-15);  // 1/17!
    const double2 c19 = fill (-8.22063524662432971696e-18); // -1/19!
    const double2 low = (c3 + z * c5) + z2 * (c7 + z * c9);
    const double2 high = (c11 + z * c13) + z2 * (c15 + z * c17);
    const double2 p = low + z4 * (high + z4 * c19);
    return r + (z * r) * p;
}

// sineToFloat's lanes are checked through a stack array of this many.
constexpr int maxLanes = 32;

// sineToFloat for n even and at most maxLanes.
QN_SIMD_INLINE void sineToFloatRun (const double* x, float* out, int n) noexcept
{
    using simd::double2;
    using Mask = simd::MaskOf<double2>;
    const auto fill = [] (double v) __attribute__ ((always_inline)) { return simd::fill<double2> (v); };
    simd::ScalarOf<Mask> safeLanes[maxLanes];
    Mask allSafe = fill (0.0) == fill (0.0);
    const auto pair = [x, out, &safeLanes, &allSafe, fill] (int at) __attribute__ ((always_inline)) {
        const double2 roundingMagic = fill (6755399441055744.0); // 1.5 x 2^52: adds and subtracts to the nearest integer
        const double2 a = simd::load<double2> (x + at);
        // q in 0..2 below 7: q pi is exact, and a - q pi by Sterbenz's lemma.
        const double2 q = (a * fill (0.318309886183790671538) + roundingMagic) - roundingMagic;
        const double2 r = (a - q * fill (3.14159265358979311600e+00)) - q * fill (1.22464679914735320717e-16);
        double2 y = sinePolynomial (r);
        y = simd::select (q == fill (1.0), y * fill (-1.0), y);

        // Every value within 1e-13 of y rounds to the same float: so does the library's sine.
        const double2 below = simd::roundedToFloat (y * fill (1.0 - 1.0e-13));
        const double2 above = simd::roundedToFloat (y * fill (1.0 + 1.0e-13));
        const Mask safe = (below == above) & (simd::abs (a) <= fill (7.0)) & (fill (1.0e-6) <= simd::abs (r));
        simd::storeLow (out + at, simd::toFloat (y));
        simd::store (safeLanes + at, safe);
        allSafe = allSafe & safe;
    };
    // Four pairs at a time, so their independent chains interleave.
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        pair (i);
        pair (i + 2);
        pair (i + 4);
        pair (i + 6);
    }
    for (; i < n; i += 2)
        pair (i);

    if (simd::all (allSafe))
        return;
    for (int k = 0; k < n; ++k)
        if (safeLanes[k] == 0)
            out[k] = static_cast<float> (std::sin (x[k]));
}

// out[i] = static_cast<float> (std::sin (x[i])) for i < n, any n: maxLanes lanes at a time, and a
// last odd lane straight from std::sin (the polynomial works on pairs).
QN_SIMD_INLINE void sineToFloat (const double* x, float* out, int n) noexcept
{
    for (; n > maxLanes; n -= maxLanes, x += maxLanes, out += maxLanes)
        sineToFloatRun (x, out, maxLanes);
    if (n <= 0)
        return;
    if (n % 2 != 0)
    {
        --n;
        out[n] = static_cast<float> (std::sin (x[n]));
    }
    sineToFloatRun (x, out, n);
}
} // namespace lanesine

} // namespace quenor::dsp
