// Drift's idle blocks and active steps run their filter steps without the flushes and limits and
// fall back to the limited steps only where one of them would have changed a value, on every path.
// Both ways must give the bits of the baseline path: ordinary lines take the plain steps; lines that drive the band-passes
// past +-16, silence (whose products with negative coefficients give -0, which the flush makes
// +0) and values that fade below 1e-20 take the fallback.

#include "dsp/characters/drift/DriftKernels.h"
#include "dsp/simd/Path.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace quenor::dsp;

using namespace enginetest;
using quenor::dsp::simd::Path;

namespace
{
// Kernels prepared on path (forced for the prepare, which is where the kernels read it).
std::unique_ptr<DriftKernels> kernelsOn (Path path)
{
    const simd::ScopedPath force { path };
    auto k = std::make_unique<DriftKernels>();
    k->prepare (48000.0);
    return k;
}
} // namespace

TEST (DriftIdleWatch, PlainAndLimitedIdleBlocksBothGiveTheBaselineBits)
{
    struct Run
    {
        const char* name;
        float size;     // noise of this size, or a square of it when halfPeriod > 0
        size_t halfPeriod;
        bool plain;     // whether the plain steps must hold
    };
    const Run runs[] {
        { "ordinary lines", 1.5f, 0, true },
        { "quiet lines", 1.0e-3f, 0, true },
        { "a square past the limits", 40.0f, 67, false },
        { "ordinary lines again", 1.5f, 0, true },
        { "silence", 0.0f, 0, false },
        { "lines below the flush", 1.0e-21f, 0, false },
        { "ordinary lines after the flush", 2.0f, 0, true },
    };

    for (const Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        SCOPED_TRACE (simd::nameOf (path));
        auto narrow = kernelsOn (Path::baseline);
        auto onPath = kernelsOn (path);
        Noise noise (29u);
        size_t clock = 0;
        for (const Run& run : runs)
            for (int block = 0; block < 40; ++block)
            {
                SCOPED_TRACE (::testing::Message() << run.name << ", block " << block);
                const size_t count = block % 2 == 0 ? DriftKernels::maxIdleBlock : 37;
                std::vector<float> lines (count * drift::numLines);
                for (size_t n = 0; n < count; ++n, ++clock)
                {
                    const float square = (clock / (run.halfPeriod > 0 ? run.halfPeriod : 1)) % 2 == 0 ? run.size : -run.size;
                    for (int i = 0; i < drift::numLines; ++i)
                        lines[n * drift::numLines + static_cast<size_t> (i)]
                            = run.halfPeriod > 0 ? square * (drift::combinationRows[0][i] + drift::combinationRows[2][i])
                                                 : (run.size > 0.0f ? noise.next (run.size) : 0.0f);
                }
                narrow->idleBlock (lines.data(), count);
                onPath->idleBlock (lines.data(), count);
                // The states settle into each run's kind within a few blocks.
                if (block >= 8)
                {
                    EXPECT_EQ (onPath->lastIdleBlockPlain(), run.plain);
                }

                for (int k = 0; k < drift::numCombinations; ++k)
                    ASSERT_EQ (std::memcmp (&narrow->getBandKernel().getLfos().phase[k], &onPath->getBandKernel().getLfos().phase[k],
                                            sizeof (double)),
                               0);
                // Every state bit of both kernels (filters and LFOs; the objects were zeroed when made,
                // padding included, and differ only where their steps wrote different values).
                ASSERT_EQ (std::memcmp (&narrow->getTiltKernel(), &onPath->getTiltKernel(), sizeof (drift::TiltKernel)), 0);
                ASSERT_EQ (std::memcmp (&narrow->getBandKernel(), &onPath->getBandKernel(), sizeof (drift::BandKernel)), 0);
                // Active steps on copies show the filter states (the tilt's at once, the
                // band-passes' first state at once and their second a step later).
                auto a = std::make_unique<DriftKernels> (*narrow);
                auto b = std::make_unique<DriftKernels> (*onPath);
                for (const float evolution : { 0.0f, 0.6f, 1.0f })
                {
                    float x[drift::numLines], y[drift::numLines];
                    for (int i = 0; i < drift::numLines; ++i)
                        x[i] = y[i] = noise.next (1.0f);
                    a->process (x, 0.8f, evolution, true);
                    b->process (y, 0.8f, evolution, true);
                    ASSERT_EQ (std::memcmp (x, y, sizeof x), 0) << "evolution " << evolution;
                }
            }
    }
}

TEST (DriftIdleWatch, PlainAndLimitedActiveStepsBothGiveTheBaselineBits)
{
    struct Run
    {
        const char* name;
        float size;
        bool plain; // whether every step runs plain once the filters have settled (else some do not)
    };
    const Run runs[] { { "ordinary lines", 1.5f, true },      { "lines past the limits", 60.0f, false },
                       { "ordinary lines again", 1.0f, true }, { "silence", 0.0f, false },
                       { "lines below the flush", 1.0e-21f, false }, { "quiet lines", 1.0e-3f, true } };

    for (const Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        SCOPED_TRACE (simd::nameOf (path));
        auto narrow = kernelsOn (Path::baseline);
        auto onPath = kernelsOn (path);
        Noise noise (31u);
        constexpr size_t steps = 3000;
        std::vector<float> sines (4 * drift::numLines * steps), steering (4 * drift::numLines * steps);
        for (const Run& run : runs)
        {
            SCOPED_TRACE (run.name);
            // The step on the path takes its steering worked out ahead; the baseline takes the same sines.
            narrow->lfoSinesAhead (sines.data(), steps);
            DriftKernels::steeringAhead (sines.data(), steps, 0.6f, steering.data());
            size_t plainSteps = 0;
            for (size_t n = 0; n < steps; ++n)
            {
                float a[drift::numLines], b[drift::numLines];
                for (int i = 0; i < drift::numLines; ++i)
                    a[i] = b[i] = run.size > 0.0f ? noise.next (run.size) : 0.0f;
                narrow->process (a, 0.9f, 0.6f, true, sines.data() + drift::numLines * n);
                onPath->process (b, 0.9f, 0.6f, true, nullptr, steering.data() + drift::numLines * n);
                ASSERT_EQ (std::memcmp (a, b, sizeof a), 0) << "step " << n;
                plainSteps += n >= steps / 2 && onPath->lastActiveStepPlain();
            }
            if (run.plain)
                EXPECT_EQ (plainSteps, steps - steps / 2);
            else
                EXPECT_LT (plainSteps, steps - steps / 2);
            ASSERT_EQ (std::memcmp (&narrow->getTiltKernel(), &onPath->getTiltKernel(), sizeof (drift::TiltKernel)), 0);
            ASSERT_EQ (std::memcmp (&narrow->getBandKernel(), &onPath->getBandKernel(), sizeof (drift::BandKernel)), 0);
        }
    }
}
