#pragma once

#include "dsp/StereoPair.h"

// Lowers the reverb where it would mask the dry signal. Not implemented yet: the wet pair passes
// unchanged.
class FocusStage
{
public:
    void prepare (double /*sampleRate*/, float /*focus*/) {}
    void setFocus (float /*focus*/) noexcept {}
    void reset() noexcept {}

    StereoPair tick (float /*dryLeft*/, float /*dryRight*/, float wetLeft, float wetRight) noexcept
    {
        return { wetLeft, wetRight };
    }
};
