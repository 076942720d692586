/*
 * Dispatches Drift's two kernels. The fused active and idle steps are picked from the running SIMD
 * path at construction and again in prepare. process routes between them, and idleBlock splits
 * long inactive runs.
 */
#include "dsp/characters/drift/DriftKernels.h"

#include "dsp/blocks/Sanitisers.h"

#include <cmath>

namespace quenor::dsp
{

DriftKernels::DriftKernels() noexcept
    : activeStep (activeStepFor (simd::activePath())), idleRun (idleRunFor (simd::activePath()))
{
}

void DriftKernels::prepare (double sampleRate) noexcept
{
    tilt.prepare (sampleRate);
    band.prepare (sampleRate);
    activeStep = activeStepFor (simd::activePath());
    idleRun = idleRunFor (simd::activePath());
}

void DriftKernels::reset() noexcept
{
    tilt.reset();
    band.reset();
}

void DriftKernels::processFindingSteering (float lines[drift::numLines], float amount, float evolution, bool active,
                                           const float* sines) noexcept
{
    // One idle step with the lines read only, so inactive lines leave unchanged.
    if (! active)
    {
        // The kernels' results would go unused: only their filters and LFOs step.
        idleRun (*this, lines, 1);
        return;
    }

    // Thirty-two floats, because steeringAhead works in four-step room even for a count of 1.
    float steered[4 * drift::numLines];
    const float* steering = nullptr;
    // Where the amount does not count, steering stays null, and the active step then never reads
    // it.
    if (std::isfinite (amount) && clampRange (amount, 0.0f, 1.0f) != 0.0f)
    {
        float sn[4 * drift::numLines] {}; // steeringAhead works four steps at a time
        if (sines != nullptr)
            for (int k = 0; k < drift::numLines; ++k)
                sn[k] = sines[k];
        else
        {
            tilt.lfos.sines (sn);
            band.lfos.sines (sn + drift::numCombinations);
        }
        steeringAhead (sn, 1, evolution, steered);
        steering = steered;
    }
    activeStep (*this, lines, amount, evolution, steering);
}

void DriftKernels::idleBlock (const float* lines, size_t count) noexcept
{
    // Example: 600 steps run as 256, 256 and 88, while exactly 256 skips the loop and runs once.
    for (; count > maxIdleBlock; count -= maxIdleBlock, lines += drift::numLines * maxIdleBlock)
        idleRun (*this, lines, maxIdleBlock);
    idleRun (*this, lines, count);
}

} // namespace quenor::dsp
