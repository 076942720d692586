#pragma once

#include "dsp/blocks/RateConverter.h"
#include "dsp/blocks/StereoPair.h"
#include "dsp/engine/TransportInfo.h"
#include "dsp/tidal/SpumeDiffuser.h"
#include "dsp/tidal/TidalModel.h"
#include "dsp/tidal/TidalPreDelay.h"
#include "dsp/tidal/UndertowVoices.h"

#include <cstddef>
#include <cstdint>

namespace quenor::dsp
{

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

// One running tidal character: a stereo pre-delay at the host rate, then a converter pair around
// a front end and the tidal model at a fixed 44100 Hz (bypassed at a host rate of 44100 Hz).
// Variant 0 (Fathom) feeds the model directly, 1 (Undertow) adds the reversed voices to the
// model's input, 2 (Spume) runs the input through the 28 all-pass diffuser first.
//
// Only prepare allocates. While idle, the first call clears the signal memory and every later one
// advances only the clocks (model phases and tides, the front end's clock, the converters'
// positions), so a character that fades in resumes from silence where continuous running would
// have put it. Inputs are limited to +-64; the output is finite.
class TidalNetwork
{
public:
    static constexpr uint64_t defaultSeed = 0x45626245ull;

    void setSeed (uint64_t newSeed) noexcept { seed = newSeed; }
    void setVariant (int32_t newVariant) noexcept { variant = newVariant; }
    void setTransport (const TransportInfo& transport) noexcept;
    void setParameters (const TidalParameters& p) noexcept;

    // longestPreDelaySeconds: the longest pre-delay the owner will ever ask for (at most 2 s); the
    // pre-delay's memory is sized for it.
    void prepare (double hostRate, float longestPreDelaySeconds = 2.0f);
    void reset() noexcept;

    StereoPair process (float left, float right) noexcept;
    void idle() noexcept;

    // count calls of process (the outputs may be the inputs) or of idle, with their bits. Only
    // the order of work differs: a run of host samples is pre-delayed and pushed first, its
    // internal samples then pulled from the input converter together, run through the model, and
    // the host samples pulled from the output converter together.
    void processBlock (const float* left, const float* right, float* outLeft, float* outRight, size_t count) noexcept;
    void idleBlock (size_t count) noexcept;

    // For tests.
    const RateConversionPlan& getPlan() const noexcept { return plan; }
    int32_t getHostRate() const noexcept { return hostRate; }
    const TidalParameters& getParameters() const noexcept { return parameters; }
    const TidalPreDelay& getPreDelay() const noexcept { return preDelayLine; }
    const RateConverter& getInputConverter() const noexcept { return inputConverter; }
    const RateConverter& getOutputConverter() const noexcept { return outputConverter; }
    const TidalModel& getModel() const noexcept { return model; }
    uint64_t getInternalTicks() const noexcept { return internalTicks; }
    const UndertowVoices& getUndertowVoices() const noexcept { return undertow; }
    const SpumeDiffuser& getSpume() const noexcept { return spume; }

private:
    // The most host and internal samples one run of processBlock takes at once; the converters'
    // histories hold that many samples more than one-at-a-time processing needs.
    static constexpr size_t runHostSamples = 256;
    static constexpr size_t runInternalSamples = 320;

    size_t processRun (const float* left, const float* right, float* outLeft, float* outRight, size_t count) noexcept;
    void applyParameters() noexcept;
    void clearState() noexcept;
    void internalTick (double& left, double& right) noexcept;
    void spumeTicks (size_t ticks) noexcept;
    void idleTick() noexcept;
    void idleStep() noexcept;
    void idleSamples (uint64_t count) noexcept;
    bool bypassed() const noexcept { return plan.internalFactor == plan.hostFactor; }

    TidalParameters parameters;
    uint64_t seed = defaultSeed;
    int32_t variant = 0;
    bool isUndertow = false;
    bool isSpume = false;
    bool prepared = false;
    bool freshReset = true;
    int32_t hostRate = 48000;
    RateConversionPlan plan;
    TidalPreDelay preDelayLine;
    RateConverter inputConverter;
    RateConverter outputConverter;
    TidalModel model;
    UndertowVoices undertow;
    SpumeDiffuser spume;
    uint64_t internalTicks = 0; // internal samples run (processed or idled) since prepare

    // processRun's working memory.
    struct RunBuffers
    {
        uint32_t internalThrough[runHostSamples] {};    // internal samples run through each host sample
        int64_t outputWrittenAt[runHostSamples] {};     // the output converter's samples at each host pull
        double outLeft[runHostSamples] {}, outRight[runHostSamples] {};
        int64_t inputWrittenAt[runInternalSamples] {};  // the input converter's samples at each internal pull
        double inLeft[runInternalSamples] {}, inRight[runInternalSamples] {};
    };
    RunBuffers runBuffers;
};

} // namespace quenor::dsp
