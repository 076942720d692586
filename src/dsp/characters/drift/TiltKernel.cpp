/*
 * Steps the tilt kernel on its own: prepare sets the two one-pole coefficients and LFO rates, then
 * resets. Each process call combines the lines into four values, steps a dark and a bright
 * low-pass on each, and only for a finite amount above 0 moves each combination toward its
 * LFO-steered blend and spreads the changes back onto the lines.
 */
#include "dsp/characters/drift/TiltKernel.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/characters/drift/DriftSteering.h"

#include <cmath>

QN_SIMD_KERNEL_FILE

namespace quenor::dsp::drift
{

void TiltKernel::prepare (double sampleRate) noexcept
{
    const float fs = usableRate (sampleRate);
    // The pole is exp(-2π fc / fs) with fc capped at 0.45 fs: at 32 kHz, 18 kHz becomes 14.4 kHz.
    coefLow = std::exp (-twoPi * std::fmin (600.0f, 0.45f * fs) / fs);
    coefHigh = std::exp (-twoPi * std::fmin (18000.0f, 0.45f * fs) / fs);
    lfos.setRates (ratesHz, static_cast<double> (fs));
    reset();
}

void TiltKernel::reset() noexcept
{
    for (int k = 0; k < numCombinations; ++k)
        low[k] = high[k] = 0.0f;
    lfos.setPhases (initialPhases);
}

void TiltKernel::process (float lines[numLines], float amount, float evolution) noexcept
{
    using F4 = simd::float4;
    float v[numCombinations];
    combine (lines, v);
    const F4 vk = simd::load<F4> (v);
    simd::store (low, flushClamp (onePoleStep (simd::fill<F4> (coefLow), simd::load<F4> (low), simd::fill<F4> (1.0f - coefLow), vk), 16.0f));
    simd::store (high, flushClamp (onePoleStep (simd::fill<F4> (coefHigh), simd::load<F4> (high), simd::fill<F4> (1.0f - coefHigh), vk), 16.0f));

    // A NaN amount fails isfinite, and a negative one clamps to 0, so the lines stay as they are.
    if (std::isfinite (amount) && clampRange (amount, 0.0f, 1.0f) != 0.0f)
    {
        const float level = clampRange (amount, 0.0f, 1.0f);
        const float e = clamp01 (evolution);
        // The pull g runs from 0.15 level at e = 0 to 0.85 level at e = 1.
        const float g = (0.7f * e + 0.15f) * level;

        // steeringOf reads all eight sines, so the unused band half must hold zeros, not garbage.
        float sn[numLines] {}; // the band kernel's sines are not needed here
        lfos.sines (sn);
        float steering[6];
        steeringOf (sn, e, steering);
        const float tilt[numCombinations] { steering[0], steering[0], steering[1], steering[1] };

        float d[numCombinations];
        for (int k = 0; k < numCombinations; ++k)
        {
            const float mixed = low[k] + (high[k] - low[k]) * tilt[k];
            const float target = v[k] + (mixed - v[k]) * g;
            // Each change is (mixed - v) g, taken through target in this order.
            d[k] = target - v[k];
        }
        spread (lines, d);
    }

    // The LFOs advance after their sines are read, so the next step uses the new phase.
    lfos.advance();
}

} // namespace quenor::dsp::drift
