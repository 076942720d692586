// DriftKernels' active step runs both kernels' lanes side by side in one pass: it must give the
// bits of the two kernels run on their own on copies of the lines and then faded by evolution,
// at any evolution (not only the ends), with loud and tiny values and bad controls, on the
// baseline step and on the step with sines and steering found ahead (the AVX2 form where the
// processor has it) alike.

#include "dsp/characters/drift/DriftKernels.h"
#include "dsp/simd/Path.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace quenor::dsp;

using namespace enginetest;

TEST (DriftKernelsFusedStep, GivesTheBitsOfTheTwoKernelsFaded)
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

    // The step without steering on the baseline, the step with steering found ahead on every path
    // (its AVX2 form above the baseline).
    struct Run
    {
        simd::Path path;
        bool wide;
    };
    for (const Run run : { Run { simd::Path::baseline, false }, Run { simd::Path::baseline, true }, Run { simd::Path::avx2, true },
                           Run { simd::Path::avx512, true } })
    {
        if (! simd::runs (run.path))
            continue;
        const bool wide = run.wide;
        SCOPED_TRACE (simd::nameOf (run.path));
        DriftKernels kernels;
        drift::TiltKernel tilt;
        drift::BandKernel band;
        {
            const simd::ScopedPath force { run.path };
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
                if (wide)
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
                    << "wide " << wide << ", amount " << c.amount << ", evolution " << c.evolution << ", step " << n;
            }
        }
    }
}
