#pragma once

#include "dsp/blocks/BandPass.h"

#include <cmath>

namespace quenor::dsp
{

// Limits of the pitch-class analyser's bands: states within +-64, output within +-4. The state
// bound only ever bites on a very loud input right at a band's centre.
struct ChromaBandFilterRules
{
    static constexpr float stateBound = 64.0f;
    static constexpr float outputBound = 4.0f;
};

// One band of the pitch-class analyser: a state-variable band-pass in topology-preserving form
// with unit gain at its centre (the step is in BandPass.h). A step that turns non-finite
// clears the filter and returns 0.
struct ChromaBandFilter
{
    float k = 0.0f; // 1/Q
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;

    // The centre is limited to 20 Hz .. 0.45 x rate and Q to 1..60. The rate is the analysis rate,
    // which may lie well below 1000 Hz for low host rates, so only a rate that is not finite or
    // not above 0 falls back to 12 kHz. tan runs in double on the float arguments and is stored as
    // a float; k and the coefficients follow in float from that stored value.
    void setup (double rate, float centreHz, float q) noexcept
    {
        float r = static_cast<float> (rate);
        if (! std::isfinite (r) || r <= 0.0f)
            r = 12000.0f;
        float f = centreHz;
        if (f > 0.45f * r)
            f = 0.45f * r;
        else if (f < 20.0f)
            f = 20.0f;
        const auto g = static_cast<float> (std::tan (static_cast<double> (3.1415927f) * static_cast<double> (f) / static_cast<double> (r)));
        k = 1.0f / clampRange (q, 1.0f, 60.0f);
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = a1 * g;
        a3 = a2 * g;
        ic1eq = 0.0f;
        ic2eq = 0.0f;
    }

    float process (float x) noexcept
    {
        return bandpass::step<ChromaBandFilterRules> (ic1eq, ic2eq, k, a1, a2, a3, x);
    }
};

} // namespace quenor::dsp
