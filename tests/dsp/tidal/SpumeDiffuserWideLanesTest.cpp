// The Spume diffuser runs two branches to an AVX2 register where the processor can, warm or not:
// the output must keep the bits of the pair loop, through a clear and a new warm-up, at any
// evolution, with inputs large enough to hit the limits.

#include "dsp/simd/WideLanes.h"
#include "dsp/tidal/SpumeDiffuser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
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

[[maybe_unused]] std::unique_ptr<SpumeDiffuser> makeDiffuser (bool wide)
{
    SpumeDiffuser::allowWideLanes (wide);
    auto d = std::make_unique<SpumeDiffuser>();
    d->setup();
    d->setEvolution (0.7, true);
    SpumeDiffuser::allowWideLanes (true);
    return d;
}
} // namespace

TEST (SpumeDiffuserWideLanes, SameBitsAsThePairLoop)
{
#if ! QN_HAVE_WIDE_LANES
    GTEST_SKIP() << "no wide lanes on this platform";
#else
    if (! wideLanesAvailable())
        GTEST_SKIP() << "this processor has no AVX2";

    auto narrow = makeDiffuser (false);
    auto wide = makeDiffuser (true);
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
#endif
}
