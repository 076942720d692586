#pragma once

#include <cmath>

namespace quenor::dsp
{

// Sample sanitisers shared by every stage.
//
// Every clamp tests the upper bound first and the lower bound second, so a NaN that reaches a
// bare clamp passes through unchanged; the functions that must never pass a NaN test for it first.

inline float clampRange (float x, float lo, float hi) noexcept
{
    if (x > hi)
        return hi;
    if (x < lo)
        return lo;
    return x;
}

// 0 for a non-finite x, else x limited to +-limit.
inline float clampFinite (float x, float limit) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return clampRange (x, -limit, limit);
}

// For filter states and outputs: non-finite and tiny values (below 1e-20) become 0, the rest is
// limited to +-8.
inline float flushClamp8 (float x) noexcept
{
    if (! std::isfinite (x) || std::fabs (x) < 1.0e-20f)
        return 0.0f;
    return clampRange (x, -8.0f, 8.0f);
}

// The character stages' sanitiser: like flushClamp8, with the tighter bound of +-4. One range
// test on the magnitude covers every case: a NaN fails both comparisons, an infinity the second.
inline float flushClamp4 (float x) noexcept
{
    const float magnitude = std::fabs (x);
    const bool keep = magnitude >= 1.0e-20f && magnitude <= 3.40282347e38f;
    const float limited = x > 4.0f ? 4.0f : (x < -4.0f ? -4.0f : x);
    return keep ? limited : 0.0f;
}

// Like flushClamp8, but only denormals are flushed (below the smallest normal float).
inline float flushDenormalClamp8 (float x) noexcept
{
    if (! std::isfinite (x) || std::fabs (x) < 1.17549435e-38f)
        return 0.0f;
    return clampRange (x, -8.0f, 8.0f);
}

// For parameter setters: a non-finite x keeps the fallback (the previous value) in force.
inline float clampOr (float x, float lo, float hi, float fallback) noexcept
{
    if (! std::isfinite (x))
        return fallback;
    return clampRange (x, lo, hi);
}

inline float clamp01 (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return clampRange (x, 0.0f, 1.0f);
}

} // namespace quenor::dsp
