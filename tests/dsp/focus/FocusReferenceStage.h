#pragma once

// The Focus stage as first written, scalar exponentials and all: the oracle the optimised stage
// must match bit for bit.

#include "dsp/blocks/LinearSmoother.h"
#include "dsp/blocks/StereoPair.h"
#include "dsp/focus/FocusBandFilter.h"

#include <array>
#include <cstddef>

// Keeps the dry source clear of its own reverb: a per-band ducker of the wet signal keyed by the
// dry input. Where the wet competes with a present dry band it lowers that band of the wet, by at
// most 0.45, 1.5, 5.5 and 1.3 dB at 160, 630, 2200 and 6500 Hz, and on dry transients it lowers the
// whole wet by at most 1.8 dB; it takes away and never boosts. A centred, correlated dry links the two
// sides' cuts and restores most of the wet's side signal; a one-sided dry lets the quiet side go.
//
// Contract: prepare computes everything and never allocates (nothing here does). Per sample: 24
// band-filter steps, 20 envelopes, 10 cut updates and up to 10 exponentials, four lanes at a time
// (simd::float4), each lane with the bits of the same step written for one value; the exponentials
// are the library's std::exp, lane by lane. The analysis, the cuts
// and the shaping filters run on every tick whatever the amount, so nothing needs to warm up when
// Focus rises; at amount 0 the output is the wet input itself, bit for bit (non-finite samples
// become 0). The output is always finite and within +-32 while the amount is above 0.
class FocusReferenceStage
{
public:
    static constexpr size_t numBands = 4;
    static constexpr std::array<double, numBands> bandCentresHz { 160.0, 630.0, 2200.0, 6500.0 };
    static constexpr std::array<double, numBands> analysisQ { 1.5, 1.5, 1.45, 1.5 };
    static constexpr std::array<double, numBands> shaperQ { 1.0, 1.0, 0.9, 1.0 };
    static constexpr std::array<float, numBands> maxBandCutDb { 0.45f, 1.5f, 5.5f, 1.3f };
    static constexpr float maxTransientCutDb = 1.8f;

    // A rate that is not finite or not above 1000 Hz runs as 48000. The amount starts at focus
    // (0..1; a NaN counts as 0) without a ramp, and all state is cleared.
    void prepare (double sampleRate, float focus) noexcept;

    // New amount, 0..1; a non-finite value is ignored. Ramps over 50 ms once prepared.
    void setFocus (float focus) noexcept;

    // Clears the analysis, the cuts and the filters; a running amount ramp ends at its target.
    void reset() noexcept;

    // dry is the +-4 input of the engine, wet its reverb; returns the focused wet pair.
    quenor::dsp::StereoPair tick (float dryLeft, float dryRight, float wetLeft, float wetRight) noexcept;

    // The current cuts in dB (side 0 = left), for inspection.
    float getBandCutDb (size_t side, size_t band) const noexcept { return bandCut[side * numBands + band]; }
    float getTransientCutDb (size_t side) const noexcept { return transientCut[side]; }
    bool isPrepared() const noexcept { return prepared; }

private:
    // The 16 analysis lanes: dry left, dry right, wet left, wet right, four bands each.
    static constexpr size_t numAnalysisLanes = 16;
    static constexpr size_t laneOf (size_t set, size_t side, size_t band) noexcept
    {
        return set * 8 + side * 4 + band;
    }

    double sampleRate = 48000.0;
    bool prepared = false;

    float dryBandAttack = 0.0f;
    float dryBandRelease = 0.0f;
    float wetBandAttack = 0.0f;
    float wetBandRelease = 0.0f;
    float cutAttack = 0.0f;
    float cutReleaseShort = 0.0f;
    float cutReleaseLong = 0.0f;
    float quickRelease = 0.0f;
    float peakAttack = 0.0f;
    float peakRelease = 0.0f;
    float meanAttack = 0.0f;
    float meanRelease = 0.0f;
    float transientAttack = 0.0f;
    float transientRelease = 0.0f;
    float stereoCoefficient = 0.0f;

    quenor::dsp::LinearSmoother focusSmoother;

    // Dry and wet analysis filters with their power envelopes, one lane each (see laneOf).
    quenor::dsp::FocusBandFilterLanes<numAnalysisLanes> analysis;
    std::array<float, numAnalysisLanes> bandEnvelope {};
    std::array<float, numAnalysisLanes> envelopeAttack {};
    std::array<float, numAnalysisLanes> envelopeRelease {};

    // Lane band x 2 + side. While Focus cuts, each band of a side filters the output of the band
    // before it; at amount 0 they all see the unchanged wet and step side by side.
    quenor::dsp::FocusBandFilterLanes<2 * numBands> shaper;

    // The cuts in dB, lane side x 4 + band.
    std::array<float, 2 * numBands> bandCut {};
    // The dry's fast (peak) and slow (mean) power envelopes: peak left, peak right, mean left,
    // mean right, with their coefficients.
    std::array<float, 4> peakAndMeanEnvelope {};
    std::array<float, 4> peakAndMeanAttack {};
    std::array<float, 4> peakAndMeanRelease {};
    std::array<float, 2> transientCut {};
    float powerLeft = 0.0f;
    float powerRight = 0.0f;
    float crossPower = 0.0f;

    void clearState() noexcept;
};
