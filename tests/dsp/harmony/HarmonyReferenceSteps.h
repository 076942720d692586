#pragma once

// The harmony stages' per-value rules as first stated, one value at a time: what the tests hold
// the banks' lanes and loops to, bit for bit.

#include "dsp/blocks/Sanitisers.h"

#include <cmath>

namespace harmonyreference
{
// The one-pole coefficient of a follower or glide with the given time constant.
inline float coefficient (double rate, double seconds)
{
    return static_cast<float> (std::exp (-1.0 / (rate * seconds)));
}

// One glide step: attack towards a larger target, release towards a smaller one; results that are
// not finite or below 1e-20 become 0, the rest stay within +-1.
inline float glide (float current, float target, float attack, float release, float hold)
{
    const float c = target > current ? attack : release;
    const float x = current + (1.0f - c) * (target - current) * hold;
    if (! std::isfinite (x) || std::fabs (x) < 1.0e-20f)
        return 0.0f;
    return quenor::dsp::clampRange (x, -1.0f, 1.0f);
}

// The analyser's power follower, with all its limits.
inline float follow (float x, float state, float attack, float release)
{
    const bool finiteIn = std::fabs (x) <= 3.40282347e38f;
    const float e = finiteIn ? quenor::dsp::clampRange (x, 0.0f, 16.0f) : 0.0f;
    const float c = e > state ? attack : release;
    const float y = (1.0f - c) * e + c * state;
    const bool keep = (std::fabs (y) <= 3.40282347e38f) && ! (y < 1.0e-30f);
    return keep ? quenor::dsp::clampRange (y, 0.0f, 16.0f) : 0.0f;
}
} // namespace harmonyreference
