#pragma once

#include <cmath>

namespace quenor::dsp
{

// The state and pole of a 145 Hz one-pole low-pass; the filter step itself belongs to its user
// (the Sub Anchor).
struct OnePole
{
    float state = 0.0f;
    float coefficient = 0.0f;

    void prepare (double sampleRate) noexcept
    {
        // 911.0619 = 2 pi x 145 Hz.
        coefficient = std::exp (-911.0619f / static_cast<float> (sampleRate > 1.0 ? sampleRate : 1.0));
        state = 0.0f;
    }

    void clear() noexcept { state = 0.0f; }
};

} // namespace quenor::dsp
