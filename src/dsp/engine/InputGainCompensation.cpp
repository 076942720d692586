#include "dsp/engine/InputGainCompensation.h"

#include "dsp/blocks/Sanitisers.h"

#include <cmath>

namespace quenor::dsp
{

float inputGainCompensation (float bloomAmount, float veilAmount) noexcept
{
    const float a = clamp01 (bloomAmount);
    const float c = clamp01 (veilAmount);
    // Neither stage blended in: q is exactly 1 and so is the gain, without the powf.
    if (a == 0.0f && c == 0.0f)
        return 1.0f;

    const float d = 1.0f - a - c;

    // q estimates the power of the blended input relative to the plain input.
    const float q = 0.641060948f * (a * a) + d * d + c * c + 1.25171125f * d * a + 0.066009365f * d * c + 0.042f * a * c;
    const float base = std::isfinite (q) ? std::fmax (0.35f, q) : 1.0f;
    const float r = a + c > 1.0e-6f ? c / (a + c) : 0.0f;
    const float gain = std::pow (base, -(r / 12.0f + 0.25f));
    return clampRange (gain, 0.75f, 1.25f);
}

} // namespace quenor::dsp
