// The converters' dot products are one body built for every path: each path must give the
// baseline's bits for every output phase, up- and down-sampling, with and without a table of
// phases.

#include "dsp/blocks/RateConverter.h"
#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

using namespace quenor::dsp;

namespace
{
uint64_t bitsOf (double x)
{
    uint64_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

void configure (RateConverter& c, simd::Path path, int32_t phases, int32_t advance)
{
    const simd::ScopedPath force { path };
    c.configure (phases, advance, 0, phases % 2 == 0 ? 1 : -1, 0);
}

class RateConverterWideLanes : public testing::TestWithParam<simd::Path>
{
};
} // namespace

TEST_P (RateConverterWideLanes, SameBitsAsTheBaseline)
{
    const simd::Path path = GetParam();
    if (! simd::runs (path))
        GTEST_SKIP() << "this processor does not run " << simd::nameOf (path);

    // (phases, advance): 48 kHz in and out, 96 kHz, 22.05 kHz, and a ratio too fine for a table.
    const int32_t ratios[][2] { { 147, 160 }, { 160, 147 }, { 147, 320 }, { 2, 1 }, { 1, 2 }, { 14700, 16001 } };
    for (const auto& ratio : ratios)
    {
        RateConverter baseline, onPath;
        configure (baseline, simd::Path::baseline, ratio[0], ratio[1]);
        configure (onPath, path, ratio[0], ratio[1]);
        ASSERT_EQ (baseline.hasPhaseTable(), onPath.hasPhaseTable());

        std::mt19937 random (5);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        for (int n = 0; n < 6000; ++n)
        {
            const double l = noise (random), r = noise (random);
            baseline.push (l, r);
            onPath.push (l, r);
            while (baseline.canPull())
            {
                ASSERT_TRUE (onPath.canPull());
                double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
                baseline.pull (a, b);
                onPath.pull (c, d);
                ASSERT_EQ (bitsOf (a), bitsOf (c)) << ratio[0] << "/" << ratio[1] << " at " << n;
                ASSERT_EQ (bitsOf (b), bitsOf (d)) << ratio[0] << "/" << ratio[1] << " at " << n;
            }
            ASSERT_FALSE (onPath.canPull());
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPath, RateConverterWideLanes, testing::ValuesIn (simd::allPaths),
                          [] (const testing::TestParamInfo<simd::Path>& path) { return std::string (simd::nameOf (path.param)); });
