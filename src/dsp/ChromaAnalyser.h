#pragma once

#include "dsp/PitchClassProfile.h"

// Estimates which pitch classes sound in the input, for the Harmony resonators.
// Not implemented yet: it never finishes an estimate and its profile stays empty.
class ChromaAnalyser
{
public:
    void prepare (double /*sampleRate*/) {}
    void reset() noexcept {}

    // One input pair; true when this call completed a new estimate.
    bool push (float /*left*/, float /*right*/) noexcept { return false; }

    const PitchClassProfile& getProfile() const noexcept { return profile; }

private:
    PitchClassProfile profile;
};
