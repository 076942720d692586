#pragma once

#include "dsp/blocks/DelayLine.h"
#include "dsp/blocks/LinearSmoother.h"
#include "dsp/engine/EngineBlock.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenor::dsp
{

class BloomStage;
class CurrentFlowField;
class DriftKernels;
struct FlowState;

// The Default character: eight delay lines, each read at a sine-modulated delay, their outputs
// through a DC blocker, a low cut and a damping low-pass and their line gains, mixed by an 8-point
// Hadamard matrix and written back with the stereo input; the line outputs decoded to a stereo
// pair. Bloom, Drift and Current reshape it through the stages the engine hands it each block,
// Veil through the input.
//
// Only prepare allocates; process, reset and the line-gain calls never allocate, lock or wait.
// Every ring value stays finite and within +-4, every filter state within +-8. Per sample it makes
// eight sinf calls and reads two taps a line, whatever the characters' weights.
class DelayNetwork
{
public:
    static constexpr int numLines = numNetworkLines;

    DelayNetwork() = default;
    // The ring pointers point into the network's own lines.
    DelayNetwork (const DelayNetwork&) = delete;
    DelayNetwork& operator= (const DelayNetwork&) = delete;

    // Sizes the lines for the rate (above 1 kHz and finite, as the engine gives it) and picks the
    // kernels for the active instruction set. Allocates. The audio state is left to reset.
    void prepare (double sampleRate);

    // Empty lines, filters at rest, the LFOs at their start phases. The line gains carry on.
    void reset() noexcept;

    // Each line's feedback gain (feedbackGainForDecay) for an RT60 of decaySeconds, the line read at
    // sizeFactor times its length.
    void lineGainTargets (float sizeFactor, float decaySeconds, float width, float evolution,
                          float (&targets)[numLines]) const noexcept;
    // Ramps the line gains towards targets over 0.25 s.
    void setLineGainTargets (const float (&targets)[numLines]) noexcept;
    // Snaps the line gains to targets.
    void resetLineGains (const float (&targets)[numLines]) noexcept;
    // Every line gain's next value, once a sample.
    void nextLineGains (float (&gains)[numLines]) noexcept
    {
        for (int i = 0; i < numLines; ++i)
            gains[i] = lineGain[i].next();
    }
    bool lineGainsIdle() const noexcept
    {
        bool idle = true;
        for (const auto& s : lineGain)
            idle = idle && s.countdown <= 0;
        return idle;
    }

    // The character stages the network reads and steps; the engine owns them.
    struct Stages
    {
        BloomStage& bloom;             // the lines' Bloom offsets, stepped every sample
        CurrentFlowField& currentFlow; // the flow, stepped every sample
        DriftKernels& drift;           // takes the feedback every sample, reshaping it while active
    };

    // count samples (1 to maxInputBlock) of input's diffused pair, Bloom and Veil stage outputs;
    // the decoded pair goes to decodedLeft and decodedRight. controls holds one entry per sample,
    // or one for the whole block where controlStride is 0. What does not depend on the lines'
    // contents (the LFOs, the flow, the Bloom offsets, the read and write positions, the input
    // injection) runs a block pass at a time, then the feedback loop sample by sample, then the
    // decode of the raw line outputs.
    void process (const InputBlock& input, const SampleControls* controls, size_t controlStride, size_t count, Stages stages,
                  float* decodedLeft, float* decodedRight) noexcept;

    float getLineLength (size_t line) const noexcept { return baseDelay[line]; }
    size_t getLineBufferSize (size_t line) const noexcept { return lines[line].size(); }

private:
    void prepareBlock (const InputBlock& input, const SampleControls* controls, size_t stride, size_t count, Stages stages) noexcept;
    void decode (const SampleControls* controls, size_t stride, size_t count, float* decodedLeft, float* decodedRight) noexcept;

    // One sample's part of the block pass that is not per line.
    struct SampleInput
    {
        const FlowState* flow = nullptr;
        bool flowing = false, bloomActive = false;
        float left = 0, right = 0, open = 1; // what enters the lines, and how much of it
    };
    SampleInput sampleInput (const InputBlock& input, size_t n, const SampleControls& c, CurrentFlowField& currentFlow,
                             bool flowIdle) noexcept;

    // The per-line kernels, written once over the lane type V and built for each instruction set;
    // prepare picks the ones for the active path.
    template <class V>
    static void linePositions (DelayNetwork& network, const InputBlock& input, const SampleControls* controls, size_t stride,
                               size_t count, CurrentFlowField& currentFlow, bool flowIdle) noexcept;
    template <class V, bool holdStill>
    static void feedbackLoop (DelayNetwork& network, const SampleControls* controls, size_t stride, size_t count,
                              DriftKernels& drift) noexcept;
    void pickKernels() noexcept;
    using LinePositionsRun = void (*) (DelayNetwork&, const InputBlock&, const SampleControls*, size_t, size_t, CurrentFlowField&,
                                       bool) noexcept;
    using FeedbackLoopRun = void (*) (DelayNetwork&, const SampleControls*, size_t, size_t, DriftKernels&) noexcept;
    LinePositionsRun linePositionsRun = nullptr;
    FeedbackLoopRun feedbackLoopRun[2] {}; // controls moving, holding still

    // The block's per-sample values, eight lines a sample (sample n at [8 n, 8 n + 8)).
    struct Scratch
    {
        float sines[maxInputBlock * numLines] {};             // the LFO turns, then their sines
        int32_t readIndex[maxInputBlock * numLines] {};       // each line's interpolation taps
        int32_t readNext[maxInputBlock * numLines] {};
        float readFraction[maxInputBlock * numLines] {};
        int32_t writeIndex[maxInputBlock * numLines] {};
        float injected[maxInputBlock * numLines] {};          // the input's share of each line
        float dampingModulation[maxInputBlock * numLines] {}; // the flow's, where it is active
        float decoderRotation[maxInputBlock * numLines] {};
        float raw[maxInputBlock * numLines] {};               // the line outputs, for the decode
        float bloomOffsets[maxInputBlock * numLines] {};      // Bloom's, where it is active
        float driftSines[maxInputBlock * numLines] {};        // Drift's LFO sines and steering, while it
        float driftSteering[maxInputBlock * numLines] {};     // is active
        float feedback[maxInputBlock * numLines] {};          // Drift's input while it is idle
    };
    Scratch scratch;

    double sampleRate = 48000.0;
    std::array<DelayLine, numLines> lines;
    float baseDelay[numLines] {};        // each line's prime length in samples
    float longestLineDelay[numLines] {}; // each line's size - 2, its longest read delay
    int32_t lineSize[numLines] {};
    // The lines' rings are stepped here rather than through DelayLine: each one's next write index,
    // in [0, size).
    float* lineRing[numLines] {};
    int32_t lineWrite[numLines] {};
    float lowCutState[numLines] {};
    float dampingState[numLines] {};
    float dcState[numLines] {};
    float lfoPhase[numLines] {};     // in cycles, [0, 1)
    float lfoIncrement[numLines] {}; // cycles per sample
    float dcCoefficient = 0.0f;      // the DC blockers' pole
    LinearSmoother lineGain[numLines];
};

} // namespace quenor::dsp
