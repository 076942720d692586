#pragma once

#include "dsp/blocks/AllpassStage.h"
#include "dsp/blocks/StereoPair.h"
#include "dsp/simd/Path.h"

#include <array>
#include <cstddef>

namespace quenor::dsp
{

// The Veil character's input stage: per channel six Schroeder all-passes in series,
// H(z) = prod (-g_k + z^-N_k) / (1 - g_k z^-N_k), with short prime lengths (1.6-12.7 ms) and
// falling gains (0.65-0.49). Unit gain at every frequency, so it smears transients without
// colouring the long-term spectrum.
//
// Every intermediate is flushed (non-finite or below 1e-20 to 0) and kept within +-4, so the
// output is finite and within +-4. The engine ticks it every sample whatever the character, so
// the chains are full when Veil fades in. Per sample: twelve all-pass steps. Never allocates
// outside prepare. Unprepared, it passes its (sanitised) input through.
class VeilDisperser
{
public:
    static constexpr size_t numStages = 6;

    // Allocates. A rate that is not finite or not above 1 kHz runs as 48 kHz.
    void prepare (double sampleRate);

    // Silences the chains; lengths and gains stay.
    void reset() noexcept;

    StereoPair tick (float left, float right) noexcept;

    // count ticks at once: out[n] is what tick (left[n], right[n]) would give, in turn. The outputs
    // must not overlap the inputs.
    void tickBlock (const float* left, const float* right, float* outLeft, float* outRight, size_t count) noexcept;

    // For inspection: a stage's ring length (0 when unprepared or out of range).
    size_t stageLength (bool right, size_t stage) const noexcept;

private:
    StereoPair tickUnprepared (float left, float right) noexcept;

    std::array<AllpassStage, numStages> stagesLeft {};
    std::array<AllpassStage, numStages> stagesRight {};
    simd::Path path = simd::Path::baseline; // the block form's lanes, read in prepare
    bool prepared = false;
};

} // namespace quenor::dsp
