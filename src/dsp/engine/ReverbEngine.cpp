/*
 * Holds ReverbEngine's setup and control side. setParameters clamps a snapshot into params; once
 * prepared, updateTargets turns params through computeTargets into targets for every
 * LinearSmoother, the line gains, the harmony bank, the Focus stage and the three tidal networks.
 * prepare sizes every buffer for the rate, snaps the smoothers to the stored parameters through
 * resetAllSmoothers, sets prepared, then calls reset to silence the audio state. restart repeats
 * that snap and silence without allocating. Because prepare reads the stored params, a snapshot
 * given before prepare is what the engine starts on.
 */
#include "dsp/engine/ReverbEngine.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/blocks/ZeroFill.h"
#include "dsp/engine/DelayLengths.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace quenor::dsp
{

namespace
{
// prepare turns each entry into a prime length in samples through primeLengthForMilliseconds, one
// allpass stage per entry and channel.
constexpr double leftDiffuserMs[4] { 1.31, 2.11, 3.17, 4.37 };
constexpr double rightDiffuserMs[4] { 1.47, 2.29, 3.47, 4.79 };
// prepare sets this coefficient on all eight input diffuser stages.
constexpr float inputDiffuserGain = 0.55f;

// The longest pre-delay, in milliseconds. The tidal networks size their own pre-delays for it, with
// a millisecond to spare so rounding never shortens the longest delay.
constexpr float maxPreDelayMs = 250.0f;

// Ramp lengths in seconds.
constexpr double characterRampSeconds = 0.2;
constexpr double mixRampSeconds = 0.02;
constexpr double sizeRampSeconds = 0.25;
constexpr double preDelayRampSeconds = 0.1;
constexpr double filterRampSeconds = 0.05;
constexpr double evolutionRampSeconds = 0.15;
constexpr double widthRampSeconds = 0.05;
// Of these ramps, only the character and Mono Safe ones are reset in resetCharacterSmoothers,
// which reset also calls, so only those snap on a plain reset.
constexpr double monoSafeRampSeconds = 0.03;
constexpr double harmonyRampSeconds = 0.15;
constexpr double freezeRampSeconds = 0.05;

// Pole of a one-pole low-pass at cornerHz, the corner kept below 0.45 of the rate.
float onePoleCoefficient (float cornerHz, double sampleRate) noexcept
{
    // At 48 kHz the corner is held within 1 to 21600 Hz, so a damping of 20000 Hz passes through;
    // a 1000 Hz corner gives exp(-2π·1000/48000) ≈ 0.877.
    const float c = clampRange (cornerHz, 1.0f, static_cast<float> (0.45 * sampleRate));
    return std::exp (-6.2831855f * c / static_cast<float> (sampleRate));
}

// 1 for the selected character, 0 for the rest, so the character smoothers ramp one weight up and
// the previous one down.
float characterTarget (int32_t character, ReverbCharacter which) noexcept
{
    return character == static_cast<int32_t> (which) ? 1.0f : 0.0f;
}
} // namespace

ReverbEngine::ReverbEngine()
{
    // Each tidal network is allocated here, so prepare, reset and process only reach it through
    // the pointer.
    for (auto& slot : tidalSlots)
        slot.network = std::make_unique<TidalNetwork>();
}

ReverbEngine::~ReverbEngine() = default;

void ReverbEngine::setSeed (uint64_t seed)
{
    // Only slot 0, the Fathom network, receives the seed.
    tidalSlots[0].network->setSeed (seed);
}

void ReverbEngine::setParameters (const EngineParameters& p)
{
    // Any value outside 1..7 falls back to character 0; for example 9 gives 0.
    params.character = (p.character >= 1 && p.character <= 7) ? p.character : 0;
    // Each value goes through clampOr with its own previous value as the last argument.
    params.mix = clampOr (p.mix, 0.0f, 1.0f, params.mix);
    params.decay = clampOr (p.decay, 0.2f, 30.0f, params.decay);
    params.sizeFactor = clampOr (p.sizeFactor, 0.15f, 2.0f, params.sizeFactor);
    params.preDelay = clampOr (p.preDelay, 0.0f, maxPreDelayMs, params.preDelay);
    params.lowCut = clampOr (p.lowCut, 20.0f, 1000.0f, params.lowCut);
    params.highDamping = clampOr (p.highDamping, 1000.0f, 20000.0f, params.highDamping);
    params.evolution = clampOr (p.evolution, 0.0f, 1.0f, params.evolution);
    params.width = clampOr (p.width, 0.0f, 2.0f, params.width);
    params.focus = clampOr (p.focus, 0.0f, 1.0f, params.focus);
    params.harmony = clampOr (p.harmony, 0.0f, 1.0f, params.harmony);
    for (int i = 0; i < 12; ++i)
        params.manualProfile.weights[i] = clampOr (p.manualProfile.weights[i], 0.0f, 1.0f, params.manualProfile.weights[i]);
    params.manualProfile.strength = clampOr (p.manualProfile.strength, 0.0f, 1.0f, params.manualProfile.strength);

    // Compared before params is overwritten; once prepared, a switch between auto and manual
    // harmony clears the analyser.
    const bool autoHarmonyChanged = p.autoHarmony != params.autoHarmony;
    params.autoHarmony = p.autoHarmony;
    params.freeze = p.freeze;
    params.monoSafe = p.monoSafe;

    // Before prepare only params change; prepare later builds every target from them.
    if (! prepared)
        return;

    if (autoHarmonyChanged)
        chroma.reset();
    updateTargets();
}

ReverbEngine::SmootherTargets ReverbEngine::computeTargets() const noexcept
{
    SmootherTargets t {};
    const int32_t c = params.character;
    for (int k = 0; k < numReverbCharacters; ++k)
        t.character[k] = characterTarget (c, static_cast<ReverbCharacter> (k));
    const auto of = [&t] (ReverbCharacter k) { return t.character[static_cast<int> (k)]; };
    // 1 when any tidal character is selected; for example Undertow gives tidal 1 and Undertow's
    // own weight 1.
    t.tidal = (of (ReverbCharacter::Fathom) + of (ReverbCharacter::Undertow) + of (ReverbCharacter::Spume)) > 0.0f ? 1.0f : 0.0f;

    t.mix = params.mix;
    t.size = params.sizeFactor;
    // Milliseconds to samples: 100 ms at 48 kHz gives 4800.
    t.preDelay = params.preDelay * 0.001f * static_cast<float> (sampleRate);
    t.lowCut = onePoleCoefficient (params.lowCut, sampleRate);
    t.damping = onePoleCoefficient (params.highDamping, sampleRate);
    t.evolution = params.evolution;
    t.width = params.width;
    t.monoSafe = params.monoSafe ? 1.0f : 0.0f;
    t.harmony = params.harmony;
    t.freeze = params.freeze ? 1.0f : 0.0f;

    // The size parameter itself, not the smoothed size: the gains settle where the size is going.
    network.lineGainTargets (params.sizeFactor, params.decay, params.width, params.evolution, t.lineGain);
    return t;
}

const PitchClassProfile& ReverbEngine::harmonyProfile() const noexcept
{
    // The auto profile comes from the analyser, otherwise the manual one from the snapshot.
    return params.autoHarmony ? chroma.getProfile() : params.manualProfile;
}

TidalParameters ReverbEngine::tidalParameters() const noexcept
{
    // The pre-delay goes to the tidal networks in seconds: 250 ms becomes 0.25.
    return { params.decay, params.sizeFactor, params.preDelay * 0.001f, params.evolution,
             params.lowCut, params.highDamping, params.freeze };
}

void ReverbEngine::updateTargets() noexcept
{
    const auto t = computeTargets();

    for (int k = 0; k < numReverbCharacters; ++k)
        characterWeight[k].setTarget (t.character[k]);
    tidalWeight.setTarget (t.tidal);

    mixAmount.setTarget (t.mix);
    sizeScale.setTarget (t.size);
    preDelaySamples.setTarget (t.preDelay);
    lowCutCoef.setTarget (t.lowCut);
    dampingCoef.setTarget (t.damping);
    evolutionAmount.setTarget (t.evolution);
    widthAmount.setTarget (t.width);
    monoSafeAmount.setTarget (t.monoSafe);
    harmonyAmount.setTarget (t.harmony);

    // Harmony tuning and Focus change at once here; neither goes through a LinearSmoother.
    const auto& profile = harmonyProfile();
    harmonyBank.retune (profile, profile.strength);
    focusStage.setFocus (params.focus);

    freezeAmount.setTarget (t.freeze);

    const auto tidal = tidalParameters();
    // All three slots share the same parameters; only their variant differs.
    for (auto& slot : tidalSlots)
        slot.network->setParameters (tidal);

    network.setLineGainTargets (t.lineGain);
}

void ReverbEngine::prepare (double newSampleRate)
{
    // The sanitised rate is stored first, since every later prepare call and computeTargets read
    // it.
    sampleRate = sanitiseSampleRate (newSampleRate);
    network.prepare (sampleRate);

    // 250 ms, the longest pre-delay, plus the interpolation.
    const auto preDelaySize = static_cast<size_t> (std::ceil (0.25 * sampleRate)) + 4;
    for (auto& line : preDelayLines)
        line.prepare (preDelaySize);

    for (int i = 0; i < 4; ++i)
    {
        // std::max keeps each diffuser buffer at least one sample long whatever length the rate
        // yields.
        assignZeros (inputDiffuserLeft[i].buffer, static_cast<size_t> (std::max (1, primeLengthForMilliseconds (sampleRate, leftDiffuserMs[i]))));
        assignZeros (inputDiffuserRight[i].buffer, static_cast<size_t> (std::max (1, primeLengthForMilliseconds (sampleRate, rightDiffuserMs[i]))));
        // Each stage starts writing at 0 with the shared gain.
        inputDiffuserLeft[i].writeIndex = inputDiffuserRight[i].writeIndex = 0;
        inputDiffuserLeft[i].coefficient = inputDiffuserRight[i].coefficient = inputDiffuserGain;
    }

    bloom.prepare (sampleRate);
    currentFlow.prepare (sampleRate);
    drift.prepare (sampleRate);

    // Fathom keeps the default variant 0; the variant takes effect at the network's prepare.
    const auto tidal = tidalParameters();
    for (int k = 0; k < numTidalSlots; ++k)
    {
        auto& slot = tidalSlots[static_cast<size_t> (k)];
        // Slot 0 skips setVariant and keeps variant 0.
        if (k > 0)
            slot.network->setVariant (k); // 1 Undertow, 2 Spume
        slot.network->setParameters (tidal);
        // Each tidal network gets 251 ms of pre-delay room, the 250 ms maximum plus the spare
        // millisecond.
        slot.network->prepare (sampleRate, (maxPreDelayMs + 1.0f) * 0.001f);
        slot.leveller.prepare (sampleRate);
        slot.subAnchorFilter.prepare (sampleRate);
    }

    chroma.prepare (sampleRate);
    const auto& profile = harmonyProfile();
    harmonyBank.prepare (sampleRate, profile, profile.strength);

    veil.prepare (sampleRate);
    focusStage.prepare (sampleRate, params.focus);
    subAnchorFilter.prepare (sampleRate);

    // The targets come from the stored parameters at the new rate, so nothing ramps up from a
    // stale or zero target right after activation.
    resetAllSmoothers (computeTargets());

    // prepared is set before reset, and reset reads the smoother targets resetAllSmoothers has
    // just written.
    prepared = true;
    reset();
}

void ReverbEngine::restart() noexcept
{
    // Before prepare there are no sized buffers or valid smoothers to return to.
    if (! prepared)
        return;
    resetAllSmoothers (computeTargets());
    reset();
}

void ReverbEngine::resetAllSmoothers (const SmootherTargets& t) noexcept
{
    resetCharacterSmoothers (t);
    mixAmount.reset (sampleRate, mixRampSeconds, t.mix);
    sizeScale.reset (sampleRate, sizeRampSeconds, t.size);
    preDelaySamples.reset (sampleRate, preDelayRampSeconds, t.preDelay);
    lowCutCoef.reset (sampleRate, filterRampSeconds, t.lowCut);
    dampingCoef.reset (sampleRate, filterRampSeconds, t.damping);
    evolutionAmount.reset (sampleRate, evolutionRampSeconds, t.evolution);
    widthAmount.reset (sampleRate, widthRampSeconds, t.width);
    harmonyAmount.reset (sampleRate, harmonyRampSeconds, t.harmony);
    freezeAmount.reset (sampleRate, freezeRampSeconds, t.freeze);
    network.resetLineGains (t.lineGain);
}

void ReverbEngine::resetCharacterSmoothers (const SmootherTargets& t) noexcept
{
    for (int k = 0; k < numReverbCharacters; ++k)
        characterWeight[k].reset (sampleRate, characterRampSeconds, t.character[k]);
    tidalWeight.reset (sampleRate, characterRampSeconds, t.tidal);
    monoSafeAmount.reset (sampleRate, monoSafeRampSeconds, t.monoSafe);
}

void ReverbEngine::reset()
{
    // A pending character or Mono Safe change lands at once; the smoothers' own targets are what
    // the last snapshot asked for.
    SmootherTargets t {};
    // Each character smoother is snapped onto its own current target, so a half-finished
    // cross-fade ends at once.
    for (int k = 0; k < numReverbCharacters; ++k)
        t.character[k] = characterWeight[k].target;
    t.tidal = tidalWeight.target;
    t.monoSafe = monoSafeAmount.target;
    resetCharacterSmoothers (t);

    // Every delay, diffuser and stage state is cleared; no buffer is resized.
    network.reset();
    for (auto& line : preDelayLines)
        line.clear();
    for (auto& stage : inputDiffuserLeft)
        stage.clear();
    for (auto& stage : inputDiffuserRight)
        stage.clear();

    bloom.reset();
    currentFlow.reset();
    drift.reset();

    for (auto& slot : tidalSlots)
    {
        slot.network->reset();
        slot.leveller.clear();
        slot.subAnchorFilter.clear();
    }

    // The analyser restarts empty, and under auto harmony the bank is retuned to that fresh
    // profile before its own reset.
    chroma.reset();
    if (params.autoHarmony)
    {
        const auto& profile = chroma.getProfile();
        harmonyBank.retune (profile, profile.strength);
    }
    harmonyBank.reset();

    veil.reset();
    focusStage.reset();
    subAnchorFilter.clear();

    // Telemetry reads 0 until process runs again.
    currentStrength = 0.0f;
    // Clearing these flags makes the next process treat every slot and its Sub Anchor as not
    // having run.
    for (auto& active : tidalActive)
        active = false;
    for (auto& active : tidalAnchorActive)
        active = false;
}

void ReverbEngine::setTransport (const TransportInfo& newTransport)
{
    // Stored until the next process, which passes it to the Undertow network and then restores the
    // default TransportInfo.
    transport = newTransport;
}

} // namespace quenor::dsp
