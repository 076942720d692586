// The Spume diffuser's diffusion is one body built for every path, warm or not: each path must keep
// the baseline's bits, through a clear and a new warm-up, at any evolution, with inputs large
// enough to hit the limits.

#include "dsp/simd/Path.h"
#include "dsp/tidal/SpumeDiffuser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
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

std::unique_ptr<SpumeDiffuser> makeDiffuser (simd::Path path)
{
    const simd::ScopedPath force { path };
    auto d = std::make_unique<SpumeDiffuser>();
    d->setup();
    d->setEvolution (0.7, true);
    return d;
}

class SpumeDiffuserWideLanes : public testing::TestWithParam<simd::Path>
{
};
} // namespace

TEST_P (SpumeDiffuserWideLanes, SameBitsAsTheBaseline)
{
    if (! simd::runs (GetParam()))
        GTEST_SKIP() << "this processor does not run " << simd::nameOf (GetParam());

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

INSTANTIATE_TEST_SUITE_P (EveryPath, SpumeDiffuserWideLanes, testing::ValuesIn (simd::allPaths),
                          [] (const testing::TestParamInfo<simd::Path>& path) { return std::string (simd::nameOf (path.param)); });
