// The converters' dot product runs both channels in one AVX2 register where the processor can,
// else a pair of taps at a time: both must give the same bits for every output phase, up- and
// down-sampling, with and without a table of phases.

#include "dsp/blocks/RateConverter.h"
#include "dsp/simd/WideLanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

using namespace quenor::dsp;

namespace
{
[[maybe_unused]] uint64_t bitsOf (double x)
{
    uint64_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

[[maybe_unused]] void configure (RateConverter& c, bool wide, int32_t phases, int32_t advance)
{
    RateConverter::allowWideLanes (wide);
    c.configure (phases, advance, 0, phases % 2 == 0 ? 1 : -1, 0);
    RateConverter::allowWideLanes (true);
}
} // namespace

TEST (RateConverterWideLanes, SameBitsAsAPairOfTapsAtATime)
{
#if ! QN_HAVE_WIDE_LANES
    GTEST_SKIP() << "no wide lanes on this platform";
#else
    if (! wideLanesAvailable())
        GTEST_SKIP() << "this processor has no AVX2";

    // (phases, advance): 48 kHz in and out, 96 kHz, 22.05 kHz, and a ratio too fine for a table.
    const int32_t ratios[][2] { { 147, 160 }, { 160, 147 }, { 147, 320 }, { 2, 1 }, { 1, 2 }, { 14700, 16001 } };
    for (const auto& ratio : ratios)
    {
        RateConverter narrow, wide;
        configure (narrow, false, ratio[0], ratio[1]);
        configure (wide, true, ratio[0], ratio[1]);
        ASSERT_EQ (narrow.hasPhaseTable(), wide.hasPhaseTable());

        std::mt19937 random (5);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        for (int n = 0; n < 6000; ++n)
        {
            const double l = noise (random), r = noise (random);
            narrow.push (l, r);
            wide.push (l, r);
            while (narrow.canPull())
            {
                ASSERT_TRUE (wide.canPull());
                double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
                narrow.pull (a, b);
                wide.pull (c, d);
                ASSERT_EQ (bitsOf (a), bitsOf (c)) << ratio[0] << "/" << ratio[1] << " at " << n;
                ASSERT_EQ (bitsOf (b), bitsOf (d)) << ratio[0] << "/" << ratio[1] << " at " << n;
            }
            ASSERT_FALSE (wide.canPull());
        }
    }
#endif
}
