// The tidal model's lanes run four at a time where the processor can (AVX2, or AVX-512's
// encoding), else two at a time: every path must give the same bits, tick by tick, in every branch
// of the tick (first ticks after a clear, filters on and off, freeze, evolution, moving delays,
// values at the line limit, states flushed).

#include "dsp/simd/Wide512Lanes.h"
#include "dsp/simd/WideLanes.h"
#include "dsp/tidal/TidalModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace quenor::dsp;

namespace
{
[[maybe_unused]] uint64_t bitsOf (double x)
{
    uint64_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

[[maybe_unused]] std::unique_ptr<TidalModel> makeModel (TidalModel::LanePath path)
{
    TidalModel::limitLanePath (path);
    auto model = std::make_unique<TidalModel>();
    model->prepare (0x1234abcdull);
    TidalModel::allowWideLanes (true);
    return model;
}

[[maybe_unused]] const char* nameOf (TidalModel::LanePath path)
{
    return path == TidalModel::LanePath::avx512 ? "AVX-512" : (path == TidalModel::LanePath::avx2 ? "AVX2" : "pairs");
}

struct [[maybe_unused]] Scene
{
    const char* name;
    TidalModelParameters start;
    TidalModelParameters later; // from a third of the run
    double amplitude;
};
} // namespace

TEST (TidalModelWideLanes, EveryPathGivesTheBitsOfTwoLanesAtATime)
{
#if ! QN_HAVE_WIDE_LANES
    GTEST_SKIP() << "no wide lanes on this platform";
#else
    if (! wideLanesAvailable())
        GTEST_SKIP() << "this processor has no AVX2";

    TidalModelParameters plain;
    plain.decay = 3.0f;
    TidalModelParameters filtered = plain;
    filtered.lowCut = 120.0f;
    filtered.highDamping = 6000.0f;
    TidalModelParameters evolving = filtered;
    evolving.evolution = 0.8f;
    evolving.sizeFactor = 0.6f;
    TidalModelParameters frozen = evolving;
    frozen.freeze = true;
    TidalModelParameters longTail = plain;
    longTail.decay = 60.0f;
    longTail.sizeFactor = 2.0f;

    const Scene scenes[] {
        { "filters off", plain, plain, 0.5 },
        { "filters switched on", plain, filtered, 0.5 },
        { "evolution and size move", filtered, evolving, 0.5 },
        { "freeze engages", evolving, frozen, 0.5 },
        { "filters switched off", filtered, plain, 0.5 },
        { "lines at their limit", longTail, longTail, 3.0e6 },
        { "states about the flush", plain, filtered, 1.0e-29 },
    };

    // Every wide path this processor has, each beside the pair path.
    std::vector<TidalModel::LanePath> widePaths { TidalModel::LanePath::avx2 };
#if QN_HAVE_WIDE512_LANES
    if (wide512LanesAvailable())
        widePaths.push_back (TidalModel::LanePath::avx512);
#endif

    constexpr int ticks = 24000;
    for (const auto path : widePaths)
    {
        for (const auto& scene : scenes)
        {
            auto narrow = makeModel (TidalModel::LanePath::pairs);
            auto wide = makeModel (path);
            ASSERT_EQ (narrow->lanePath(), TidalModel::LanePath::pairs);
            ASSERT_EQ (wide->lanePath(), path) << "the path asked for is not the one running";
            narrow->setParameters (scene.start);
            wide->setParameters (scene.start);

            std::mt19937 random (99);
            std::uniform_real_distribution<double> noise (-scene.amplitude, scene.amplitude);
            for (int n = 0; n < ticks; ++n)
            {
                if (n == ticks / 3)
                {
                    narrow->setParameters (scene.later);
                    wide->setParameters (scene.later);
                }
                if (n == 2 * ticks / 3)
                {
                    // Silence, then a clear and fresh input: the ticks after a clear read unwritten taps.
                    narrow->clear();
                    wide->clear();
                }
                const bool quiet = n > ticks / 2 && n < 2 * ticks / 3;
                const double l = quiet ? 0.0 : noise (random);
                const double r = quiet ? 0.0 : noise (random);
                const auto a = narrow->tick (l, r);
                const auto b = wide->tick (l, r);
                ASSERT_EQ (bitsOf (a.left), bitsOf (b.left)) << nameOf (path) << ", " << scene.name << ", tick " << n;
                ASSERT_EQ (bitsOf (a.right), bitsOf (b.right)) << nameOf (path) << ", " << scene.name << ", tick " << n;
            }
        }
    }
#endif
}

// The switch picks what the processor has: forcing AVX2 or pairs on an AVX-512 processor runs
// them, asking for more than it has falls back to the next narrower, and prepare reads the switch.
TEST (TidalModelWideLanes, TheSwitchPicksThePathInPrepare)
{
    using Path = TidalModel::LanePath;
    bool hasAvx2 = false, hasAvx512 = false;
#if QN_HAVE_WIDE_LANES
    hasAvx2 = wideLanesAvailable();
#endif
#if QN_HAVE_WIDE512_LANES
    hasAvx512 = wide512LanesAvailable();
#endif
    const Path best = hasAvx512 ? Path::avx512 : (hasAvx2 ? Path::avx2 : Path::pairs);
    const struct
    {
        Path asked, expected;
    } cases[] {
        { Path::pairs, Path::pairs },
        { Path::avx2, hasAvx2 ? Path::avx2 : Path::pairs },
        { Path::avx512, best },
    };
    for (const auto& c : cases)
        EXPECT_EQ (makeModel (c.asked)->lanePath(), c.expected) << nameOf (c.asked);

    // The default, and allowWideLanes both ways.
    EXPECT_EQ (makeModel (Path::avx512)->lanePath(), best);
    TidalModel::allowWideLanes (false);
    TidalModel model;
    model.prepare (1);
    TidalModel::allowWideLanes (true);
    EXPECT_EQ (model.lanePath(), Path::pairs);
    model.prepare (1);
    EXPECT_EQ (model.lanePath(), best);
}
