#pragma once

#include "dsp/StereoPair.h"

// Gain reduction on a tidal character's output, driven by the dry input's peaks.
// Not implemented yet: the signal passes unchanged.
class OutputLeveller
{
public:
    void prepare (double /*sampleRate*/) {}
    void clear() noexcept {}

    StereoPair process (float /*detectLeft*/, float /*detectRight*/, StereoPair signal) noexcept { return signal; }
};
