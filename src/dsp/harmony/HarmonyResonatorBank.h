#pragma once

#include "dsp/blocks/BandPassLanes.h"
#include "dsp/blocks/StereoPair.h"
#include "dsp/blocks/SvfBandPass.h"
#include "dsp/engine/PitchClassProfile.h"
#include "dsp/harmony/HarmonyResonatorLanes.h"
#include "dsp/simd/Path.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenor::dsp
{

// Resonators tuned to the pitch classes of the input, mixed into the reverb by the Harmony amount:
// 36 band-passes per channel (Q 16, unit gain at the centre) on the semitones C3 (130.8 Hz) to
// B5 (987.8 Hz), each weighted by its pitch class's smoothed weight. Their sum passes a soft
// limiter that approaches +-4 and is added to the input; the output stays within +-16 and finite.
//
// Costs 72 resonator steps a sample while active; while bypassed (amount 0, an empty profile or no
// strength) only the weights and strength glide, and the output is the input bit for bit. Leaving
// the active state clears the resonators once, so the next activation starts from silence. No
// allocation anywhere.
class HarmonyResonatorBank
{
public:
    static constexpr size_t numResonators = 36; // per channel
    static constexpr int lowestOffsetFromA4 = -21; // resonator 0 is C3

    using Lanes = BandPassLanes<numResonators, SvfBandPassRules>;

    // Centre of resonator i in Hz: 440 x 2^((i - 21)/12), the exponent taken in float.
    static float centreHz (size_t i) noexcept;

    // Designs the resonators and snaps the smoothed weights and strength to the profile's.
    void prepare (double sampleRate, const PitchClassProfile& profile, float strength) noexcept;

    // New targets; a non-finite weight or strength keeps the previous target.
    void retune (const PitchClassProfile& profile, float strength) noexcept;

    // Silences the resonators and snaps the smoothed values to the targets.
    void reset() noexcept;

    // amount is the smoothed Harmony level, freeze 1 while Freeze is on, else 0. While frozen the
    // weights and strength hold still, so retuning only moves the targets.
    StereoPair tick (float left, float right, float amount, float freeze) noexcept;

    // count ticks with one amount per sample and the same freeze, with their bits; the outputs
    // may be the inputs.
    void process (const float* left, const float* right, const float* amounts, float freeze,
                  float* outLeft, float* outRight, size_t count) noexcept;

    // For tests and diagnostics.
    bool isActive() const noexcept { return wasActive; }
    // Brought up to date first.
    const std::array<float, 12>& getSmoothedWeights() noexcept;
    float getSmoothedStrength() noexcept;
    const Lanes& getLeftResonators() noexcept;

private:
    // The block kernels (in the source file).
    friend struct HarmonyBankKernels;

    // The output while bypassed: the input itself; clears the resonators when leaving the active state.
    StereoPair bypass (float left, float right) noexcept;
    // process where some amount is above 0 (kept out of line: most blocks take the bypass).
    __attribute__ ((noinline)) void processActive (const float* left, const float* right, const float* amounts, float freeze,
                                                   float* outLeft, float* outRight, size_t count) noexcept;
    // What a tick with amount a (above 0) does after its glide step; current holds the glides'
    // lanes after that step.
    StereoPair activeTick (float left, float right, float a, const float* current) noexcept;
    // What the output of an active tick needs besides its sums.
    struct Finish
    {
        float level = 0.0f;
        float dryLeft = 0.0f, dryRight = 0.0f;
    };
    // activeTick up to its sums, which wait in the resonators' record as step n; false where the
    // tick took the bypass instead (its output is then the input).
    bool activeTickRecorded (float left, float right, float a, const float* current, size_t n, Finish& finish) noexcept;
    // The shaped weights' gains and what the output needs; false where the tick takes the bypass.
    bool prepareTick (float left, float right, float a, const float* current, float& xL, float& xR, Finish& finish) noexcept;
    static StereoPair finishTick (float accL, float accR, const Finish& finish) noexcept;
    // Runs the glide steps that waited while nothing read them.
    void catchUpGlides() noexcept;
    // Whether one glide step with this hold leaves every lane as it is, and so would any number.
    bool glidesAtRest (float hold) const noexcept;

    HarmonyResonatorLanes resonators;
    Lanes leftResonatorsView;
    HarmonyGlides glides;
    std::array<float, 12> smoothedWeights {}; // a copy for getSmoothedWeights
    // Glide steps not yet run, all with the same hold.
    static constexpr uint32_t maxPendingGlides = 256;
    uint32_t pendingGlides = 0;
    float pendingHold = 1.0f;
    bool prepared = false;
    bool wasActive = false;
    // The kernels' path, read in prepare.
    simd::Path path = simd::Path::baseline;

    alignas (32) std::array<float, HarmonyResonatorLanes::numLanes> gains {}; // per-sample scratch, one per lane
    // The glides' lanes after each step of a stretch of active ticks.
    static constexpr size_t maxRecordedSteps = 64;
    alignas (32) std::array<float, HarmonyGlides::numLanes * maxRecordedSteps> glideRecord {};
};

} // namespace quenor::dsp
