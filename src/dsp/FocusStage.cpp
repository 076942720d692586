#include "dsp/FocusStage.h"

#include "dsp/Blend.h"
#include "dsp/Sanitisers.h"

#include <algorithm>
#include <cmath>

namespace
{
using focusfilter::clamp32;
using focusfilter::flush;

constexpr float largestFloat = 3.40282347e38f;

bool isFiniteValue (float x) noexcept
{
    return std::fabs (x) <= largestFloat;
}

// std::max and std::min by value: a select the vectoriser can take, where the reference forms
// become conditional loads. largerOf (0, NaN) is 0.
float largerOf (float a, float b) noexcept
{
    return a < b ? b : a;
}

float smallerOf (float a, float b) noexcept
{
    return b < a ? b : a;
}

// smoothstep of x limited to [0, 1]; a NaN counts as 0. Selects, not branches.
float shaped (float x) noexcept
{
    return smoothstep (smallerOf (largerOf (0.0f, x), 1.0f));
}

// exp(-1 / (rate x ms / 1000)), the rate in samples limited to at least 1; double, stored as float.
float onePoleCoefficient (double sampleRate, double milliseconds) noexcept
{
    return static_cast<float> (std::exp (-1.0 / std::max (1.0, sampleRate * milliseconds * 0.001)));
}

// A power envelope: rises with attack, falls with release; the input is limited to 0..16 (a
// non-finite one counts as 0). Selects only, so a loop over envelopes vectorises.
float follow (float state, float x, float attack, float release) noexcept
{
    const float v = isFiniteValue (x) ? smallerOf (largerOf (0.0f, x), 16.0f) : 0.0f;
    const float c = v > state ? attack : release;
    return flush ((1.0f - c) * v + c * state);
}

// Each band's maximum cut, for the lanes side x 4 + band.
constexpr auto maxCutPerLane = [] {
    std::array<float, 2 * FocusStage::numBands> perLane {};
    for (size_t lane = 0; lane < perLane.size(); ++lane)
        perLane[lane] = FocusStage::maxBandCutDb[lane % FocusStage::numBands];
    return perLane;
}();

// ln(10) / 20: exp(-dbToNeper x g) is a gain of -g dB.
constexpr float dbToNeper = 0.115129255f;

// How much of the band the wet masks, 0..maxCut, from the dry and wet band powers.
float maskingCut (float dryPower, float wetPower, float maxCut) noexcept
{
    // 3.16228e-5 is -45 dB of power: a dry band quieter than that hardly counts. 0.0630957 is
    // -12 dB: the wet starts to mask once it comes within about 12 dB of the dry.
    const float presence = dryPower / (dryPower + 3.16228e-5f);
    const float cut = presence * maxCut * shaped ((wetPower / (0.0630957f * dryPower + wetPower + 1.0e-20f) - 0.15f) / 0.69f);
    const bool valid = (dryPower > 0.0f) & isFiniteValue (dryPower) & isFiniteValue (wetPower);
    return valid ? cut : 0.0f;
}

// The target cut of one side from its own amount and the other side's, linked by mu; x is how
// far the quiet side lets go of the other side's cut.
float linkedTarget (float own, float larger, float x, float mu, float maxCut) noexcept
{
    const float unlinked = (1.0f - x) * own;
    float target = unlinked + mu * (larger - unlinked);
    target = isFiniteValue (target) ? target : 0.0f;
    return smallerOf (largerOf (0.0f, target), maxCut);
}

// Moves a cut towards its target with coefficient c; a cut that has almost reached a zero target
// ends at exactly 0, so dry silence leaves the wet untouched.
float movedCut (float cut, float target, float c) noexcept
{
    const float moved = flush ((1.0f - c) * target + c * cut);
    return ((target == 0.0f) & (moved < 1.0e-5f)) ? 0.0f : moved;
}
} // namespace

void FocusStage::prepare (double newSampleRate, float focus) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 1000.0) ? newSampleRate : 48000.0;

    dryBandAttack = onePoleCoefficient (sampleRate, 4.0);
    dryBandRelease = onePoleCoefficient (sampleRate, 75.0);
    wetBandAttack = onePoleCoefficient (sampleRate, 12.0);
    wetBandRelease = onePoleCoefficient (sampleRate, 180.0);
    cutAttack = onePoleCoefficient (sampleRate, 9.0);
    cutReleaseShort = onePoleCoefficient (sampleRate, 120.0);
    cutReleaseLong = onePoleCoefficient (sampleRate, 220.0);
    quickRelease = onePoleCoefficient (sampleRate, 35.0);
    peakAttack = onePoleCoefficient (sampleRate, 1.5);
    peakRelease = onePoleCoefficient (sampleRate, 20.0);
    meanAttack = onePoleCoefficient (sampleRate, 50.0);
    meanRelease = onePoleCoefficient (sampleRate, 120.0);
    transientAttack = onePoleCoefficient (sampleRate, 2.0);
    transientRelease = onePoleCoefficient (sampleRate, 72.0);
    stereoCoefficient = onePoleCoefficient (sampleRate, 40.0);

    for (size_t side = 0; side < 2; ++side)
    {
        for (size_t band = 0; band < numBands; ++band)
        {
            FocusBandFilter filter;
            filter.design (sampleRate, bandCentresHz[band], analysisQ[band]);
            analysis.setLane (laneOf (0, side, band), filter);
            analysis.setLane (laneOf (1, side, band), filter);
            FocusBandFilter shaping;
            shaping.design (sampleRate, bandCentresHz[band], shaperQ[band]);
            shaper.setLane (side * numBands + band, shaping);

            envelopeAttack[laneOf (0, side, band)] = dryBandAttack;
            envelopeRelease[laneOf (0, side, band)] = dryBandRelease;
            envelopeAttack[laneOf (1, side, band)] = wetBandAttack;
            envelopeRelease[laneOf (1, side, band)] = wetBandRelease;
        }
    }

    focusSmoother.reset (sampleRate, 0.05, clamp01 (focus));
    clearState();
    prepared = true;
}

void FocusStage::setFocus (float focus) noexcept
{
    if (! std::isfinite (focus))
        return;

    const float v = clampRange (focus, 0.0f, 1.0f);
    if (! prepared)
    {
        focusSmoother.target = v;
        focusSmoother.current = v;
        return;
    }
    focusSmoother.setTarget (v);
}

void FocusStage::reset() noexcept
{
    clearState();
    focusSmoother.current = focusSmoother.target;
    focusSmoother.step = 0.0f;
    focusSmoother.countdown = 0;
}

void FocusStage::clearState() noexcept
{
    analysis.clear();
    bandEnvelope.fill (0.0f);
    shaper.clear();
    bandCut.fill (0.0f);
    peakEnvelope.fill (0.0f);
    meanEnvelope.fill (0.0f);
    transientCut.fill (0.0f);
    powerLeft = powerRight = crossPower = 0.0f;
}

StereoPair FocusStage::tick (float dryLeft, float dryRight, float wetLeft, float wetRight) noexcept
{
    // Inputs. The bypass output keeps the wet as it is, beyond +-32 too.
    const float bypassLeft = std::isfinite (wetLeft) ? wetLeft : 0.0f;
    const float bypassRight = std::isfinite (wetRight) ? wetRight : 0.0f;
    const float dry[2] { clampFinite (dryLeft, 4.0f), clampFinite (dryRight, 4.0f) };
    const float wet[2] { clamp32 (bypassLeft), clamp32 (bypassRight) };

    // Band analysis: all sixteen filters and envelopes are independent lanes.
    std::array<float, numAnalysisLanes> laneInput;
    std::array<float, numAnalysisLanes> laneOutput;
    for (size_t side = 0; side < 2; ++side)
    {
        for (size_t band = 0; band < numBands; ++band)
        {
            laneInput[laneOf (0, side, band)] = dry[side];
            laneInput[laneOf (1, side, band)] = wet[side];
        }
    }
    analysis.step (laneInput.data(), laneOutput.data());
    for (size_t i = 0; i < numAnalysisLanes; ++i)
        bandEnvelope[i] = follow (bandEnvelope[i], laneOutput[i] * laneOutput[i], envelopeAttack[i], envelopeRelease[i]);

    for (size_t side = 0; side < 2; ++side)
    {
        const float power = dry[side] * dry[side];
        peakEnvelope[side] = follow (peakEnvelope[side], power, peakAttack, peakRelease);
        meanEnvelope[side] = follow (meanEnvelope[side], power, meanAttack, meanRelease);
    }

    // The dry's stereo image: its balance, how much the sides overlap and how alike they are.
    const float c = stereoCoefficient;
    powerLeft = flush ((1.0f - c) * (dry[0] * dry[0]) + c * powerLeft);
    powerRight = flush ((1.0f - c) * (dry[1] * dry[1]) + c * powerRight);
    crossPower = flush ((1.0f - c) * (dry[0] * dry[1]) + c * crossPower);
    const float totalPower = powerLeft + powerRight;
    const float powerProduct = powerLeft * powerRight;

    float balance[2] { 0.5f, 0.5f };
    if (totalPower > 1.0e-12f)
    {
        balance[0] = clampRange (powerLeft / totalPower, 0.0f, 1.0f);
        balance[1] = 1.0f - balance[0];
    }

    float link = 0.0f;   // mu: how far the sides share their cuts
    float centre = 0.0f; // kappa: how much of the wet's side signal comes back
    if (totalPower > 1.0e-12f && powerProduct > 1.0e-20f)
    {
        const float overlap = clampRange (4.0f * powerProduct / (totalPower * totalPower), 0.0f, 1.0f);
        const float positiveCross = largerOf (0.0f, crossPower);
        const float correlation = clampRange (positiveCross * positiveCross / powerProduct, 0.0f, 1.0f);
        link = shaped ((0.85f * correlation + 0.15f) * overlap);
        centre = shaped (correlation * overlap);
    }

    float quietness[2];
    for (size_t side = 0; side < 2; ++side)
        quietness[side] = 1.0f - shaped ((balance[side] - 0.05f) / 0.2f);

    float loudestDryBand[2];
    for (size_t side = 0; side < 2; ++side)
    {
        const float* e = bandEnvelope.data() + laneOf (0, side, 0);
        loudestDryBand[side] = largerOf (largerOf (e[0], e[1]), largerOf (e[2], e[3]));
    }

    // Band cuts, lane side x 4 + band: plain loops over the eight lanes, free of branches.
    constexpr size_t cutLanes = 2 * numBands;
    std::array<float, cutLanes> loudestOfSide;
    std::array<float, cutLanes> quietnessOfSide;
    for (size_t band = 0; band < numBands; ++band)
    {
        loudestOfSide[band] = loudestDryBand[0];
        loudestOfSide[numBands + band] = loudestDryBand[1];
        quietnessOfSide[band] = quietness[0];
        quietnessOfSide[numBands + band] = quietness[1];
    }

    std::array<float, cutLanes> masking;
    for (size_t lane = 0; lane < cutLanes; ++lane)
    {
        const float dryPower = bandEnvelope[laneOf (0, 0, 0) + lane];
        const float wetPower = bandEnvelope[laneOf (1, 0, 0) + lane];
        // A dry band under 4 % of its side's loudest band is not present; above 25 % it fully is.
        const float presence = shaped ((dryPower / (loudestOfSide[lane] + 1.0e-20f) - 0.04f) / 0.21f);
        masking[lane] = presence * maskingCut (dryPower, wetPower, maxCutPerLane[lane]);
    }

    // The other side's masking of the same band.
    std::array<float, cutLanes> opposite;
    for (size_t band = 0; band < numBands; ++band)
    {
        opposite[band] = masking[numBands + band];
        opposite[numBands + band] = masking[band];
    }

    // Coefficients as locals: a member read inside a select would be a conditional load, which
    // keeps the loop from vectorising.
    const float attack = cutAttack;
    const float releaseShort = cutReleaseShort;
    const float releaseLong = cutReleaseLong;
    const float releaseQuick = quickRelease;
    for (size_t lane = 0; lane < cutLanes; ++lane)
    {
        const float maxCut = maxCutPerLane[lane];
        const float own = masking[lane];
        const float larger = largerOf (opposite[lane], own); // equal values are the same number
        const float letGo = quietnessOfSide[lane] * (1.0f - link) * shaped (opposite[lane] / maxCut);
        const float target = linkedTarget (own, larger, letGo, link, maxCut);

        // Deep cuts release more slowly than shallow ones; a quiet side lets go quickly. (letGo is
        // already within 0..1: a product of values in 0..1.)
        const float cut = bandCut[lane];
        const float slow = releaseShort + shaped (cut / maxCut) * (releaseLong - releaseShort);
        const float release = slow + letGo * (releaseQuick - slow);
        bandCut[lane] = movedCut (cut, target, cut > target ? release : attack);
    }

    // Transient cut: the dry's fast envelope well above its slow one.
    float transient[2];
    for (size_t side = 0; side < 2; ++side)
    {
        const float peak = peakEnvelope[side];
        transient[side] = shaped ((peak / (meanEnvelope[side] + 1.0e-12f) - 3.0f) / 5.0f) * maxTransientCutDb
                          * (peak / (peak + 3.16228e-5f));
    }
    const float largerTransient = transient[0] >= transient[1] ? transient[0] : transient[1];
    for (size_t side = 0; side < 2; ++side)
    {
        const float letGo = quietness[side] * (1.0f - link) * shaped (transient[1 - side] / maxTransientCutDb);
        const float target = linkedTarget (transient[side], largerTransient, letGo, link, maxTransientCutDb);
        const float cut = transientCut[side];
        const float coefficient = cut > target ? transientRelease + letGo * (quickRelease - transientRelease)
                                               : transientAttack;
        transientCut[side] = movedCut (cut, target, coefficient);
    }

    const float amount = shaped (focusSmoother.next());

    if (! (amount > 0.0f))
    {
        // Every shaping filter would see the unchanged wet: step them all on it, so their state
        // is current when Focus rises.
        std::array<float, 2 * numBands> shaperInput;
        std::array<float, 2 * numBands> shaperOutput;
        for (size_t band = 0; band < numBands; ++band)
        {
            shaperInput[band] = wet[0];
            shaperInput[numBands + band] = wet[1];
        }
        shaper.step (shaperInput.data(), shaperOutput.data());
        return { bypassLeft, bypassRight };
    }

    // -g dB as a gain, minus 1: how much of each band to take away.
    std::array<std::array<float, numBands>, 2> bandLoss;
    float transientGain[2];
    for (size_t side = 0; side < 2; ++side)
    {
        for (size_t band = 0; band < numBands; ++band)
            bandLoss[side][band] = std::exp (-dbToNeper * amount * bandCut[side * numBands + band]) - 1.0f;
        transientGain[side] = std::exp (-dbToNeper * amount * transientCut[side]);
    }

    // Each band of a side sees the output of the band before it; the two sides run interleaved.
    float out[2] { wet[0], wet[1] };
    for (size_t band = 0; band < numBands; ++band)
    {
        for (size_t side = 0; side < 2; ++side)
        {
            const size_t lane = side * numBands + band;
            const float y = focusfilter::step (shaper.k[lane], shaper.a1[lane], shaper.a2[lane], shaper.a3[lane],
                                               shaper.ic1eq[lane], shaper.ic2eq[lane], out[side]);
            out[side] = clamp32 (out[side] + y * bandLoss[side][band]);
        }
    }
    for (size_t side = 0; side < 2; ++side)
        out[side] = clamp32 (out[side] * transientGain[side]);

    if (centre > 0.0f)
    {
        // A centred dry: bring back most of the wet's own side signal, so Focus does not narrow it.
        const float mid = 0.5f * (out[0] + out[1]);
        float side = 0.5f * (out[0] - out[1]);
        const float sideIn = 0.5f * (wet[0] - wet[1]);
        side = side + (sideIn - side) * 0.85f * centre * amount;
        out[0] = clamp32 (mid + side);
        out[1] = clamp32 (mid - side);
    }

    return { out[0], out[1] };
}
