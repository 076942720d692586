#pragma once

namespace quenor::dsp
{

// How strongly each pitch class sounds in the input: weights 0..1, index 0 = C up to 11 = B, and
// the confidence (0..1) that the weights describe the input.
struct PitchClassProfile
{
    float weights[12] {};
    float strength = 0.0f;
};

} // namespace quenor::dsp
