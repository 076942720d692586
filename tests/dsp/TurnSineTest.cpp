// The LFOs' packed sine must give the very float std::sin (float) gives, for every argument 2 pi p
// the LFOs form and for anything else it might be handed.

#include "dsp/TurnSine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Checks the arguments four at a time against std::sin (a short tail padded with zeros), in every
// form the CPU can run; returns the number of mismatches (NaN matches NaN).
int mismatches (std::vector<float> x)
{
    while (x.size() % 4 != 0)
        x.push_back (0.0f);
    int bad = 0;
    for (size_t start = 0; start < x.size(); start += 4)
    {
        float out[4];
        turnsine::sine (x.data() + start, out, 4);
#if defined(__SSE2__)
        // The two-lane form, which the four-lane one replaces on CPUs with AVX.
        float twoWide[4];
        turnsine::sineTwoWide (x.data() + start, twoWide, 4);
        if (std::memcmp (out, twoWide, sizeof out) != 0)
            ++bad;
#endif
        for (size_t i = 0; i < 4; ++i)
        {
            const float expected = std::sin (x[start + i]);
            const bool same = std::isnan (expected) ? std::isnan (out[i]) : std::memcmp (&expected, &out[i], sizeof (float)) == 0;
            if (! same)
            {
                if (bad < 5)
                    ADD_FAILURE() << "sin (" << x[start + i] << ") gave " << out[i] << ", not " << expected;
                ++bad;
            }
        }
    }
    return bad;
}
} // namespace

TEST (TurnSine, MatchesTheLibraryOverAWholeTurn)
{
    // Every 331st float from 0 to 6.2831855 (an exhaustive run over all of them agreed too), the
    // floats next to the multiples of pi, and the phase trajectories of a slow and a fast LFO.
    std::vector<float> x;
    uint32_t top = 0;
    std::memcpy (&top, &turnsine::largestArgument, sizeof top);
    for (uint32_t bits = 0; bits <= top; bits += 331)
    {
        float v = 0.0f;
        std::memcpy (&v, &bits, sizeof v);
        x.push_back (v);
    }
    for (float m : { 3.14159274f, 6.28318548f })
    {
        float up = m, down = m;
        for (int k = 0; k < 64; ++k)
        {
            x.push_back (up);
            x.push_back (down);
            up = std::nextafter (up, 10.0f);
            down = std::nextafter (down, 0.0f);
        }
    }
    for (const float increment : { 1.4791667e-6f, 3.6041667e-6f })
    {
        float phase = 0.37f;
        for (int i = 0; i < 200000; ++i)
        {
            x.push_back (phase * 6.2831855f);
            phase += increment;
            if (phase >= 1.0f)
                phase -= 1.0f;
        }
    }
    EXPECT_EQ (mismatches (x), 0);
}

TEST (TurnSine, FallsBackOutsideAWholeTurn)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (mismatches ({ -0.0f, -1.0e-30f, -1.5f, 6.2831860f, 7.0f, 22.5f, 1.0e6f, 3.0e38f, inf, -inf, nan, 1.0e-40f }), 0);
}
