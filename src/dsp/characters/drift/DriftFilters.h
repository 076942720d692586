#pragma once

#include "dsp/characters/drift/DriftCombinations.h"

namespace quenor::dsp::drift
{

// The LFO phases, in cycles within [0, 1). Accumulated in double: at audio rates the slowest
// increments (3.6e-8 cycles at 384 kHz) are a few float ulps of the phase, which would put the
// rates off by up to a fifth.
struct LfoBank
{
    double phase[numCombinations] {};
    double increment[numCombinations] {};

    void setRates (const double ratesHz[numCombinations], double sampleRate) noexcept;
    void setPhases (const double phases[numCombinations]) noexcept;

    // sin (2 pi phase) with the angle in float.
    float sine (int k) const noexcept;

    // All four sines at once, each exactly as sine (k).
    void sines (float out[numCombinations]) const noexcept;

    // phase += increment, then less 1 once it reaches 1.
    void advance() noexcept;
};

// Band-pass of the audio EQ cookbook with 0 dB at its centre, transposed direct form II.
struct Biquad
{
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    // The centre is kept within 20 Hz .. 0.45 fs and Q above 0.05. Leaves the states alone.
    void setBandPass (float fs, float centre, float q) noexcept;

    // y = x b0 + z1, z1 = x b1 - y a1 + z2, z2 = x b2 - y a2, each sanitised.
    float process (float x) noexcept;
};

// Eight band-passes side by side (structure of arrays), each stepped exactly as Biquad::process.
struct BiquadLanes
{
    static constexpr int numLanes = 8;
    float b0[numLanes] {}, b1[numLanes] {}, b2[numLanes] {}, a1[numLanes] {}, a2[numLanes] {};
    float z1[numLanes] {}, z2[numLanes] {};

    void setLane (int lane, const Biquad& design) noexcept;
    void clearStates() noexcept;
    void process (const float x[numLanes], float y[numLanes]) noexcept;
};

} // namespace quenor::dsp::drift
