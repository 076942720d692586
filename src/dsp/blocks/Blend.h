#pragma once

namespace quenor::dsp
{

// The two blend shapes used throughout the engine.

inline float lerp (float a, float b, float t) noexcept
{
    return a + (b - a) * t;
}

// (3 - 2x) x^2 on an x the caller has already limited to [0, 1].
inline float smoothstep (float x) noexcept
{
    return (3.0f - 2.0f * x) * (x * x);
}

} // namespace quenor::dsp
