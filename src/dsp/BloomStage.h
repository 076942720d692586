#pragma once

#include "dsp/StereoPair.h"

#include <cstddef>

// The Bloom character's input stage (rising taps, double diffusion) and its per-line delay
// modulation. Not implemented yet: its output is silence and it moves no line.
class BloomStage
{
public:
    void prepare (double /*sampleRate*/) {}
    void reset() noexcept {}

    StereoPair tick (float /*left*/, float /*right*/) noexcept { return {}; }

    // Delay offset in samples for one feedback line; advances that line's LFO.
    float lineModulation (size_t /*line*/, float /*evolution*/, bool /*active*/) noexcept { return 0.0f; }
};
