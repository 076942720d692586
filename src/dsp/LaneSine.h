#pragma once

#include "dsp/PackedLanes.h"

#include <cmath>

// static_cast<float> (std::sin (x)) for many arguments at once, with the same bits. A polynomial
// in double does the work two lanes at a time; wherever its result could round to a different float
// than the library's (within 1e-13 of a rounding boundary, an argument outside 0..7 or within 1e-6
// of a multiple of pi), that lane asks std::sin instead. In the tidal model that happens about once
// in a million calls, and in its first few dozen samples after a reset.
namespace lanesine
{
// sin (r) for |r| <= pi/2 (a little beyond): the Taylor series to r^19, whose remainder stays
// below 3e-16; with the rounding of the evaluation the result is within 1e-15 of the sine.
inline Double2 sinePolynomial (Double2 r) noexcept
{
    const Double2 z = r * r;
    Double2 p = Double2::fill (-8.22063524662432971696e-18); // -1/19!
    p = Double2::fill (2.81145725434552076319e-15) + z * p;  // 1/17!
    p = Double2::fill (-7.64716373181981647590e-13) + z * p; // -1/15!
    p = Double2::fill (1.60590438368216145994e-10) + z * p;  // 1/13!
    p = Double2::fill (-2.50521083854417187751e-08) + z * p; // -1/11!
    p = Double2::fill (2.75573192239858906526e-06) + z * p;  // 1/9!
    p = Double2::fill (-1.98412698412698412526e-04) + z * p; // -1/7!
    p = Double2::fill (8.33333333333333321769e-03) + z * p;  // 1/5!
    p = Double2::fill (-1.66666666666666657415e-01) + z * p; // -1/3!
    return r + (z * r) * p;
}

// out[i] = static_cast<float> (std::sin (x[i])) for i < n; n even, at most maxLanes.
constexpr int maxLanes = 32;
inline void sineToFloat (const double* x, float* out, int n) noexcept
{
    const Double2 roundingMagic = Double2::fill (6755399441055744.0); // 1.5 x 2^52: adds and subtracts to the nearest integer
    double safeLanes[maxLanes];
    Double2 allSafe = Double2::fill (0.0) == Double2::fill (0.0);
    for (int i = 0; i < n; i += 2)
    {
        const Double2 a = Double2::load (x + i);
        // q in 0..2 below 7: q pi is exact, and a - q pi by Sterbenz's lemma.
        const Double2 q = (a * Double2::fill (0.318309886183790671538) + roundingMagic) - roundingMagic;
        const Double2 r = (a - q * Double2::fill (3.14159265358979311600e+00)) - q * Double2::fill (1.22464679914735320717e-16);
        Double2 y = sinePolynomial (r);
        y = select (q == Double2::fill (1.0), y * Double2::fill (-1.0), y);

        // Every value within 1e-13 of y rounds to the same float: so does the library's sine.
        const Double2 below = (y * Double2::fill (1.0 - 1.0e-13)).roundedToFloat();
        const Double2 above = (y * Double2::fill (1.0 + 1.0e-13)).roundedToFloat();
        const Double2 safe = (below == above) & (abs (a) <= Double2::fill (7.0)) & (Double2::fill (1.0e-6) <= abs (r));
        y.storeFloats (out + i);
        safe.store (safeLanes + i);
        allSafe = allSafe & safe;
    }
    if (allSet (allSafe))
        return;
    for (int i = 0; i < n; ++i)
        if (safeLanes[i] == 0.0) // a set lane is all ones, a NaN
            out[i] = static_cast<float> (std::sin (x[i]));
}
} // namespace lanesine
