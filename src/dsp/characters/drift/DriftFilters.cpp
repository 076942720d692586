/*
 * Steps the Drift kernels' LFO phases and band-pass filters. LfoBank turns rates into per-sample
 * increments, Biquad holds one cookbook band-pass, and BiquadLanes steps eight such designs
 * together in one eight-wide vector.
 */
#include "dsp/characters/drift/DriftFilters.h"

#include "dsp/characters/drift/DriftLanes.h"

#include <cmath>

QN_SIMD_KERNEL_FILE

namespace quenor::dsp::drift
{

void LfoBank::setRates (const double ratesHz[numCombinations], double sampleRate) noexcept
{
    for (int k = 0; k < numCombinations; ++k)
        increment[k] = ratesHz[k] / sampleRate;
}

void LfoBank::setPhases (const double phases[numCombinations]) noexcept
{
    for (int k = 0; k < numCombinations; ++k)
        phase[k] = phases[k];
}

float LfoBank::sine (int k) const noexcept
{
    // The phase is narrowed to float before the multiply, so the angle carries float's rounding.
    return std::sin (twoPi * static_cast<float> (phase[k]));
}

void LfoBank::sines (float out[numCombinations]) const noexcept
{
    for (int k = 0; k < numCombinations; ++k)
        out[k] = sine (k);
}

void LfoBank::advance() noexcept
{
    simd::store (phase, advancedPhases (simd::load<simd::double4> (phase), simd::load<simd::double4> (increment)));
}

void Biquad::setBandPass (float fs, float centre, float q) noexcept
{
    // Example: a 3.1 kHz centre at a 6 kHz rate becomes 2.7 kHz, 0.45 times the rate, and a centre
    // below 20 Hz rises to 20.
    float f = centre;
    if (f < 20.0f)
        f = 20.0f;
    if (f > 0.45f * fs)
        f = 0.45f * fs;
    const float w = twoPi * f / fs;
    const float alpha = std::sin (w) / (2.0f * (q > 0.05f ? q : 0.05f));
    // Dividing by a0 = 1 + alpha normalises the design; with b1 at 0 and b2 = -b0, the gain at the
    // centre is 1.
    const float n = 1.0f / (1.0f + alpha);
    b0 = alpha * n;
    b1 = 0.0f;
    b2 = -alpha * n;
    a1 = -2.0f * std::cos (w) * n;
    a2 = (1.0f - alpha) * n;
}

float Biquad::process (float x) noexcept
{
    const float y = flushClamp16 (x * b0 + z1);
    z1 = flushClamp16 (x * b1 - y * a1 + z2);
    z2 = flushClamp16 (x * b2 - y * a2);
    return y;
}

void BiquadLanes::setLane (int lane, const Biquad& design) noexcept
{
    b0[lane] = design.b0;
    b1[lane] = design.b1;
    b2[lane] = design.b2;
    a1[lane] = design.a1;
    a2[lane] = design.a2;
}

void BiquadLanes::clearStates() noexcept
{
    for (int j = 0; j < numLanes; ++j)
        z1[j] = z2[j] = 0.0f;
}

void BiquadLanes::process (const float x[numLanes], float y[numLanes]) noexcept
{
    using F = simd::float8;
    static_assert (simd::countOf<F> == numLanes, "a band-pass a lane");
    F s1 = simd::load<F> (z1), s2 = simd::load<F> (z2);
    // bandStep updates s1 and s2 in place, and they are stored back after the outputs.
    simd::store (y, bandStep (simd::load<F> (x), BandCoefficients<F>::of (*this), s1, s2));
    simd::store (z1, s1);
    simd::store (z2, s2);
}

} // namespace quenor::dsp::drift
