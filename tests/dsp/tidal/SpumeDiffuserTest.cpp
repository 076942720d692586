// The Spume diffuser: untouched at Evolution 0, an equal-power glide to the diffused signal, and
// nothing from before a clear heard after it.

#include "dsp/tidal/SpumeDiffuser.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quenor::dsp;

TEST (SpumeDiffuser, EvolutionZeroPassesTheInputBitForBit)
{
    SpumeDiffuser d;
    d.setup();
    d.setEvolution (0.0, true);
    for (int n = 0; n < 30000; ++n)
    {
        double l = std::sin (0.01 * n) + 1e-3 * n, r = std::cos (0.013 * n);
        const double inL = l, inR = r;
        d.process (l, r, 0.5);
        ASSERT_EQ (l, inL);
        ASSERT_EQ (r, inR);
    }
}

TEST (SpumeDiffuser, EvolutionGlidesInStepsOf44Samples)
{
    SpumeDiffuser d;
    d.setup();
    d.setEvolution (0.0, true);
    double l = 0, r = 0;
    d.process (l, r, 1.0); // no longer fresh
    d.setEvolution (1.0, false);
    EXPECT_EQ (d.dryLevel(), 1.0);

    // The first step lands on the 44th sample after the restart.
    for (int n = 1; n < 43; ++n)
        d.process (l, r, 1.0);
    EXPECT_EQ (d.dryLevel(), 1.0);
    d.process (l, r, 1.0);
    EXPECT_NEAR (d.dryLevel(), std::cos (1.5707963267948966) + (1.0 - std::cos (1.5707963267948966)) * 0.9050426198534351, 1e-15);
    EXPECT_NEAR (d.wetLevel(), 1.0 - 0.9050426198534351, 1e-15);

    for (int n = 0; n < 44 * 400; ++n)
        d.process (l, r, 1.0);
    EXPECT_EQ (d.wetLevel(), 1.0);
    EXPECT_NEAR (d.dryLevel(), 6.1e-17, 1e-18);
    EXPECT_NEAR (d.dryLevel() * d.dryLevel() + d.wetLevel() * d.wetLevel(), 1.0, 1e-15);
}

// An impulse right after a restart comes back from each branch after exactly its length; nothing
// written before the clear is heard.
TEST (SpumeDiffuser, NothingFromBeforeAClear)
{
    SpumeDiffuser fresh, used;
    fresh.setup();
    used.setup();
    fresh.setEvolution (1.0, true);
    used.setEvolution (1.0, true);
    for (int n = 0; n < 40000; ++n)
    {
        double l = std::sin (0.1 * n), r = std::sin (0.07 * n);
        used.process (l, r, 1.0);
    }
    used.clear();
    for (int n = 0; n < 3000; ++n)
        used.idleTick();

    for (int n = 0; n < 40000; ++n)
    {
        double a = n == 0 ? 1.0 : 0.0, b = a, c = a, e = -a;
        fresh.process (a, c, 1.0);
        used.process (b, e, 1.0);
        ASSERT_EQ (a, b) << "sample " << n;
        ASSERT_EQ (c, -e) << "sample " << n;
        if (n > 0 && n < 1323)
        {
            ASSERT_EQ (a, 0.0) << "sample " << n; // the shortest branch is 1323 samples
        }
    }
}
