#pragma once

#include "dsp/simd/PackedLanes.h"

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
inline Double2 sinePolynomial (Double2 r) noexcept
{
    const Double2 z = r * r;
    const Double2 z2 = z * z;
    const Double2 z4 = z2 * z2;
    const Double2 c3 = Double2::fill (-1.66666666666666657415e-01);  // -1/3!
    const Double2 c5 = Double2::fill (8.33333333333333321769e-03);   // 1/5!
    const Double2 c7 = Double2::fill (-1.98412698412698412526e-04);  // -1/7!
    const Double2 c9 = Double2::fill (2.75573192239858906526e-06);   // 1/9!
    const Double2 c11 = Double2::fill (-2.50521083854417187751e-08); // -1/11!
    const Double2 c13 = Double2::fill (1.60590438368216145994e-10);  // 1/13!
    const Double2 c15 = Double2::fill (-7.64716373181981647590e-13); // -1/15!
    const Double2 c17 = Double2::fill (2.81145725434552076319e-15);  // 1/17!
    const Double2 c19 = Double2::fill (-8.22063524662432971696e-18); // -1/19!
    const Double2 low = (c3 + z * c5) + z2 * (c7 + z * c9);
    const Double2 high = (c11 + z * c13) + z2 * (c15 + z * c17);
    const Double2 p = low + z4 * (high + z4 * c19);
    return r + (z * r) * p;
}

// sineToFloat's lanes are checked through a stack array of this many.
constexpr int maxLanes = 32;

// sineToFloat for n even and at most maxLanes.
inline void sineToFloatRun (const double* x, float* out, int n) noexcept
{
    double safeLanes[maxLanes];
    Double2 allSafe = Double2::fill (0.0) == Double2::fill (0.0);
    const auto pair = [x, out, &safeLanes, &allSafe] (int at) {
        const Double2 roundingMagic = Double2::fill (6755399441055744.0); // 1.5 x 2^52: adds and subtracts to the nearest integer
        const Double2 a = Double2::load (x + at);
        // q in 0..2 below 7: q pi is exact, and a - q pi by Sterbenz's lemma.
        const Double2 q = (a * Double2::fill (0.318309886183790671538) + roundingMagic) - roundingMagic;
        const Double2 r = (a - q * Double2::fill (3.14159265358979311600e+00)) - q * Double2::fill (1.22464679914735320717e-16);
        Double2 y = sinePolynomial (r);
        y = select (q == Double2::fill (1.0), y * Double2::fill (-1.0), y);

        // Every value within 1e-13 of y rounds to the same float: so does the library's sine.
        const Double2 below = (y * Double2::fill (1.0 - 1.0e-13)).roundedToFloat();
        const Double2 above = (y * Double2::fill (1.0 + 1.0e-13)).roundedToFloat();
        const Double2 safe = (below == above) & (abs (a) <= Double2::fill (7.0)) & (Double2::fill (1.0e-6) <= abs (r));
        y.storeFloats (out + at);
        safe.store (safeLanes + at);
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

    if (allSet (allSafe))
        return;
    for (int k = 0; k < n; ++k)
        if (safeLanes[k] == 0.0) // a set lane is all ones, a NaN
            out[k] = static_cast<float> (std::sin (x[k]));
}

// out[i] = static_cast<float> (std::sin (x[i])) for i < n, any n: maxLanes lanes at a time, and a
// last odd lane straight from std::sin (the polynomial works on pairs).
inline void sineToFloat (const double* x, float* out, int n) noexcept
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
