#pragma once

#include "dsp/characters/drift/DriftFilters.h"

namespace quenor::dsp
{
class DriftKernels;
struct DriftSteps;
} // namespace quenor::dsp

namespace quenor::dsp::drift
{

// See-saw of a 360 Hz cut against a 3.1 kHz cut, the two halves of the network moving apart.
// On its own here; DriftKernels runs it fused with the tilt kernel to the same bits.
class BandKernel
{
public:
    BandKernel() noexcept { prepare (48000.0); }

    void prepare (double sampleRate) noexcept;

    // Clears the band-passes and restores the LFOs' starting phases.
    void reset() noexcept;

    // The filters and LFOs always step; the lines change only for a finite amount above 0.
    void process (float lines[numLines], float amount, float evolution) noexcept;

    const LfoBank& getLfos() const noexcept { return lfos; }

    static constexpr double ratesHz[numCombinations] { 0.1813, 0.0917, 0.0209, 0.0147 };
    static constexpr double initialPhases[numCombinations] { 0.07, 0.41, 0.19, 0.61 };

private:
    friend class quenor::dsp::DriftKernels;
    friend struct quenor::dsp::DriftSteps;

    // Lanes 0-3 the 360 Hz (Q 0.9) band of each combination, lanes 4-7 the 3.1 kHz (Q 0.48) band.
    BiquadLanes filters;
    LfoBank lfos;
};

} // namespace quenor::dsp::drift
