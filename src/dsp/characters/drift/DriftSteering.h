#pragma once

// What the two kernels steer by, from their LFO sines: written once over the value type, a float
// for one step or lanes of several steps side by side. Include only from kernel .cpp files.

#include "dsp/characters/drift/DriftLanes.h"

// Forced inline, these never pass a lane type across a call (see Lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenor::dsp::drift
{

// Evolution's sharpening curve, (3 - 2x) x^2.
template <class T>
QN_SIMD_INLINE T smoothed (T x) noexcept
{
    return (3.0f - 2.0f * x) * (x * x);
}

// From sn (the tilt kernel's four sines, then the band kernel's) under e (within 0..1): the tilts
// t0 and t1 (combinations 0, 1 and 2, 3), then the band kernel's low cuts and high cuts for the
// same pairs, at out[0 .. 5].
template <class T>
QN_SIMD_INLINE void steeringOf (const T sn[numLines], float e, T out[6]) noexcept
{
    const float tiltDepth = (0.75f * e + 0.25f) * 0.5f;
    out[0] = clampRange (0.5f + tiltDepth * (0.72f * sn[0] + 0.28f * sn[1]), 0.0f, 1.0f);
    out[1] = clampRange (0.5f + tiltDepth * (0.69f * sn[2] + 0.31f * sn[3]), 0.0f, 1.0f);

    // u0 steers combinations 0 and 1, u1 against it (through the common term) 2 and 3.
    const float bandDepth = (0.65f * e + 0.35f) * 0.5f;
    const T common = 0.86f * (0.62f * sn[4] + 0.38f * sn[5]);
    const T steer[2] { clampRange (0.5f + bandDepth * (common + 0.14f * sn[6]), 0.0f, 1.0f),
                       clampRange (0.5f + bandDepth * (0.14f * sn[7] - common), 0.0f, 1.0f) };
    for (int h = 0; h < 2; ++h)
    {
        const T u = steer[h];
        // Evolution sharpens the steering towards 0 and 1.
        const T w = u + (smoothed (smoothed (u)) - u) * e;
        const T l = clampRange (0.5f + (w - 0.5f) * (1.0f + 0.2f * e), 0.0f, 1.0f);
        out[2 + h] = (0.15f + 0.27f * e) * w;
        out[4 + h] = (0.22f + 0.36f * e) * (1.0f - l);
    }
}

} // namespace quenor::dsp::drift

#pragma GCC diagnostic pop
