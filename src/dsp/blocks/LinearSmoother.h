#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace quenor::dsp
{

// A linear parameter ramp. A new target always restarts a full-length ramp from wherever the
// value is now; the last step lands exactly on the target.
//
// The float increments accumulate rounding: before the exact last step the value can stray past
// the target by a few parts in ten thousand of the jump on long ramps (at most about 6e-4 at high
// sample rates).
class LinearSmoother
{
public:
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t countdown = 0; // samples left in the running ramp; 0 or less is idle
    int32_t steps = 1;     // ramp length in samples, never below 1

    // Snaps to value and sets the ramp length to sampleRate x seconds samples (at least 1).
    void reset (double sampleRate, double seconds, float value) noexcept
    {
        const double n = std::round (sampleRate * seconds);
        // Out of the int32 range (or NaN) counts as less than one sample.
        steps = (n >= 1.0 && n <= static_cast<double> (std::numeric_limits<int32_t>::max()))
                    ? static_cast<int32_t> (n)
                    : 1;
        current = target = value;
        step = 0.0f;
        countdown = 0;
    }

    // A target within 2^-23 of the running one leaves everything alone, a running ramp included.
    void setTarget (float value) noexcept
    {
        if (std::fabs (value - target) <= 1.1920929e-7f)
            return;

        target = value;
        countdown = steps;
        step = (value - current) / static_cast<float> (steps);
    }

    float next() noexcept
    {
        if (countdown <= 0)
            return current;

        if (--countdown == 0)
        {
            current = target;
            step = 0.0f;
        }
        else
        {
            current += step;
        }
        return current;
    }
};

} // namespace quenor::dsp
