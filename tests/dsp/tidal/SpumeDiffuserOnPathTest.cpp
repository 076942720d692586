// The Spume diffuser's diffusion is one body built for every path, warm or not: each path must keep
// the baseline's bits, through a clear and a new warm-up, at any evolution, with inputs large
// enough to hit the limits.

#include "FloatBits.h"
#include "PathSuite.h"
#include "SpumeDiffuserOnPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

using namespace quenor::dsp;

namespace
{
class SpumeDiffuserOnPath : public testing::TestWithParam<simd::Path>
{
};
} // namespace

TEST_P (SpumeDiffuserOnPath, SameBitsAsTheBaseline)
{
    QN_SKIP_UNLESS_RUNS (GetParam());

    auto narrow = makeDiffuser (simd::Path::baseline);
    auto wide = makeDiffuser (GetParam());
    std::mt19937 random (17);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    constexpr int ticks = 3 * SpumeDiffuser::longestBranch;
    for (int n = 0; n < ticks; ++n)
    {
        if (n == ticks / 2)
        {
            narrow->clear();
            wide->clear();
            narrow->setEvolution (1.0, false);
            wide->setEvolution (1.0, false);
        }
        // Loud stretches drive the rings towards their limits; quiet ones towards tiny values.
        const double scale = (n / 4000) % 3 == 0 ? 1.0e300 : ((n / 4000) % 3 == 1 ? 1.0 : 1.0e-29);
        double a = noise (random) * scale, b = noise (random) * scale;
        double c = a, d = b;
        narrow->process (a, b, 0.9);
        wide->process (c, d, 0.9);
        ASSERT_EQ (bitsOf (a), bitsOf (c)) << "tick " << n;
        ASSERT_EQ (bitsOf (b), bitsOf (d)) << "tick " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPath, SpumeDiffuserOnPath, testing::ValuesIn (simd::allPaths), quenor::test::pathName);
