// The Focus stage's eight-lane AVX2 helpers against the one-value rules they stand for, on the
// values at and around every bound (where a CPU without AVX2 runs the tests, there is nothing to
// compare and the tests pass).

#include "dsp/focus/FocusBandFilter.h"
#include "FloatBits.h"
#include "dsp/focus/FocusWideLanes.h"
#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace quenor::dsp;

namespace
{
// Both signs of the flush bounds, their neighbours, the smallest and largest numbers, zeros,
// the infinities and NaNs with different payloads.
std::vector<float> boundaryValues()
{
    const float lowest = 1.0e-20f;
    const float largest = std::numeric_limits<float>::max();
    const float positives[] { 0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              1.0e-30f,
                              std::nextafter (lowest, 0.0f),
                              lowest,
                              std::nextafter (lowest, 1.0f),
                              0.5f,
                              1.0f,
                              32.0f,
                              1.0e30f,
                              std::nextafter (largest, 0.0f),
                              largest,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              fromBits (0x7F800001u),
                              fromBits (0x7FFFFFFFu),
                              fromBits (0x7FC12345u) };
    std::vector<float> values;
    for (const float x : positives)
    {
        values.push_back (x);
        values.push_back (-x);
    }
    // Every power of two and its neighbours across the whole range.
    for (uint32_t exponent = 0; exponent < 256; ++exponent)
    {
        const uint32_t b = exponent << 23;
        for (const uint32_t bits : { b, b + 1u, b == 0 ? 0u : b - 1u })
        {
            values.push_back (fromBits (bits));
            values.push_back (fromBits (bits | 0x80000000u));
        }
    }
    while (values.size() % 8 != 0)
        values.push_back (0.0f);
    return values;
}

#if QN_FOCUS_WIDE_LANES
__attribute__ ((target ("avx2"))) void flushedWide (const float* in, float* out, size_t count)
{
    for (size_t i = 0; i < count; i += 8)
        flushed (FloatOct::load (in + i)).store (out + i);
}
#endif
} // namespace

TEST (FocusWideLanes, FlushedMatchesTheOneValueFlushOnEveryBound)
{
#if QN_FOCUS_WIDE_LANES
    if (! quenor::dsp::simd::runs (quenor::dsp::simd::Path::avx2))
        GTEST_SKIP() << "no AVX2 here";
    const auto values = boundaryValues();
    std::vector<float> out (values.size());
    flushedWide (values.data(), out.data(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ (bitsOf (out[i]), bitsOf (focusfilter::flush (values[i]))) << "input bits " << std::hex << bitsOf (values[i]);
#else
    GTEST_SKIP() << "no AVX2 build of the Focus lanes";
#endif
}
