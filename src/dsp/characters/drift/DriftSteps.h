#pragma once

// The fused steps of DriftKernels (both kernels side by side), each written once over the lane
// type in its own kernel file and built per path. Include only from kernel .cpp files.

#include "dsp/characters/drift/DriftKernels.h"
#include "dsp/characters/drift/DriftLanes.h"

namespace quenor::dsp
{

struct DriftSteps
{
    // The active step (DriftActiveStep.cpp).
    template <class F>
    QN_SIMD_INLINE static void active (DriftKernels& d, float* lines, float amount, float evolution, const float* steering) noexcept;

    // count <= maxIdleBlock inactive steps (DriftIdleSteps.cpp).
    template <class F>
    QN_SIMD_INLINE static void idle (DriftKernels& d, const float* lines, size_t count) noexcept;

    template <class F, bool shortForm, bool limited>
    QN_SIMD_INLINE static bool idleFilters (DriftKernels& d, const float* v, size_t count) noexcept;
};

} // namespace quenor::dsp
