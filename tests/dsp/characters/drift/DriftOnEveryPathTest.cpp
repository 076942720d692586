// Drift's active step and idle blocks are written once and built per path: on every path the
// processor runs, each must give the bits of the baseline path step after step (so through the
// filter and LFO states too), and the active step the bits of the two kernels run on their own and
// faded, at any amount and evolution, with values large enough to hit the +-16 limits, values
// small enough to be flushed, and non-finite controls.

#include "dsp/blocks/Sanitisers.h"
#include "PathSuite.h"
#include "dsp/characters/drift/DriftKernels.h"
#include "dsp/simd/Path.h"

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

class DriftOnEveryPath : public ::testing::TestWithParam<Path>
{
protected:
    void SetUp() override
    {
        QN_SKIP_UNLESS_RUNS (GetParam());
    }
};
} // namespace

TEST_P (DriftOnEveryPath, SameBitsAsTheBaselineStep)
{
    const Path path = GetParam();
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

    for (const double rate : { 48000.0, 192000.0 })
    {
        auto narrow = kernelsOn (Path::baseline, rate);
        auto onPath = kernelsOn (path, rate); // the path's own steps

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
                    onPath->process (b, c.amount, c.evolution, true, sines + n * drift::numLines,
                                   steering + n * drift::numLines);
                    ASSERT_EQ (std::memcmp (a, b, sizeof a), 0) << "step " << from + n;
                }
            }
        }
        for (int k = 0; k < drift::numCombinations; ++k)
        {
            ASSERT_EQ (narrow->getTiltKernel().getLfos().phase[k], onPath->getTiltKernel().getLfos().phase[k]);
            ASSERT_EQ (narrow->getBandKernel().getLfos().phase[k], onPath->getBandKernel().getLfos().phase[k]);
        }
    }
}

// Idle blocks of varied lengths (the longest allowed among them) on the baseline and on the path,
// each followed by active steps in both (which give the same bits on every path, as above), which
// show every filter state; the LFO phases are compared directly. Lines large enough to hit the +-16 limits and small enough to be flushed.
TEST_P (DriftOnEveryPath, IdleBlocksGiveTheBitsOfTheBaselineBlocks)
{
    const Path path = GetParam();
    for (const double rate : { 48000.0, 192000.0 })
    {
        auto narrow = kernelsOn (Path::baseline, rate);
        auto onPath = kernelsOn (path, rate); // the path's own steps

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
                onPath->idleBlock (lines.data(), run.count);

                for (int k = 0; k < drift::numCombinations; ++k)
                {
                    ASSERT_EQ (std::memcmp (&narrow->getTiltKernel().getLfos().phase[k], &onPath->getTiltKernel().getLfos().phase[k],
                                            sizeof (double)),
                               0);
                    ASSERT_EQ (std::memcmp (&narrow->getBandKernel().getLfos().phase[k], &onPath->getBandKernel().getLfos().phase[k],
                                            sizeof (double)),
                               0);
                }

                // Active steps on both, so any difference comes from the idle block.
                for (const float evolution : { 0.0f, 0.6f, 1.0f })
                {
                    float a[drift::numLines], b[drift::numLines];
                    for (int i = 0; i < drift::numLines; ++i)
                        a[i] = b[i] = noise.next (3.0f);
                    narrow->process (a, 0.8f, evolution, true);
                    onPath->process (b, 0.8f, evolution, true);
                    ASSERT_EQ (std::memcmp (a, b, sizeof a), 0) << "evolution " << evolution;
                }
            }
        }
    }
}

// The active step runs both kernels' lanes side by side in one pass: it must give the bits of the
// two kernels run on their own on copies of the lines and then faded by evolution, at any
// evolution (not only the ends), with loud and tiny values and bad controls.
TEST_P (DriftOnEveryPath, GivesTheBitsOfTheTwoKernelsFaded)
{
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Controls
    {
        float amount, evolution, size;
    };
    const Controls table[] {
        { 1.0f, 0.0f, 1.5f },   { 0.6f, 0.35f, 1.5f },   { 0.25f, 1.0f, 3.0f },   { 2.0f, 0.8f, 40.0f }, { 0.0f, 0.5f, 1.5f },
        { nanF, 0.5f, 1.5f },   { 1.0f, nanF, 1.5f },    { inf, 0.6f, 1.5f },     { -1.0f, 0.6f, 1.5f }, { 0.9f, 0.7f, 1.0e-21f },
        { 1.0f, 1.3f, 20.0f },  { 0.7f, -0.2f, 2.0f },
    };

    // The step that finds its own steering, and the step given the sines and steering found ahead.
    for (const bool ahead : { false, true })
    {
        DriftKernels kernels;
        drift::TiltKernel tilt;
        drift::BandKernel band;
        {
            const simd::ScopedPath force { GetParam() };
            kernels.prepare (44100.0);
        }
        tilt.prepare (44100.0);
        band.prepare (44100.0);
        Noise noise (11u);
        for (const Controls& c : table)
        {
            for (int n = 0; n < 2000; ++n)
            {
                float lines[8], tilted[8], banded[8];
                for (int i = 0; i < 8; ++i)
                    lines[i] = tilted[i] = banded[i] = noise.next (c.size);
                if (ahead)
                {
                    // The engine's way while the controls hold: sines and steering found ahead.
                    float sines[4 * 8] {}, steering[4 * 8] {};
                    kernels.lfoSinesAhead (sines, 1);
                    DriftKernels::steeringAhead (sines, 1, c.evolution, steering);
                    kernels.process (lines, c.amount, c.evolution, true, sines, steering);
                }
                else
                    kernels.process (lines, c.amount, c.evolution, true);
                tilt.process (tilted, c.amount, c.evolution);
                band.process (banded, c.amount, c.evolution);
                const float f = clamp01 (c.evolution);
                float expected[8];
                for (int i = 0; i < 8; ++i)
                    expected[i] = tilted[i] + (banded[i] - tilted[i]) * f;
                ASSERT_EQ (std::memcmp (lines, expected, sizeof lines), 0)
                    << "ahead " << ahead << ", amount " << c.amount << ", evolution " << c.evolution << ", step " << n;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, DriftOnEveryPath, ::testing::ValuesIn (simd::allPaths), quenor::test::pathName);
