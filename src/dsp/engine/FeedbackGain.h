#pragma once

#include <cstdint>

namespace quenor::dsp
{

// The feedback gain of one delay line for a decay time (RT60): a signal that passes the line once
// every loopSeconds falls by 60 dB in decay seconds. At full width and evolution the odd lines
// decay up to 1.14 times more slowly than the even ones. The result lies in [0, 0.999].
float feedbackGainForDecay (float loopSeconds, float decay, uint64_t line, float width, float evolution) noexcept;

} // namespace quenor::dsp
