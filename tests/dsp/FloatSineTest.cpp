// floatsine::sineOfFloats returns the bits of std::sin (float), over the LFOs' range and outside it.

#include "dsp/FloatSine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Comparing bits rather than values means that -0 returned in place of +0 counts as a mismatch.
uint32_t bitsOf (float x)
{
    uint32_t u = 0;
    std::memcpy (&u, &x, sizeof u);
    return u;
}

// Lets the tests step through floats in order, because for non-negative floats a larger bit
// pattern is a larger value.
float fromBits (uint32_t u)
{
    float x = 0.0f;
    std::memcpy (&x, &u, sizeof x);
    return x;
}

::testing::AssertionResult matchesLibrary (const std::vector<float>& args)
{
    // Only whole blocks of eight are computed and compared, and any tail past a multiple of eight
    // is skipped, so callers pad their arguments.
    std::vector<float> out (args.size());
    for (size_t at = 0; at + 8 <= args.size(); at += 8)
        floatsine::sineOfFloats (args.data() + at, out.data() + at, 8);
    for (size_t i = 0; i < args.size() - args.size() % 8; ++i)
    {
        const float expected = std::sin (args[i]);
        if (bitsOf (expected) != bitsOf (out[i]))
            return ::testing::AssertionFailure() << "sin (" << std::hexfloat << args[i] << ") gave " << out[i] << ", the library " << expected;
    }
    return ::testing::AssertionSuccess();
}
} // namespace

// Every 61st float from 0 to 2 pi: the small arguments, where the library rounds least well, are
// the densest part of the range.
TEST (FloatSine, MatchesTheLibraryOverTheLfoRange)
{
    const uint32_t top = bitsOf (6.2831855f);
    std::vector<float> args;
    args.reserve (top / 61 + 16);
    for (uint32_t u = 0; u <= top; u += 61)
        args.push_back (fromBits (u));
    // Padding with 2 pi up to a multiple of eight keeps the last walked floats inside the compared
    // blocks.
    while (args.size() % 8 != 0)
        args.push_back (6.2831855f);
    EXPECT_TRUE (matchesLibrary (args));
}

TEST (FloatSine, EdgesAndArgumentsOutsideTheRangeFallBack)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Signed zeros, a denormal, the floats on either side of pi and 2 pi, negatives, large values
    // and infinities must each give exactly the library's bits.
    const std::vector<float> args { 0.0f, -0.0f, 1.0e-40f, 3.14159274f, 3.14159250f, 6.2831855f, 6.28318501f, 1.5707964f,
                                    -1.0f, 7.5f, 100.0f, 1.0e30f, -inf, inf, 2.0e-7f, 6.2831860f };
    std::vector<float> out (args.size());
    floatsine::sineOfFloats (args.data(), out.data(), static_cast<int> (args.size()));
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ (bitsOf (out[i]), bitsOf (std::sin (args[i]))) << std::hexfloat << args[i];

    // NaN is checked on its own, since its bits need not match the library's. Lane 1 checks that a
    // NaN next to 1.0 leaves its result unaffected, in a call with a count of 2.
    const float nan[2] { std::numeric_limits<float>::quiet_NaN(), 1.0f };
    float nanOut[2] {};
    floatsine::sineOfFloats (nan, nanOut, 2);
    EXPECT_TRUE (std::isnan (nanOut[0]));
    EXPECT_EQ (bitsOf (nanOut[1]), bitsOf (std::sin (1.0f)));
}
