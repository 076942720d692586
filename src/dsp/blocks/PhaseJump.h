#pragma once

#include <cstdint>
#include <cstring>

namespace quenor::dsp
{

// A single-precision phase clock, p <- (p >= period ? p - period : p) + step, advanced by many
// steps at once with exactly the bits that stepping one at a time gives.
//
// Why a jump is exact: while p stays in one binade [2^e, 2^(e+1)) below the period, p is a whole
// multiple of that binade's ulp, so p + step rounds to p + (a fixed number of ulps). The one binade
// where step / ulp ends in exactly one half rounds ties to even: there the first rounded result is
// even and every later one adds the same even count. So once two steps have run inside a binade,
// each further step adds the difference of the last two, as long as p + step stays below the
// binade's top (2^(e+1) itself is on the binade's grid) and below the period. Crossings of a binade
// and the wrap run as single steps. In double, p + k x increment is exact: p and the increment are
// multiples of the binade's ulp and the sum stays below the top, 2^24 ulps, so it is also a float.
//
// Cost: a few single steps per binade crossed, about 17 binades per period; step > 0 and period a
// normal float are assumed.
namespace phasejump
{
inline float stepOnce (float p, float period, float step) noexcept
{
    const float q = p >= period ? p - period : p;
    return q + step;
}

// The exponent field: equal for two positive normal floats of one binade.
inline uint32_t binadeOf (float x) noexcept
{
    uint32_t bits = 0;
    std::memcpy (&bits, &x, sizeof bits);
    return bits >> 23;
}

// The smallest power of two above the positive normal float x.
inline double binadeTop (float x) noexcept
{
    const uint32_t bits = (binadeOf (x) + 1u) << 23;
    float top = 0.0f;
    std::memcpy (&top, &bits, sizeof top);
    return static_cast<double> (top);
}

inline float advance (float p, uint64_t steps, float period, float step) noexcept
{
    while (steps > 0)
    {
        const float a = stepOnce (p, period, step);
        --steps;
        // a came from p by one step inside one binade, below the period.
        if (steps < 4 || ! (p > 0.0f) || p >= period || a >= period || binadeOf (a) != binadeOf (p))
        {
            p = a;
            continue;
        }
        const float b = stepOnce (a, period, step);
        const double increment = static_cast<double> (b) - static_cast<double> (a);
        const double top = binadeTop (a) < static_cast<double> (period) ? binadeTop (a) : static_cast<double> (period);
        // A margin of two steps below the top: every point jumped over stays clear of the crossing.
        const double room = (top - 2.0 * static_cast<double> (step)) - static_cast<double> (a);
        uint64_t k = 0;
        if (increment > 0.0 && room > 0.0)
        {
            const double fit = room / increment;
            k = fit >= static_cast<double> (steps) ? steps : static_cast<uint64_t> (fit);
        }
        p = static_cast<float> (static_cast<double> (a) + static_cast<double> (k) * increment);
        steps -= k;
    }
    return p;
}
} // namespace phasejump

} // namespace quenor::dsp
