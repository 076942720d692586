/*
 * Declares the parameter, transport and flow-state records and the ReverbEngine class that holds
 * copies of them. A caller hands in parameters and transport, calls prepare with the sample rate,
 * then passes left and right buffers to process; getFlowState and getCurrentStrength give
 * read-only views of state kept between calls.
 */
#pragma once

#include <cstdint>

// Placeholder interface; the engine proper replaces this file.

struct PitchClassProfile
{
    float weights[12] {};
    float strength = 0.0f;
};

struct EngineParameters
{
    int32_t character = 0;
    float mix = 0.35f;
    float decay = 5.0f;
    float sizeFactor = 1.0f;
    float preDelay = 20.0f;
    float lowCut = 80.0f;
    float highDamping = 9000.0f;
    float evolution = 0.35f;
    float width = 1.0f;
    float focus = 0.0f;
    float harmony = 0.0f;
    PitchClassProfile manualProfile {};
    // When set, the signal path retunes Harmony from each completed estimate of the input's pitch
    // classes.
    bool autoHarmony = false;
    bool freeze = false;
    bool monoSafe = false;
};

struct TransportInfo
{
    double ppq = 0.0;
    double bpm = 120.0;
    bool isPlaying = false;
    bool hasBpm = false;
};

struct FlowState
{
    // One entry per delay line; the signal path reads them four at a time.
    float delayModulation[8] {};
    float dampingModulation[8] {};
    float decoderRotation[8] {};
    float flowX = 0.0f;
    float flowY = 0.0f;
};

class ReverbEngine
{
public:
    ReverbEngine();
    ~ReverbEngine();

    void setSeed(uint64_t seed);
    void setParameters(const EngineParameters& p);
    void prepare(double sampleRate);
    void reset();
    void setTransport(const TransportInfo& t);
    void process(float* left, float* right, int numSamples);

    const FlowState& getFlowState() const noexcept { return flow; }
    float getCurrentStrength() const noexcept { return currentStrength; }

private:
    EngineParameters params;
    TransportInfo transport;
    FlowState flow;
    float currentStrength = 0.0f;
    bool prepared = false;
};
