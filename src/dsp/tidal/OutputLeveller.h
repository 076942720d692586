#pragma once

#include "dsp/blocks/RateConverter.h"
#include "dsp/blocks/StereoPair.h"

#include <cmath>

namespace quenor::dsp
{

// Gain reduction on a tidal character's output, keyed by the dry input's peak: threshold 0 dBFS,
// ratio 3.5 : 1, a soft knee 9.98 dB wide, 5 ms attack and 300 ms release on the reduction in dB.
// The signal passes unchanged while there is no reduction; a non-finite detector counts as silence.
class OutputLeveller
{
public:
    void prepare (double sampleRate) noexcept
    {
        const double r = static_cast<double> (clampHostRate (sampleRate));
        attack = static_cast<float> (std::exp (-1.0 / (r * 0.005)));
        release = static_cast<float> (std::exp (-1.0 / (r * 0.3)));
        reductionDb = 0.0f;
    }

    void clear() noexcept { reductionDb = 0.0f; }

    // The reduction that a steady peak settles to, in dB (0 or below).
    static float targetReductionDb (float peak) noexcept
    {
        if (! (peak > 0.5f)) // also NaN
            return 0.0f;
        const double x = 20.0 * std::log10 (static_cast<double> (peak));
        if (x >= 4.99153)
            return static_cast<float> (-0.7142857142857143 * x);
        if (x + 4.99153 > 0.0)
            return static_cast<float> (-0.7142857142857143 * (x + 4.99153) * (x + 4.99153) / 19.96612);
        return 0.0f;
    }

    StereoPair process (float detectLeft, float detectRight, StereoPair signal) noexcept
    {
        const float l = std::isfinite (detectLeft) ? std::fabs (detectLeft) : 0.0f;
        const float r = std::isfinite (detectRight) ? std::fabs (detectRight) : 0.0f;
        const float target = targetReductionDb (l > r ? l : r);

        const float coefficient = reductionDb > target ? attack : release;
        reductionDb = (reductionDb - target) * coefficient + target;

        if (std::fabs (reductionDb) < 1.0e-30f)
        {
            reductionDb = 0.0f;
            return signal;
        }
        if (reductionDb < 0.0f)
        {
            const double g = std::pow (10.0, static_cast<double> (reductionDb) / 20.0);
            return { static_cast<float> (signal.left * g), static_cast<float> (signal.right * g) };
        }
        return signal;
    }

    float getReductionDb() const noexcept { return reductionDb; }

private:
    float attack = 0.0f;
    float release = 0.0f;
    float reductionDb = 0.0f;
};

} // namespace quenor::dsp
