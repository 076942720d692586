#include "dsp/focus/FocusGainExp.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/Stamp.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

using namespace quenor::dsp;

QN_SIMD_KERNEL_FILE

namespace
{
using simd::Path;

// The exponential of n floats (a multiple of 8) from in to out, four or eight lanes at a time,
// built once for each path (the wide paths reading the table with their gather, as the Focus
// kernel's wide stamps do).
template <bool wide, int lanes>
QN_SIMD_INLINE void expOfEach (const float* in, float* out, int n) noexcept
{
    using V = std::conditional_t<lanes == 8, simd::float8For<wide>, simd::float4>;
    for (int i = 0; i < n; i += lanes)
        simd::store (out + i, focusgain::expOfLanes<wide> (simd::load<V> (in + i)));
}

template <int lanes>
using ExpOfEach = simd::StampEach<&expOfEach<false, lanes>, &expOfEach<true, lanes>, &expOfEach<true, lanes>>;

// xs padded with -0 to whole groups of eight.
std::vector<float> padded (std::vector<float> xs)
{
    while (xs.size() % 8 != 0)
        xs.push_back (-0.0f);
    return xs;
}

// Runs expOfLanes over xs on every path the processor runs and counts the lanes that differ from std::exp.
size_t countDifferences (const std::vector<float>& given)
{
    const std::vector<float> xs = padded (given);
    std::vector<float> out (xs.size());
    size_t differences = 0;
    for (const Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        for (const auto run : { ExpOfEach<4>::of (path), ExpOfEach<8>::of (path) })
        {
            run (xs.data(), out.data(), static_cast<int> (xs.size()));
            for (size_t i = 0; i < xs.size(); ++i)
                if (bitsOf (out[i]) != bitsOf (std::exp (xs[i])))
                    ++differences;
        }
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
    for (const Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        SCOPED_TRACE (simd::nameOf (path));
        for (const auto run : { ExpOfEach<4>::of (path), ExpOfEach<8>::of (path) })
        {
            float out[16] {};
            run (xs.data(), out, 16);
            for (size_t i = 0; i < xs.size(); ++i)
            {
                const float expected = std::exp (xs[i]);
                if (std::isnan (expected))
                    EXPECT_TRUE (std::isnan (out[i])) << "x = " << xs[i];
                else
                    EXPECT_EQ (bitsOf (out[i]), bitsOf (expected)) << "x = " << xs[i];
            }
            EXPECT_EQ (out[0], 1.0f);
            EXPECT_EQ (out[1], 1.0f);
        }
    }
}

// Every float in the range, about 1.06e9 of them: some seconds in a Release build, so run by hand
// (--gtest_also_run_disabled_tests) after touching the polynomial or moving to another C library.
TEST (FocusGainExp, DISABLED_MatchesTheLibraryOnEveryFloatOfTheRange)
{
    const uint32_t last = bitsOf (-0.65f);
    size_t differences = 0;
    std::vector<float> xs;
    xs.reserve (1u << 20);
    for (uint64_t b = bitsOf (-0.0f); b <= last; b += 1u << 20)
    {
        xs.clear();
        for (uint64_t i = b; i < b + (1u << 20) && i <= last; ++i)
            xs.push_back (fromBits (static_cast<uint32_t> (i)));
        differences += countDifferences (xs);
    }
    EXPECT_EQ (differences, 0u);
}
