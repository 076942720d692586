#pragma once

#include <cstddef>

namespace quenor::dsp
{

// What ReverbEngine works out for a block before its delay network runs, and hands on to it: each
// sample's controls and the input side's outputs.
//
// The stages ahead of the delay network take nothing back from it, so they run a block at a time
// ahead of the per-sample loop; their outputs wait in an InputBlock. Longer blocks spread each
// stage's per-block set-up thinner (256 measured faster than 64 and 128); all the block arrays
// together stay well inside the level-2 cache.
inline constexpr size_t maxInputBlock = 256;

// The delay network's line count.
inline constexpr int numNetworkLines = 8;

// The smoothers' values for one sample and what follows from them alone.
struct SampleControls
{
    float wB = 0, wC = 0, wD = 0, wF = 0, wU = 0, wS = 0, wT = 0, wV = 0; // character weights
    float e = 0;                                                          // shaped Evolution
    float strength = 0, bloomAmount = 0, veilAmount = 0, inputGain = 1;
    float size = 1, depth = 0, flowDepth = 0, lowCut = 0, damping = 0, frozen = 0, frozenGain = 0;
    float gains[numNetworkLines] {}; // the delay network's line gains
    float monoSafe = 0, harmony = 0, width = 1, mix = 0;
};

struct InputBlock
{
    float inLeft[maxInputBlock] {}, inRight[maxInputBlock] {};       // the +-4 dry input
    float left[maxInputBlock] {}, right[maxInputBlock] {};           // pre-delayed and diffused
    float bloomLeft[maxInputBlock] {}, bloomRight[maxInputBlock] {}; // Bloom's input stage
    float veilLeft[maxInputBlock] {}, veilRight[maxInputBlock] {};   // Veil's input stage
};

} // namespace quenor::dsp
