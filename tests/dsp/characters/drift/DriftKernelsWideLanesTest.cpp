// Drift's active step takes an AVX2 form where the processor has it and the steering is worked
// out ahead, and so do its idle blocks: each must give the bits of the baseline path, step after
// step (so through the filter and LFO states too), at any amount and evolution, with values large
// enough to hit the +-16 limits, values small enough to be flushed, and non-finite controls.

#include "dsp/characters/drift/DriftKernels.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/WideLanes.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace quenor::dsp;

using namespace enginetest;
using quenor::dsp::simd::Path;

namespace
{
// Kernels prepared on path (forced for the prepare, which is where the kernels read it).
std::unique_ptr<DriftKernels> kernelsOn (Path path, double rate)
{
    const simd::ScopedPath force { path };
    auto k = std::make_unique<DriftKernels>();
    k->prepare (rate);
    return k;
}
} // namespace

TEST (DriftKernelsWideLanes, SameBitsAsTheBaselineStep)
{
#if ! QN_HAVE_WIDE_LANES
    GTEST_SKIP() << "no wide lanes on this platform";
#else
    if (! simd::runs (Path::avx2))
        GTEST_SKIP() << "this processor has no AVX2";

    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Controls
    {
        float amount, evolution, size;
    };
    const Controls table[] {
        { 1.0f, 0.0f, 1.5f },   { 0.6f, 0.35f, 1.5f }, { 0.25f, 1.0f, 3.0f }, { 2.0f, 0.8f, 40.0f },
        { 0.0f, 0.5f, 1.5f },   { nanF, 0.5f, 1.5f },  { 1.0f, nanF, 1.5f },  { inf, 0.6f, 1.5f },
        { 0.9f, 0.7f, 1.0e-21f }, { 1.0f, 1.3f, 20.0f },
    };

    for (const Path path : simd::allPaths)
    for (const double rate : { 48000.0, 192000.0 })
    {
        if (path == Path::baseline || ! simd::runs (path))
            continue;
        SCOPED_TRACE (simd::nameOf (path));
        auto narrow = kernelsOn (Path::baseline, rate);
        auto wide = kernelsOn (path, rate);

        Noise noise (7u);
        constexpr size_t stepsPerCase = 1500;
        for (const Controls& c : table)
        {
            SCOPED_TRACE (::testing::Message() << "rate " << rate << " amount " << c.amount << " evolution " << c.evolution
                                               << " size " << c.size);
            for (size_t from = 0; from < stepsPerCase; from += 64)
            {
                // Both hold the same phases here, so one set of sines and steering serves both.
                float sines[64 * drift::numLines], steering[64 * drift::numLines];
                narrow->lfoSinesAhead (sines, 64);
                DriftKernels::steeringAhead (sines, 64, c.evolution, steering);
                for (size_t n = 0; n < 64; ++n)
                {
                    float a[drift::numLines], b[drift::numLines];
                    for (int i = 0; i < drift::numLines; ++i)
                        a[i] = b[i] = noise.next (c.size);
                    narrow->process (a, c.amount, c.evolution, true, sines + n * drift::numLines,
                                     steering + n * drift::numLines);
                    wide->process (b, c.amount, c.evolution, true, sines + n * drift::numLines,
                                   steering + n * drift::numLines);
                    ASSERT_EQ (std::memcmp (a, b, sizeof a), 0) << "step " << from + n;
                }
            }
        }
        for (int k = 0; k < drift::numCombinations; ++k)
        {
            ASSERT_EQ (narrow->getTiltKernel().getLfos().phase[k], wide->getTiltKernel().getLfos().phase[k]);
            ASSERT_EQ (narrow->getBandKernel().getLfos().phase[k], wide->getBandKernel().getLfos().phase[k]);
        }
    }
#endif
}

// Idle blocks of varied lengths (the longest allowed among them) on both paths, each followed by
// active steps on the baseline path in both, which show every filter state; the LFO phases are
// compared directly. Lines large enough to hit the +-16 limits and small enough to be flushed.
TEST (DriftKernelsWideLanes, IdleBlocksGiveTheBitsOfTheBaselineBlocks)
{
#if ! QN_HAVE_WIDE_LANES
    GTEST_SKIP() << "no wide lanes on this platform";
#else
    if (! simd::runs (Path::avx2))
        GTEST_SKIP() << "this processor has no AVX2";

    for (const Path path : simd::allPaths)
    for (const double rate : { 48000.0, 192000.0 })
    {
        if (path == Path::baseline || ! simd::runs (path))
            continue;
        SCOPED_TRACE (simd::nameOf (path));
        auto narrow = kernelsOn (Path::baseline, rate);
        auto wide = kernelsOn (path, rate);

        Noise noise (11u);
        // halfPeriod > 0: a square wave of that half period along combinations 0 and 2 instead of
        // noise, near the band-passes' centres, so that their outputs and states pass +-16.
        struct Run
        {
            size_t count;
            float size;
            size_t halfPeriod;
        };
        const Run runs[] { { 1, 1.5f, 0 },   { 3, 3.0f, 0 },   { DriftKernels::maxIdleBlock, 1.5f, 0 }, { 17, 40.0f, 0 },
                           { 0, 1.5f, 0 },   { 200, 1.0e-21f, 0 }, { 64, 20.0f, 0 }, { 255, 0.5f, 0 },
                           { DriftKernels::maxIdleBlock, 2.0f, 0 }, { 5, 1.0e-19f, 0 },
                           { DriftKernels::maxIdleBlock, 40.0f, 67 }, { DriftKernels::maxIdleBlock, 40.0f, 67 },
                           { 201, 40.0f, 8 }, { DriftKernels::maxIdleBlock, 40.0f, 267 }, { 99, 40.0f, 31 } };
        size_t clock = 0;
        for (int pass = 0; pass < 3; ++pass)
        {
            for (const Run& run : runs)
            {
                SCOPED_TRACE (::testing::Message() << "rate " << rate << " pass " << pass << " run " << run.count << " size "
                                                   << run.size);
                std::vector<float> lines (run.count * drift::numLines);
                for (size_t n = 0; n < run.count; ++n, ++clock)
                {
                    const float square = (clock / (run.halfPeriod > 0 ? run.halfPeriod : 1)) % 2 == 0 ? run.size : -run.size;
                    for (int i = 0; i < drift::numLines; ++i)
                        lines[n * drift::numLines + static_cast<size_t> (i)]
                            = run.halfPeriod > 0 ? square * (drift::combinationRows[0][i] + drift::combinationRows[2][i])
                                                 : noise.next (run.size);
                }
                narrow->idleBlock (lines.data(), run.count);
                wide->idleBlock (lines.data(), run.count);

                for (int k = 0; k < drift::numCombinations; ++k)
                {
                    ASSERT_EQ (std::memcmp (&narrow->getTiltKernel().getLfos().phase[k], &wide->getTiltKernel().getLfos().phase[k],
                                            sizeof (double)),
                               0);
                    ASSERT_EQ (std::memcmp (&narrow->getBandKernel().getLfos().phase[k], &wide->getBandKernel().getLfos().phase[k],
                                            sizeof (double)),
                               0);
                }

                // The baseline active step on both (a step without steering found ahead takes it
                // on every path), so any difference comes from the idle block.
                for (const float evolution : { 0.0f, 0.6f, 1.0f })
                {
                    float a[drift::numLines], b[drift::numLines];
                    for (int i = 0; i < drift::numLines; ++i)
                        a[i] = b[i] = noise.next (3.0f);
                    narrow->process (a, 0.8f, evolution, true);
                    wide->process (b, 0.8f, evolution, true);
                    ASSERT_EQ (std::memcmp (a, b, sizeof a), 0) << "evolution " << evolution;
                }
            }
        }
    }
#endif
}
