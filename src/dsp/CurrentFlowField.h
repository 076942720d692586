#pragma once

#include "dsp/FlowState.h"

// The Current character's coherent flow field. Not implemented yet: its flow stays at zero.
class CurrentFlowField
{
public:
    void prepare (double /*sampleRate*/) {}
    void reset() noexcept {}

    // One sample of flow; the reference stays valid and in place for the life of the object.
    const FlowState& tick (bool /*active*/) noexcept { return flow; }

    const FlowState& getFlowState() const noexcept { return flow; }

private:
    FlowState flow;
};
