#include "dsp/FloatSine.h"

#include "dsp/LaneSine.h"
#include "dsp/PackedLanes.h"

#include <cmath>

namespace floatsine
{
// out[i] = std::sin (x[i]) for i < n; n even.
void sineOfFloats (const float* x, float* out, int n) noexcept
{
    // Half a float step is 3e-8 of the value or more; the library's own rounding error reaches
    // about 4e-9 of it (see the header), so closer than 5e-9 to a boundary the two may differ.
    const double guard = 5.0e-9;
    bool allSafe = true;
    bool safeLanes[64];
    for (int at = 0; at < n; at += 2)
    {
        const Double2 roundingMagic = Double2::fill (6755399441055744.0); // 1.5 x 2^52
        const Double2 a = Double2::fromFloats (x + at);
        // q in 0..2 for a in [0, 2 pi]: q pi is exact, and a - q pi by Sterbenz's lemma.
        const Double2 q = (a * Double2::fill (0.318309886183790671538) + roundingMagic) - roundingMagic;
        const Double2 r = (a - q * Double2::fill (3.14159265358979311600e+00)) - q * Double2::fill (1.22464679914735320717e-16);
        Double2 y = lanesine::sinePolynomial (r);
        y = select (q == Double2::fill (1.0), y * Double2::fill (-1.0), y);

        const Double2 below = (y * Double2::fill (1.0 - guard)).roundedToFloat();
        const Double2 above = (y * Double2::fill (1.0 + guard)).roundedToFloat();
        const Double2 safe = (below == above) & (Double2::fill (0.0) <= a) & (a <= Double2::fill (6.2831854820251465))
                             & (Double2::fill (1.0e-6) <= abs (r));
        y.storeFloats (out + at);
        double lanes[2];
        safe.store (lanes);
        // A set lane is all ones, a NaN.
        safeLanes[at] = lanes[0] != lanes[0];
        safeLanes[at + 1] = lanes[1] != lanes[1];
        allSafe = allSafe && safeLanes[at] && safeLanes[at + 1];
    }
    if (allSafe)
        return;
    for (int k = 0; k < n; ++k)
        if (! safeLanes[k])
            out[k] = std::sin (x[k]);
}
} // namespace floatsine
