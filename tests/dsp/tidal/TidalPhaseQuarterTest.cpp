// The tidal model finds the whole quarter turns of a line phase p (a float, 0 <= p < 2 pi + a
// step) as nearbyint (p x 2 / pi) where nearbyint (p / (pi / 2)) was meant. Both quotients are
// monotone in p, so the two counts can only part near the half-integer crossings; these tests
// check the floats around every crossing within +-8, and (disabled, about two seconds) every float.

#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double magic = 6755399441055744.0;

// volatile: the compiler must not fold or fuse the two forms into one.
volatile double halfPi = pi / 2.0;
volatile double twoOverPi = 0.63661977236758138;

double byDivision (float p)
{
    return (static_cast<double> (p) / halfPi + magic) - magic;
}

double byMultiplication (float p)
{
    return (static_cast<double> (p) * twoOverPi + magic) - magic;
}
} // namespace

TEST (TidalPhaseQuarter, TheMultiplierIsTheDoubleNearestTwoOverPi)
{
    EXPECT_EQ (static_cast<double> (twoOverPi), 2.0 / pi);
}

TEST (TidalPhaseQuarter, BothFormsCountTheSameQuartersAroundEveryCrossing)
{
    for (int k = -6; k < 6; ++k)
    {
        // The float nearest the crossing (k + 1/2) pi / 2, and 20000 floats either side.
        const float centre = static_cast<float> ((k + 0.5) * (pi / 2.0));
        for (int32_t step = -20000; step <= 20000; ++step)
        {
            const float p = centre > 0.0f ? floatsAway (centre, step) : -floatsAway (-centre, step);
            ASSERT_EQ (byDivision (p), byMultiplication (p)) << "p = " << p;
        }
        // Far enough out that both counts have reached k and k + 1 on either side.
        const float below = centre > 0.0f ? floatsAway (centre, -20000) : -floatsAway (-centre, 20000);
        const float above = centre > 0.0f ? floatsAway (centre, 20000) : -floatsAway (-centre, -20000);
        EXPECT_EQ (byMultiplication (below), static_cast<double> (k));
        EXPECT_EQ (byMultiplication (above), static_cast<double> (k + 1));
    }
}

TEST (TidalPhaseQuarter, DISABLED_BothFormsCountTheSameQuartersOnEveryFloatBelowEight)
{
    uint64_t differing = 0;
    for (uint32_t bits = 0;; ++bits)
    {
        float p = 0.0f;
        std::memcpy (&p, &bits, sizeof p);
        if (! (p < 8.0f))
            break;
        differing += byDivision (p) != byMultiplication (p) ? 1u : 0u;
        differing += byDivision (-p) != byMultiplication (-p) ? 1u : 0u;
    }
    EXPECT_EQ (differing, 0u);
}
