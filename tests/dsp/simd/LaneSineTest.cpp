// The tidal model's modulation sines: the packed polynomial must round to the very float that
// std::sin rounds to, for the arguments the model forms and for anything else it might be handed.

#include "dsp/simd/LaneSine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace quenor::dsp;

namespace
{
// Checks a batch of up to 32 arguments against std::sin; returns the number of mismatches.
int mismatches (const std::vector<double>& x)
{
    int bad = 0;
    for (size_t start = 0; start < x.size(); start += lanesine::maxLanes)
    {
        const size_t n = std::min<size_t> (lanesine::maxLanes, x.size() - start) & ~size_t { 1 };
        float out[lanesine::maxLanes];
        lanesine::sineToFloat (x.data() + start, out, static_cast<int> (n));
        for (size_t i = 0; i < n; ++i)
        {
            const float expected = static_cast<float> (std::sin (x[start + i]));
            if (std::memcmp (&expected, &out[i], sizeof (float)) != 0)
            {
                if (bad < 5)
                    ADD_FAILURE() << "sin (" << x[start + i] << ") gave " << out[i] << ", not " << expected;
                ++bad;
            }
        }
    }
    return bad;
}

// The model's argument for a float phase p: sin over p in the period of the float wrap at 2 pi.
double modelArgument (float p)
{
    const double pj = static_cast<double> (p);
    const double nj = std::nearbyint (pj / (3.141592653589793 / 2.0));
    return pj - nj * 4.371139006309477e-8;
}
} // namespace

TEST (LaneSine, MatchesTheLibraryOnTheModelsPhases)
{
    // Every 997th float from 0 to 8 (an exhaustive run over all of them agreed too), and the
    // phase trajectory of one line for ten seconds.
    std::vector<double> x;
    uint32_t bits = 0;
    for (float p = 0.0f; p <= 8.0f; bits += 997)
    {
        x.push_back (modelArgument (p));
        std::memcpy (&p, &bits, sizeof p);
    }
    float phase = 11.25f;
    for (int i = 0; i < 441000; ++i)
    {
        const float p = phase >= 6.2831855f ? phase - 6.2831855f : phase;
        x.push_back (modelArgument (p));
        phase = p + 8.548552e-5f;
    }
    EXPECT_EQ (mismatches (x), 0);
}

TEST (LaneSine, FallsBackOutsideItsRangeAndNearZeros)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x {
        0.0, -0.0, 1.0e-300, 1.0e-7, -1.0e-7, 3.141592653589793, 3.1415926535897936, 6.283185307179586,
        7.0, 7.000000001, 22.5, 348.75, -1.5, -100.0, 1.0e6, 1.0e300, inf, -inf, nan, 1.5707963267948966,
    };
    EXPECT_EQ (mismatches (x), 0);

    float out[2];
    const double pair[2] { nan, 1.0 };
    lanesine::sineToFloat (pair, out, 2);
    EXPECT_TRUE (std::isnan (out[0]));
    EXPECT_EQ (out[1], static_cast<float> (std::sin (1.0)));
}

TEST (LaneSine, AnyCountGivesTheLibrarysBits)
{
    // Past the 32 lanes checked at once (through a stack array), and odd counts, whose last lane
    // has no partner.
    for (const size_t count : { size_t { 1 }, size_t { 33 }, size_t { 257 }, size_t { 1000 } })
    {
        // Arguments inside the polynomial's range and outside it; exactly count of them, so that a
        // read or a write past the end is caught under the sanitizers.
        std::vector<double> x (count);
        for (size_t i = 0; i < count; ++i)
            x[i] = i % 50 == 49 ? 10.0 + static_cast<double> (i) : 6.9 * std::fmod (static_cast<double> (i) * 0.618033988749895, 1.0);
        std::vector<float> out (count);
        lanesine::sineToFloat (x.data(), out.data(), static_cast<int> (count));
        for (size_t i = 0; i < count; ++i)
        {
            const float expected = static_cast<float> (std::sin (x[i]));
            ASSERT_EQ (std::memcmp (&expected, &out[i], sizeof (float)), 0) << count << " lanes, lane " << i << ": " << out[i];
        }
    }
}
