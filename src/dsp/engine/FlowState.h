#pragma once

namespace quenor::dsp
{

// The Current character's motion for one sample: per-line delay and damping modulation and
// decoder rotation (each -1..1), and the flow vector (each -1..1). All zero while Current is
// faded out.
struct FlowState
{
    float delayModulation[8] {};
    float dampingModulation[8] {};
    float decoderRotation[8] {};
    float flowX = 0.0f;
    float flowY = 0.0f;
};

} // namespace quenor::dsp
