#include "dsp/focus/FocusGainExp.h"
#include "dsp/simd/Path.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace quenor::dsp;

namespace
{
#if QN_FOCUS_GAIN_WIDE
// The AVX2 form is inlined into its callers, which must be built for AVX2 themselves.
__attribute__ ((target ("avx2"))) FloatQuad expWide (FloatQuad x)
{
    return focusgain::expOfLanesWide (x);
}
#endif

// Runs expOfLanes over xs four at a time and counts the lanes that differ from std::exp.
size_t countDifferences (const std::vector<float>& xs)
{
    size_t differences = 0;
    for (size_t at = 0; at < xs.size(); at += 4)
    {
        float in[4] {};
        size_t n = 0;
        for (; n < 4 && at + n < xs.size(); ++n)
            in[n] = xs[at + n];
        float out[4] {};
        focusgain::expOfLanes (FloatQuad::load (in)).store (out);
        float pair[4] {};
        focusgain::expOfLanes<true> (FloatQuad::load (in)).store (pair);
        for (size_t i = 0; i < n; ++i)
            if (bitsOf (out[i]) != bitsOf (std::exp (in[i])))
                ++differences;
        for (size_t i = 0; i < 4; ++i)
            if (bitsOf (pair[i]) != bitsOf (i < 2 ? std::exp (in[i]) : 0.0f))
                ++differences;
#if QN_FOCUS_GAIN_WIDE
        if (quenor::dsp::simd::runs (quenor::dsp::simd::Path::avx2))
        {
            float wide[4] {};
            expWide (FloatQuad::load (in)).store (wide);
            for (size_t i = 0; i < n; ++i)
                if (bitsOf (wide[i]) != bitsOf (std::exp (in[i])))
                    ++differences;
        }
#endif
    }
    return differences;
}
} // namespace

// The cut gains' whole range, every 211th float (the full range was checked float by float when
// the polynomial was chosen), plus the floats around the boundaries where the guard most often
// hands a lane to the library.
TEST (FocusGainExp, MatchesTheLibraryOverTheCutRange)
{
    std::vector<float> xs;
    const uint32_t last = bitsOf (-0.65f);
    for (uint32_t b = bitsOf (-0.0f); b <= last; b += 211)
        xs.push_back (fromBits (b));
    for (uint32_t b = last - 2000; b <= last; ++b)
        xs.push_back (fromBits (b));
    for (uint32_t b = bitsOf (-0.0f); b < bitsOf (-0.0f) + 2000; ++b)
        xs.push_back (fromBits (b));
    for (uint32_t b = bitsOf (-0.3125f) - 1000; b <= bitsOf (-0.3125f) + 1000; ++b)
        xs.push_back (fromBits (b));
    EXPECT_EQ (countDifferences (xs), 0u);
}

// Arguments the stage never makes still give the library's bits: they take the library's path.
TEST (FocusGainExp, ArgumentsOutsideTheRangeAskTheLibrary)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> xs { 0.0f, -0.0f, 1.0e-30f, 0.5f, 1.0f, 88.0f, 89.0f, -0.6500001f, -1.0f, -20.0f,
                                  -103.0f, -104.0f, -200.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN() };
    float out[16] {};
    for (size_t at = 0; at < xs.size(); at += 4)
        focusgain::expOfLanes (FloatQuad::load (xs.data() + at)).store (out + at);
    for (size_t i = 0; i < xs.size(); ++i)
    {
        const float expected = std::exp (xs[i]);
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (out[i])) << "x = " << xs[i];
        else
            EXPECT_EQ (bitsOf (out[i]), bitsOf (expected)) << "x = " << xs[i];
    }
#if QN_FOCUS_GAIN_WIDE
    if (quenor::dsp::simd::runs (quenor::dsp::simd::Path::avx2))
    {
        float wide[16] {};
        for (size_t at = 0; at < xs.size(); at += 4)
            expWide (FloatQuad::load (xs.data() + at)).store (wide + at);
        for (size_t i = 0; i < xs.size(); ++i)
        {
            if (! std::isnan (out[i]))
            {
                EXPECT_EQ (bitsOf (wide[i]), bitsOf (out[i])) << "x = " << xs[i];
            }
        }
    }
#endif
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (out[1], 1.0f);
}

// Every float in the range, about 1.06e9 of them: some seconds in a Release build, so run by hand
// (--gtest_also_run_disabled_tests) after touching the polynomial or moving to another C library.
TEST (FocusGainExp, DISABLED_MatchesTheLibraryOnEveryFloatOfTheRange)
{
    const uint32_t last = bitsOf (-0.65f);
#if QN_FOCUS_GAIN_WIDE
    const bool wide = quenor::dsp::simd::runs (quenor::dsp::simd::Path::avx2);
#endif
    size_t differences = 0;
    for (uint64_t b = bitsOf (-0.0f); b <= last; b += 4)
    {
        float in[4];
        for (uint64_t i = 0; i < 4; ++i)
            in[i] = b + i <= last ? fromBits (static_cast<uint32_t> (b + i)) : -0.0f;
        float out[4];
        focusgain::expOfLanes (FloatQuad::load (in)).store (out);
        for (size_t i = 0; i < 4; ++i)
            differences += bitsOf (out[i]) != bitsOf (std::exp (in[i])) ? 1u : 0u;
#if QN_FOCUS_GAIN_WIDE
        if (wide)
        {
            expWide (FloatQuad::load (in)).store (out);
            for (size_t i = 0; i < 4; ++i)
                differences += bitsOf (out[i]) != bitsOf (std::exp (in[i])) ? 1u : 0u;
        }
#endif
    }
    EXPECT_EQ (differences, 0u);
}
