// The tidal model's lanes run four at a time where the processor can (AVX2, or AVX-512's
// encoding), else two at a time: every path must give the same bits, tick by tick, in every branch
// of the tick (first ticks after a clear, filters on and off, freeze, evolution, moving delays,
// values at the line limit, states flushed).

#include "dsp/simd/Path.h"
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
using quenor::dsp::simd::Path;

namespace
{
[[maybe_unused]] uint64_t bitsOf (double x)
{
    uint64_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// A model prepared with path forced (prepare is where the model reads it).
[[maybe_unused]] std::unique_ptr<TidalModel> makeModel (Path path)
{
    const simd::ScopedPath force { path };
    auto model = std::make_unique<TidalModel>();
    model->prepare (0x1234abcdull);
    return model;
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
    if (! simd::runs (Path::avx2))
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
    std::vector<Path> widePaths { Path::avx2 };
#if QN_HAVE_WIDE512_LANES
    if (simd::runs (Path::avx512))
        widePaths.push_back (Path::avx512);
#endif

    constexpr int ticks = 24000;
    for (const auto path : widePaths)
    {
        for (const auto& scene : scenes)
        {
            auto narrow = makeModel (Path::baseline);
            auto wide = makeModel (path);
            ASSERT_EQ (narrow->lanePath(), Path::baseline);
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
                ASSERT_EQ (bitsOf (a.left), bitsOf (b.left)) << simd::nameOf (path) << ", " << scene.name << ", tick " << n;
                ASSERT_EQ (bitsOf (a.right), bitsOf (b.right)) << simd::nameOf (path) << ", " << scene.name << ", tick " << n;
            }
        }
    }
#endif
}

// The model takes the path in force when it prepares: forcing AVX2 or the baseline on an AVX-512
// processor runs them, asking for more than it has runs the best it has, and the path read in
// prepare stays until the next prepare.
TEST (TidalModelWideLanes, ThePathIsReadInPrepare)
{
    bool hasAvx2 = false, hasAvx512 = false;
#if QN_HAVE_WIDE_LANES
    hasAvx2 = simd::runs (Path::avx2);
#endif
#if QN_HAVE_WIDE512_LANES
    hasAvx512 = simd::runs (Path::avx512);
#endif
    const Path best = hasAvx512 ? Path::avx512 : (hasAvx2 ? Path::avx2 : Path::baseline);
    const struct
    {
        Path asked, expected;
    } cases[] {
        { Path::baseline, Path::baseline },
        { Path::avx2, hasAvx2 ? Path::avx2 : Path::baseline },
        { Path::avx512, best },
    };
    for (const auto& c : cases)
        EXPECT_EQ (makeModel (c.asked)->lanePath(), c.expected) << simd::nameOf (c.asked);

    // The default, and a path forced for one prepare only.
    {
        TidalModel model;
        model.prepare (1);
        EXPECT_EQ (model.lanePath(), best);
    }
    TidalModel model;
    {
        const simd::ScopedPath force { Path::baseline };
        model.prepare (1);
    }
    EXPECT_EQ (model.lanePath(), Path::baseline);
    model.prepare (1);
    EXPECT_EQ (model.lanePath(), best);
}
