#pragma once

#include "dsp/blocks/BandPass.h"

#include <cmath>

namespace quenor::dsp
{

// Limits of Harmony's resonators: states within +-128, output within +-4.
struct SvfBandPassRules
{
    static constexpr float stateBound = 128.0f;
    static constexpr float outputBound = 4.0f;
};

// One of Harmony's resonators: a state-variable band-pass in topology-preserving form with unit
// gain at its centre (the step is in BandPass.h). A step that turns non-finite clears the
// filter and returns 0.
struct SvfBandPass
{
    float k = 0.0f; // 1/Q
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;

    // The centre is limited to 20 Hz .. 0.45 x rate and Q to 0.5..60; a rate that is not finite
    // or not above 1000 Hz designs for 48 kHz. The whole design is single precision, tan included.
    void design (double sampleRate, float centreHz, float q) noexcept
    {
        float fs = static_cast<float> (sampleRate);
        if (! std::isfinite (fs) || fs <= 1000.0f)
            fs = 48000.0f;
        const float f = clampRange (centreHz, 20.0f, 0.45f * fs);
        const float g = std::tan (f * 3.1415927f / fs);
        k = 1.0f / clampRange (q, 0.5f, 60.0f);
        a1 = 1.0f / ((g + k) * g + 1.0f);
        a2 = a1 * g;
        a3 = a2 * g;
        ic1eq = 0.0f;
        ic2eq = 0.0f;
    }

    float process (float x) noexcept
    {
        return bandpass::step<SvfBandPassRules> (ic1eq, ic2eq, k, a1, a2, a3, x);
    }
};

} // namespace quenor::dsp
