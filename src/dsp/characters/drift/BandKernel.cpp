/*
 * Runs the band kernel on its own: prepare loads both band-pass designs into the lanes and resets.
 * Each process step combines the lines and filters every combination at both centres. When the
 * amount counts, it writes the steered cuts back, and it then advances the LFOs.
 */
#include "dsp/characters/drift/BandKernel.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/characters/drift/DriftSteering.h"

QN_SIMD_KERNEL_FILE

namespace quenor::dsp::drift
{

void BandKernel::prepare (double sampleRate) noexcept
{
    const float fs = usableRate (sampleRate);
    Biquad low, high;
    low.setBandPass (fs, 360.0f, 0.9f);
    high.setBandPass (fs, 3100.0f, 0.48f);
    for (int k = 0; k < numCombinations; ++k)
    {
        filters.setLane (k, low);
        filters.setLane (numCombinations + k, high);
    }
    lfos.setRates (ratesHz, static_cast<double> (fs));
    reset();
}

void BandKernel::reset() noexcept
{
    filters.clearStates();
    lfos.setPhases (initialPhases);
}

void BandKernel::process (float lines[numLines], float amount, float evolution) noexcept
{
    float v[numCombinations];
    combine (lines, v);
    float x[BiquadLanes::numLanes], y[BiquadLanes::numLanes];
    // Each combination feeds two lanes: j 5 takes v[1], so lane k is its 360 Hz band and lane 4 +
    // k its 3.1 kHz band.
    for (int j = 0; j < BiquadLanes::numLanes; ++j)
        x[j] = v[j % numCombinations];
    filters.process (x, y);
    const float* yLow = y;
    const float* yHigh = y + numCombinations;

    if (std::isfinite (amount) && clampRange (amount, 0.0f, 1.0f) != 0.0f)
    {
        const float level = clampRange (amount, 0.0f, 1.0f);
        const float e = clamp01 (evolution);

        // The band sines go after the four tilt slots, the layout steeringOf reads, so steering
        // 2-3 are the low cuts and 4-5 the high cuts.
        float sn[numLines] {}; // the tilt kernel's sines are not needed here
        lfos.sines (sn + numCombinations);
        float steering[6];
        steeringOf (sn, e, steering);

        float d[numCombinations];
        for (int k = 0; k < numCombinations; ++k)
        {
            const int h = k / 2; // u0 steers combinations 0 and 1, u1 combinations 2 and 3
            const float target = v[k] + (-steering[2 + h] * yLow[k] - steering[4 + h] * yHigh[k]) * level;
            // Kept as target minus v, the fused step's own operations, so both paths give the same
            // bits.
            d[k] = target - v[k];
        }
        spread (lines, d);
    }

    lfos.advance();
}

} // namespace quenor::dsp::drift
