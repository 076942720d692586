// The tidal model's tick is one body over its lanes, two at a time on the baseline and four at a
// time on the wider paths: every path must give the baseline's bits, tick by tick, in every branch
// of the tick (first ticks after a clear, filters on and off, freeze, evolution, moving delays,
// values at the line limit, states flushed).

#include "dsp/simd/Path.h"
#include "PathSuite.h"
#include "dsp/tidal/TidalModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

using namespace quenor::dsp;
using quenor::dsp::simd::Path;

namespace
{
uint64_t bitsOf (double x)
{
    uint64_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// A model prepared with path forced (prepare is where the model reads it).
std::unique_ptr<TidalModel> makeModel (Path path)
{
    const simd::ScopedPath force { path };
    auto model = std::make_unique<TidalModel>();
    model->prepare (0x1234abcdull);
    return model;
}

struct Scene
{
    const char* name;
    TidalModelParameters start;
    TidalModelParameters later; // from a third of the run
    double amplitude;
};

class TidalModelOnPath : public testing::TestWithParam<Path>
{
};
} // namespace

TEST_P (TidalModelOnPath, GivesTheBitsOfTheBaseline)
{
    const Path path = GetParam();
    QN_SKIP_UNLESS_RUNS (path);
    if (path == Path::baseline)
        GTEST_SKIP() << "the reference itself";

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

    constexpr int ticks = 24000;
    for (const auto& scene : scenes)
    {
        auto narrow = makeModel (Path::baseline);
        auto wide = makeModel (path);
        ASSERT_EQ (narrow->lanePath(), Path::baseline);
        ASSERT_EQ (wide->lanePath(), path == Path::avx512 ? Path::avx2 : path) << "the path asked for is not the one running";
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

INSTANTIATE_TEST_SUITE_P (EveryPath, TidalModelOnPath, testing::ValuesIn (simd::allPaths), quenor::test::pathName);

// The model takes the path in force when it prepares: forcing AVX2 or the baseline on an AVX-512
// processor runs them, asking for more than it has runs the best it has, AVX-512 runs the AVX2
// tick, and the path read in prepare stays until the next prepare.
TEST (TidalModelPaths, ThePathIsReadInPrepare)
{
    const bool hasAvx2 = simd::runs (Path::avx2);
    const Path best = hasAvx2 ? Path::avx2 : Path::baseline;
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
