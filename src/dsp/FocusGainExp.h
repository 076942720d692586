#pragma once

#include "dsp/PackedLanes.h"

#include <cmath>

// std::exp of a float, for the Focus stage's cut gains: exp (x) with x = -(ln 10 / 20) x amount x
// cut, which lies in [-0.634, 0] (amount 0..1, cut 0..5.5 dB). Same bits as std::exp (float).
//
// A polynomial in double does the work two lanes at a time. It is the Taylor series of exp about
// -5/16 to the 10th power: over |r| <= 0.34 its remainder stays below 1e-13 relative, and the
// evaluation adds a few units of 1e-16. The library's float exponential is within 1e-10 (relative,
// before its own rounding) of the exact value, so wherever every value within 2.5e-10 of the
// polynomial's result rounds to one float, the library rounds to that float too. A lane closer to
// a rounding boundary than that (about 1 in 150), or with an argument outside [-0.65, 0], asks
// std::exp. Every float argument in [-0.65, 0] has been checked against the library, one by one.
namespace focusgain
{
// r = x + 5/16 is exact for a float x in [-0.65, 0] (both are multiples of 2^-150 and the sum
// needs fewer than 53 bits), so only the series and its evaluation err.
inline Double2 expNearCentre (Double2 x) noexcept
{
    // e^(-5/16) / n!, n = 0..10.
    const Double2 a0 = Double2::fill (0.73161562894664178);
    const Double2 a1 = a0;
    const Double2 a2 = Double2::fill (0.36580781447332089);
    const Double2 a3 = Double2::fill (0.12193593815777364);
    const Double2 a4 = Double2::fill (0.030483984539443409);
    const Double2 a5 = Double2::fill (0.0060967969078886816);
    const Double2 a6 = Double2::fill (0.001016132817981447);
    const Double2 a7 = Double2::fill (0.0001451618311402067);
    const Double2 a8 = Double2::fill (1.8145228892525837e-05);
    const Double2 a9 = Double2::fill (2.0161365436139822e-06);
    const Double2 a10 = Double2::fill (2.0161365436139821e-07);

    // Estrin's scheme: short chains of dependent steps.
    const Double2 r = x + Double2::fill (0.3125);
    const Double2 r2 = r * r;
    const Double2 r4 = r2 * r2;
    const Double2 low = (a0 + a1 * r) + r2 * (a2 + a3 * r);
    const Double2 mid = (a4 + a5 * r) + r2 * (a6 + a7 * r);
    const Double2 high = (a8 + a9 * r) + r2 * a10;
    return low + r4 * (mid + r4 * high);
}

// out[i] = std::exp (x[i]) for i < n; n even, at most maxLanes.
constexpr int maxLanes = 16;
inline void expToFloat (const float* x, float* out, int n) noexcept
{
    double safeLanes[maxLanes];
    Double2 allSafe = Double2::fill (0.0) == Double2::fill (0.0);
    for (int at = 0; at < n; at += 2)
    {
        const Double2 a = Double2::fromFloats (x + at);
        const Double2 y = expNearCentre (a);
        const Double2 below = (y * Double2::fill (1.0 - 2.5e-10)).roundedToFloat();
        const Double2 above = (y * Double2::fill (1.0 + 2.5e-10)).roundedToFloat();
        const Double2 safe = (below == above) & (Double2::fill (-0.65) <= a) & (a <= Double2::fill (0.0));
        y.storeFloats (out + at);
        safe.store (safeLanes + at);
        allSafe = allSafe & safe;
    }
    if (allSet (allSafe))
        return;
    for (int k = 0; k < n; ++k)
        if (safeLanes[k] == 0.0) // a set lane is all ones, a NaN
            out[k] = std::exp (x[k]);
}
} // namespace focusgain
