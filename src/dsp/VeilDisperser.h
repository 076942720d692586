#pragma once

#include "dsp/StereoPair.h"

// The Veil character's all-pass transient disperser. Not implemented yet: its output is silence.
class VeilDisperser
{
public:
    void prepare (double /*sampleRate*/) {}
    void reset() noexcept {}

    StereoPair tick (float /*left*/, float /*right*/) noexcept { return {}; }
};
