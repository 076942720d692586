#pragma once

#include "dsp/blocks/AllpassStage.h"
#include "dsp/blocks/DelayLine.h"
#include "dsp/blocks/LinearSmoother.h"
#include "dsp/blocks/OnePole.h"
#include "dsp/characters/BloomStage.h"
#include "dsp/characters/CurrentFlowField.h"
#include "dsp/characters/VeilDisperser.h"
#include "dsp/characters/drift/DriftKernels.h"
#include "dsp/engine/EngineParameters.h"
#include "dsp/engine/FlowState.h"
#include "dsp/engine/PitchClassProfile.h"
#include "dsp/engine/TidalSlot.h"
#include "dsp/engine/TransportInfo.h"
#include "dsp/focus/FocusStage.h"
#include "dsp/harmony/ChromaAnalyser.h"
#include "dsp/harmony/HarmonyResonatorBank.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenor::dsp
{

// The whole reverb: an 8-line feedback delay network (the Default character, reshaped by Bloom,
// Drift, Veil and Current), three tidal networks beside it (Fathom, Undertow, Spume), Harmony,
// Focus, width or the mono-safe Sub Anchor, the dry/wet mix and a sanitised output.
//
// Per block: setParameters, setTransport, process, then the telemetry getters. On activation:
// setParameters, then prepare. Only the constructor and prepare allocate; process, setParameters,
// setTransport, reset and restart never allocate, lock or wait. The output is always finite.
class ReverbEngine
{
public:
    ReverbEngine();
    ~ReverbEngine();

    ReverbEngine (const ReverbEngine&) = delete;
    ReverbEngine& operator= (const ReverbEngine&) = delete;

    // Seeds the Fathom network's random tides, from its next prepare or reset.
    void setSeed (uint64_t seed);

    // Clamps and stores the snapshot; non-finite values keep the previous ones. Once prepared,
    // moves every smoother towards the new targets.
    void setParameters (const EngineParameters& newParameters);

    // Sizes everything for the rate (not finite or not above 1 kHz runs as 48 kHz), snaps every
    // smoother to the stored parameters and clears the audio state. Allocates.
    void prepare (double newSampleRate);

    // Returns the audio state to silence; a pending character or Mono Safe change takes effect at
    // once, the other ramps carry on.
    void reset();

    // Returns to where prepare leaves the engine, without allocating: every smoother and line gain
    // sits on the stored parameters' target and the audio state is silent, so what follows is
    // what a fresh prepare at this rate would give. Does nothing before prepare.
    void restart() noexcept;

    // Used by the next process call only.
    void setTransport (const TransportInfo& newTransport);

    // In place. Does nothing before prepare, with a null channel or with no samples.
    void process (float* left, float* right, int numSamples);

    const FlowState& getFlowState() const noexcept { return currentFlow.getFlowState(); }
    float getCurrentStrength() const noexcept { return currentStrength; }

    // Read-only views of the stored and prepared state.
    const EngineParameters& getParameters() const noexcept { return params; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isPrepared() const noexcept { return prepared; }
    float getLineLength (size_t line) const noexcept { return baseDelay[line]; }
    size_t getLineBufferSize (size_t line) const noexcept { return lines[line].size(); }
    size_t getPreDelayBufferSize (size_t channel) const noexcept { return preDelayLines[channel].size(); }
    size_t getInputDiffuserLength (size_t channel, size_t stage) const noexcept
    {
        return (channel == 0 ? inputDiffuserLeft : inputDiffuserRight)[stage].size();
    }

private:
    static constexpr int numLines = 8;
    static constexpr int numTidalSlots = 3;

    // The value every smoother is heading for under the stored parameters.
    struct SmootherTargets
    {
        float character[numReverbCharacters]; // by ReverbCharacter
        float tidal;
        float mix, size, preDelay, lowCut, damping, evolution, width, monoSafe, harmony, freeze;
        float lineGain[numLines];
    };

    SmootherTargets computeTargets() const noexcept;
    void updateTargets() noexcept;
    void resetCharacterSmoothers (const SmootherTargets& targets) noexcept;
    void resetAllSmoothers (const SmootherTargets& targets) noexcept;
    const PitchClassProfile& harmonyProfile() const noexcept;
    TidalParameters tidalParameters() const noexcept;
    void processInputSide (const float* left, const float* right, size_t count) noexcept;
    // The smoothers' values for one sample and what follows from them alone.
    struct SampleControls
    {
        float wB = 0, wC = 0, wD = 0, wF = 0, wU = 0, wS = 0, wT = 0, wV = 0; // character weights
        float e = 0;                                                          // shaped Evolution
        float strength = 0, bloomAmount = 0, veilAmount = 0, inputGain = 1;
        float size = 1, depth = 0, flowDepth = 0, lowCut = 0, damping = 0, frozen = 0, frozenGain = 0;
        float gains[numLines] {};
        float monoSafe = 0, harmony = 0, width = 1, mix = 0;
    };
    SampleControls nextControls() noexcept;
    bool smoothersIdle() const noexcept;
    // The stages of one block of at most maxInputBlock samples after the input side, each over the
    // whole block where no feedback crosses it. controls holds one entry per sample, or one for the
    // whole block where controlStride is 0.
    void processBlock (float* left, float* right, size_t count, size_t controlStride) noexcept;
    // The delay network over the block: what does not depend on the lines' contents (the LFOs,
    // the flow, the Bloom offsets, the read and write positions, the input injection) a block
    // pass at a time, then the feedback loop sample by sample, then the stereo decode of the raw
    // line outputs; the decoded pairs go to the block.
    void runDelayNetwork (size_t count, size_t controlStride) noexcept;
    void prepareNetworkBlock (size_t count, size_t controlStride) noexcept;
    struct NetworkSampleInput
    {
        const FlowState* flow = nullptr;
        bool flowing = false, bloomActive = false;
        float left = 0, right = 0, open = 1; // what enters the lines, and how much of it
    };
    NetworkSampleInput networkSampleInput (size_t n, const SampleControls& c, bool flowIdle) noexcept;
    // The delay network's per-line kernels (DelayNetwork.cpp), written once over the lane type V
    // and built for each instruction set; prepare picks the ones for the active path.
    template <class V>
    static void networkPositions (ReverbEngine& engine, size_t count, size_t controlStride, bool flowIdle) noexcept;
    template <class V, bool holdStill>
    static void feedbackLoop (ReverbEngine& engine, size_t count, size_t controlStride) noexcept;
    void pickNetworkKernels() noexcept;
    using NetworkPositionsRun = void (*) (ReverbEngine&, size_t, size_t, bool) noexcept;
    using FeedbackLoopRun = void (*) (ReverbEngine&, size_t, size_t) noexcept;
    NetworkPositionsRun networkPositionsRun = nullptr;
    FeedbackLoopRun feedbackLoopRun[2] {}; // controls moving, holding still
    void runTidalSlots (const float* left, const float* right, size_t count, size_t controlStride) noexcept;
    void runHarmony (size_t count, size_t controlStride) noexcept;
    void runWidth (size_t count, size_t controlStride) noexcept;
    // A slot's Sub Anchor starts from silence each time the slot comes back.
    void updateTidalAnchors (const float (&slotWeights)[numTidalSlots]) noexcept;

    // The stages ahead of the delay network take nothing back from it, so they run a block at a
    // time ahead of the per-sample loop; their outputs wait here. Longer blocks spread each stage's
    // per-block set-up thinner (256 measured faster than 64 and 128); all the block arrays together
    // stay well inside the level-2 cache.
    static constexpr size_t maxInputBlock = 256;
    static_assert (maxInputBlock % 4 == 0, "Drift's steering works out four steps at a time");
    static_assert (maxInputBlock <= DriftKernels::maxIdleBlock, "a block of Drift's idle steps at once");
    static_assert (maxInputBlock <= BloomStage::maxModulationBlock, "a block of Bloom's line offsets at once");
    struct InputBlock
    {
        float inLeft[maxInputBlock] {}, inRight[maxInputBlock] {};       // the +-4 dry input
        float left[maxInputBlock] {}, right[maxInputBlock] {};           // pre-delayed and diffused
        float bloomLeft[maxInputBlock] {}, bloomRight[maxInputBlock] {}; // Bloom's input stage
        float veilLeft[maxInputBlock] {}, veilRight[maxInputBlock] {};   // Veil's input stage
    };
    InputBlock inputBlock;

    // The later stages' inputs and outputs for the block, and the controls of each sample.
    struct SignalBlock
    {
        float decodedLeft[maxInputBlock] {}, decodedRight[maxInputBlock] {};          // the delay network
        float tidalLeft[3][maxInputBlock] {}, tidalRight[3][maxInputBlock] {};          // each slot, levelled (0 while idle)
        float mainLeft[maxInputBlock] {}, mainRight[maxInputBlock] {};                // after the tidal blend
        float harmonyAmount[maxInputBlock] {};
        float harmonisedLeft[maxInputBlock] {}, harmonisedRight[maxInputBlock] {};
        float wetLeft[maxInputBlock] {}, wetRight[maxInputBlock] {};                  // after width and Sub Anchor, then Focus
    };
    SignalBlock signalBlock;

    // The delay network's per-sample values, eight lines a sample (sample n at [8 n, 8 n + 8)).
    struct NetworkBlock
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
    NetworkBlock networkBlock;
    SampleControls blockControls[maxInputBlock] {};

    EngineParameters params;
    double sampleRate = 48000.0;
    bool prepared = false;

    std::array<DelayLine, numLines> lines;
    float baseDelay[numLines] {};
    float longestLineDelay[numLines] {}; // each line's size - 2, its longest read delay
    int32_t lineSize[numLines] {};
    // The lines' rings are stepped here rather than through DelayLine: each one's next write index,
    // in [0, size).
    float* lineRing[numLines] {};
    int32_t lineWrite[numLines] {};
    float lowCutState[numLines] {};
    float dampingState[numLines] {};
    float dcState[numLines] {};
    float lfoPhase[numLines] {};
    float lfoIncrement[numLines] {};
    LinearSmoother lineGain[numLines];

    std::array<DelayLine, 2> preDelayLines;
    std::array<AllpassStage, 4> inputDiffuserLeft;
    std::array<AllpassStage, 4> inputDiffuserRight;

    BloomStage bloom;
    CurrentFlowField currentFlow;
    DriftKernels drift;
    std::array<TidalSlot, numTidalSlots> tidalSlots; // Fathom, Undertow, Spume
    ChromaAnalyser chroma;
    HarmonyResonatorBank harmonyBank;
    FocusStage focusStage;
    OnePole subAnchorFilter;
    VeilDisperser veil;

    // Each character's weight, by ReverbCharacter (Default's runs too, for one set of ramps, but
    // the mix takes Default's share as what the others leave), and the three tidal characters'
    // together.
    LinearSmoother characterWeight[numReverbCharacters];
    LinearSmoother tidalWeight;
    LinearSmoother mixAmount, sizeScale, preDelaySamples, lowCutCoef, dampingCoef, evolutionAmount,
        widthAmount, monoSafeAmount, harmonyAmount, freezeAmount;

    float dcCoefficient = 0.0f;
    float currentStrength = 0.0f;
    bool tidalActive[numTidalSlots] {};       // the slot's network and leveller ran last sample
    bool tidalAnchorActive[numTidalSlots] {}; // the same, for the slot's Sub Anchor (a later stage)
    TransportInfo transport;
};

} // namespace quenor::dsp
