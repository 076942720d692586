#pragma once

#include "dsp/blocks/BandPassLanes.h"
#include "dsp/engine/PitchClassProfile.h"
#include "dsp/harmony/ChromaBandBank.h"
#include "dsp/harmony/ChromaBandFilter.h"
#include "dsp/simd/Path.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenor::dsp
{

// Estimates which pitch classes sound in the stereo input, and how sure it is, for the Harmony
// resonators. The input is band-limited (54 Hz .. 2400 Hz) and decimated by 4 (by 8 above 66 kHz);
// 60 band-passes one semitone apart (Q 22, 65.4 Hz .. 1975.5 Hz) per channel feed a fast and a slow
// power follower per band, and about every 5.5 ms the 60 bands become a profile: twelve weights
// (the strongest class 1) and a strength 0..1.
//
// Per input sample: six pre-filter steps. Per analysis sample: 120 band steps and 122 followers.
// Per estimate: one pass over the 60 bands. Nothing reads the filters between estimates, so the
// input waits and all of it runs when an estimate is due (or a buffer is full), with the bits of
// running sample by sample. Every value entering a filter or follower is flushed and
// bounded (+-4 signals, +-64 band states, 0..16 powers), so the profile is always finite. No
// allocation anywhere; nothing happens before prepare.
class ChromaAnalyser
{
public:
    static constexpr size_t numBands = 60;
    static constexpr int lowestOffsetFromA4 = -33; // band 0 is C2

    using Lanes = BandPassLanes<numBands, ChromaBandFilterRules>;

    // Centre of band i in Hz: 440 x 2^((i - 33)/12), the exponent taken in float.
    static float centreHz (size_t i) noexcept;

    void prepare (double sampleRate) noexcept;

    // Clears every signal state and the profile; the design stays.
    void reset() noexcept;

    // One input pair; true when this call completed a new estimate.
    bool push (float left, float right) noexcept;

    // push over the pairs in order, up to and including the one that completes an estimate (or
    // all count): returns how many it took, and estimated says whether the last one completed
    // an estimate. The state after it is that of pushing the same pairs one by one.
    size_t pushUntilEstimate (const float* left, const float* right, size_t count, bool& estimated) noexcept;

    const PitchClassProfile& getProfile() const noexcept { return profile; }

    // For tests and diagnostics.
    bool isReady() const noexcept { return ready; }
    int32_t getDecimation() const noexcept { return decimation; }
    int32_t getFramesPerAnalysis() const noexcept { return framesPerAnalysis; }
    double getAnalysisRate() const noexcept { return analysisRate; }
    // The left channel's bands, brought up to date first.
    const Lanes& getLeftBands() noexcept;

    // The pre-filters' states, [stage][channel], and coefficients, as the block kernels take them.
    struct PreFilters
    {
        alignas (8) float highPass[2][2] {};
        alignas (8) float lowPass[4][2] {};
        float highPassCoef = 0.0f; // 54 Hz at the input rate
        float lowPassCoef = 0.0f;  // 2400 Hz at the input rate
    };

private:
    void analyse() noexcept;
    // Brings everything up to date and makes the next estimate (kept out of the per-pair path).
    __attribute__ ((noinline)) void estimate() noexcept;
    // Runs everything that waits: the pre-filters over the input, the bands over the frames.
    void catchUp() noexcept;
    void filterRaw() noexcept;
    void stepBands() noexcept;

    ChromaBandBank bands;
    Lanes leftBandsView;
    // Pre-filtered analysis frames not yet through the bands.
    alignas (32) std::array<float, ChromaBandBank::maxFrames> pendingLeft {};
    alignas (32) std::array<float, ChromaBandBank::maxFrames> pendingRight {};
    size_t pendingCount = 0;
    // Input pairs (left, right) not yet through the pre-filters, and their results.
    static constexpr size_t maxRawFrames = 256;
    alignas (16) std::array<float, 2 * maxRawFrames> rawPairs {};
    alignas (16) std::array<float, 2 * maxRawFrames> filteredPairs {};
    size_t rawCount = 0;
    int32_t filterPhase = 0;
    PreFilters preFilters;
    alignas (32) std::array<float, numBands> fastEnvelope {};
    alignas (32) std::array<float, numBands> slowEnvelope {};
    std::array<float, 12> history {};
    PitchClassProfile profile {};
    // The kernels' path, read in prepare.
    simd::Path path = simd::Path::baseline;
    double sampleRate = 48000.0;
    double analysisRate = 12000.0;
    int32_t decimation = 0;
    int32_t framesPerAnalysis = 64;
    int32_t pairsToEstimate = 0; // input pairs until the next estimate
    float fastAttack = 0.0f;   // 0.02 s at the analysis rate
    float fastRelease = 0.0f;  // 0.08 s
    float slowAttack = 0.0f;   // 0.11 s
    float slowRelease = 0.0f;  // 0.35 s
    float strengthAttack = 0.0f;  // 0.12 s at the estimate rate
    float strengthRelease = 0.0f; // 0.08 s
    float historyCoef = 0.0f;     // 0.25 s
    float holdDecay = 0.0f;       // 0.24 s
    float broadbandFast = 0.0f;
    float broadbandSlow = 0.0f;
    float onsetHold = 0.0f;
    bool ready = false;

};

} // namespace quenor::dsp
