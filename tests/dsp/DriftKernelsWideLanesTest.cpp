// Drift's active step takes an AVX2 form where the processor has it and the steering is worked
// out ahead: it must give the bits of the baseline step, step after step (so through the filter
// and LFO states too), at any amount and evolution, with values large enough to hit the +-16
// limits, values small enough to be flushed, and non-finite controls.

#include "dsp/DriftKernels.h"
#include "dsp/WideLanes.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

using namespace enginetest;

TEST (DriftKernelsWideLanes, SameBitsAsTheBaselineStep)
{
#if ! QN_HAVE_WIDE_LANES
    GTEST_SKIP() << "no wide lanes on this platform";
#else
    if (! wideLanesAvailable())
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

    for (const double rate : { 48000.0, 192000.0 })
    {
        auto narrow = std::make_unique<DriftKernels>();
        auto wide = std::make_unique<DriftKernels>();
        narrow->prepare (rate);
        wide->prepare (rate);
        narrow->useWideLoops (false);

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
