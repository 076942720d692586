#pragma once

#include "dsp/StereoPair.h"
#include "dsp/TransportInfo.h"

#include <cstdint>

// What the tidal characters take from the engine's parameters.
struct TidalParameters
{
    float decay = 4.0f;           // seconds
    float sizeFactor = 1.0f;
    float preDelaySeconds = 0.0f;
    float evolution = 0.0f;
    float lowCut = 20.0f;         // Hz
    float highDamping = 20000.0f; // Hz
    bool freeze = false;
};

// The modelled 16-line network behind the Fathom, Undertow and Spume characters.
// Not implemented yet: its output is silence.
class TidalNetwork
{
public:
    void setSeed (uint64_t /*seed*/) noexcept {}
    void setVariant (int32_t /*variant*/) noexcept {}
    void setTransport (const TransportInfo& /*transport*/) noexcept {}
    void setParameters (const TidalParameters& /*parameters*/) noexcept {}

    void prepare (double /*hostRate*/) {}
    void reset() noexcept {}

    StereoPair process (float /*left*/, float /*right*/) noexcept { return {}; }
    void idle() noexcept {}
};
