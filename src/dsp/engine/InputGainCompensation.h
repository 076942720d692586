#pragma once

namespace quenor::dsp
{

// Gain on the delay network's input that keeps its level while the Bloom (bloomAmount) and Veil
// (veilAmount) input stages are blended in; exactly 1 with neither, always within 0.75..1.25.
float inputGainCompensation (float bloomAmount, float veilAmount) noexcept;

} // namespace quenor::dsp
