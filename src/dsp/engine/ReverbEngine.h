#pragma once

#include "dsp/blocks/AllpassStage.h"
#include "dsp/blocks/DelayLine.h"
#include "dsp/blocks/LinearSmoother.h"
#include "dsp/blocks/OnePole.h"
#include "dsp/characters/BloomStage.h"
#include "dsp/characters/CurrentFlowField.h"
#include "dsp/characters/VeilDisperser.h"
#include "dsp/characters/drift/DriftKernels.h"
#include "dsp/engine/DelayNetwork.h"
#include "dsp/engine/EngineBlock.h"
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
    float getLineLength (size_t line) const noexcept { return network.getLineLength (line); }
    size_t getLineBufferSize (size_t line) const noexcept { return network.getLineBufferSize (line); }
    size_t getPreDelayBufferSize (size_t channel) const noexcept { return preDelayLines[channel].size(); }
    size_t getInputDiffuserLength (size_t channel, size_t stage) const noexcept
    {
        return (channel == 0 ? inputDiffuserLeft : inputDiffuserRight)[stage].size();
    }

private:
    static constexpr int numTidalSlots = 3;

    // The value every smoother is heading for under the stored parameters.
    struct SmootherTargets
    {
        float character[numReverbCharacters]; // by ReverbCharacter
        float tidal;
        float mix, size, preDelay, lowCut, damping, evolution, width, monoSafe, harmony, freeze;
        float lineGain[DelayNetwork::numLines];
    };

    SmootherTargets computeTargets() const noexcept;
    void updateTargets() noexcept;
    void resetCharacterSmoothers (const SmootherTargets& targets) noexcept;
    void resetAllSmoothers (const SmootherTargets& targets) noexcept;
    const PitchClassProfile& harmonyProfile() const noexcept;
    TidalParameters tidalParameters() const noexcept;
    void processInputSide (const float* left, const float* right, size_t count) noexcept;
    // The smoothers' values for one sample and what follows from them alone.
    SampleControls nextControls() noexcept;
    bool smoothersIdle() const noexcept;
    // The stages of one block of at most maxInputBlock samples after the input side, each over the
    // whole block where no feedback crosses it. controls holds one entry per sample, or one for the
    // whole block where controlStride is 0.
    void processBlock (float* left, float* right, size_t count, size_t controlStride) noexcept;
    void runTidalSlots (const float* left, const float* right, size_t count, size_t controlStride) noexcept;
    void runHarmony (size_t count, size_t controlStride) noexcept;
    void runWidth (size_t count, size_t controlStride) noexcept;
    // A slot's Sub Anchor starts from silence each time the slot comes back.
    void updateTidalAnchors (const float (&slotWeights)[numTidalSlots]) noexcept;

    // The input side's outputs for the block, for the delay network and the later stages.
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
    SampleControls blockControls[maxInputBlock] {};

    EngineParameters params;
    double sampleRate = 48000.0;
    bool prepared = false;

    DelayNetwork network;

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

    float currentStrength = 0.0f;
    bool tidalActive[numTidalSlots] {};       // the slot's network and leveller ran last sample
    bool tidalAnchorActive[numTidalSlots] {}; // the same, for the slot's Sub Anchor (a later stage)
    TransportInfo transport;
};

} // namespace quenor::dsp
