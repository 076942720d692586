#pragma once

#include "dsp/PitchClassProfile.h"
#include "dsp/StereoPair.h"

// Resonators tuned to the pitch classes of the input, mixed into the reverb by the Harmony amount.
// Not implemented yet: it adds nothing.
class HarmonyResonatorBank
{
public:
    void prepare (double /*sampleRate*/, const PitchClassProfile& /*profile*/, float /*strength*/) {}
    void retune (const PitchClassProfile& /*profile*/, float /*strength*/) noexcept {}
    void reset() noexcept {}

    // amount is the smoothed Harmony level, freeze 1 while Freeze is on, else 0.
    StereoPair tick (float left, float right, float /*amount*/, float /*freeze*/) noexcept { return { left, right }; }
};
