#pragma once

#include "dsp/characters/drift/DriftFilters.h"

namespace quenor::dsp
{
class DriftKernels;
struct DriftSteps;
} // namespace quenor::dsp

namespace quenor::dsp::drift
{

// Slow tilt of each combination between its dark (600 Hz) and bright (18 kHz) one-pole version.
// On its own here; DriftKernels runs it fused with the band kernel to the same bits.
class TiltKernel
{
public:
    TiltKernel() noexcept { prepare (48000.0); }

    void prepare (double sampleRate) noexcept;

    // Clears the one-poles and restores the LFOs' starting phases.
    void reset() noexcept;

    // The filters and LFOs always step; the lines change only for a finite amount above 0.
    void process (float lines[numLines], float amount, float evolution) noexcept;

    const LfoBank& getLfos() const noexcept { return lfos; }

    static constexpr double ratesHz[numCombinations] { 0.0137, 0.0311, 0.0179, 0.0373 };
    static constexpr double initialPhases[numCombinations] { 0.11, 0.67, 0.43, 0.89 };

private:
    friend class quenor::dsp::DriftKernels;
    friend struct quenor::dsp::DriftSteps;

    // One 600 Hz and one 18 kHz low-pass state per combination.
    float low[numCombinations] {};
    float high[numCombinations] {};
    LfoBank lfos;
    float coefLow = 0.0f;
    float coefHigh = 0.0f;
};

} // namespace quenor::dsp::drift
