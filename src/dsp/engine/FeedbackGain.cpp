/*
 * Turns a line's loop time t and decay time rt into a per-pass gain, g = exp(t ln(1/1000) /
 * (stretch rt)), after limiting t and rt to their ranges.
 */
#include "dsp/engine/FeedbackGain.h"

#include "dsp/blocks/Blend.h"
#include "dsp/blocks/Sanitisers.h"

#include <cmath>

namespace quenor::dsp
{

float feedbackGainForDecay (float loopSeconds, float decay, uint64_t line, float width, float evolution) noexcept
{
    const float t = clampOr (loopSeconds, 0.0f, 10.0f, 0.0f);
    const float rt = clampOr (decay, 0.2f, 30.0f, 5.0f);

    float stretch = 1.0f;
    if (line % 2 == 1 && line < 8)
    {
        const float u = clamp01 (clampOr (width, 0.0f, 2.0f, 0.0f) * 0.5f);
        const float e = clamp01 (evolution);
        stretch = 1.0f + 0.14f * smoothstep (e) * smoothstep (u);
    }

    // -6.9077554 = ln(1/1000): 60 dB.
    const float g = std::exp (t * -6.9077554f / (stretch * rt));
    // For example, t 0.05 s and rt 5 s give exp(-0.0691) ≈ 0.933.
    if (g > 0.999f)
        return 0.999f;
    if (g < 0.0f)
        return 0.0f;
    return g;
}

} // namespace quenor::dsp
