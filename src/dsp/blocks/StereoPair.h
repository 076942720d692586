/*
 * Holds one stereo sample as two floats, and blends two such samples one channel at a time.
 */
#pragma once

#include "dsp/blocks/Blend.h"

namespace quenor::dsp
{

// One stereo sample.
struct StereoPair
{
    // Both channels default to 0, so a default-made pair is silence.
    float left = 0.0f;
    float right = 0.0f;
};

inline StereoPair lerp (StereoPair a, StereoPair b, float t) noexcept
{
    // Applies the float lerp to each channel on its own, with the same t for both.
    return { lerp (a.left, b.left, t), lerp (a.right, b.right, t) };
}

} // namespace quenor::dsp
