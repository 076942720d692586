#include "FocusReferenceStage.h"

#include "dsp/blocks/Blend.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

using namespace quenor::dsp;

namespace
{
using simd::float4;

// std::exp of each lane: the cut gains keep the library's bits.
float4 expOfLanes (float4 x) noexcept
{
    return float4 { std::exp (x[0]), std::exp (x[1]), std::exp (x[2]), std::exp (x[3]) };
}

// Lanes 0 and 1 only; lanes 2 and 3 of the result are +0.
float4 expOfPairLanes (float4 x) noexcept
{
    return float4 { std::exp (x[0]), std::exp (x[1]), 0.0f, 0.0f };
}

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

// ln(10) / 20: exp(-dbToNeper x g) is a gain of -g dB.
constexpr float dbToNeper = 0.115129255f;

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

// The same rules for four lanes at once, lane for lane the same arithmetic as the forms above.

float4 every (float x) noexcept
{
    return simd::fill<float4> (x);
}

simd::int32x4 finiteLanes (float4 x) noexcept
{
    return simd::abs (x) <= every (largestFloat);
}

// 0 for a non-finite lane or one below 1e-20 in magnitude, else the lane unchanged.
float4 flushed (float4 x) noexcept
{
    const float4 a = simd::abs (x);
    return simd::keep ((a >= every (1.0e-20f)) & (a <= every (largestFloat)), x);
}

// 0 for a non-finite lane, else the lane limited to +-32.
float4 clamped32 (float4 x) noexcept
{
    const float4 a = simd::abs (x);
    const float4 limited = simd::keep (a <= every (largestFloat), simd::copySign (every (32.0f), x));
    return simd::select (a <= every (32.0f), x, limited);
}

float4 shaped (float4 x) noexcept
{
    const float4 t = simd::minOf (simd::maxOf (every (0.0f), x), every (1.0f));
    return (every (3.0f) - every (2.0f) * t) * (t * t);
}

// A power envelope: rises with attack, falls with release; the input is limited to 0..16 (a
// non-finite one counts as 0).
float4 followed (float4 state, float4 x, float4 attack, float4 release) noexcept
{
    const float4 v = simd::keep (finiteLanes (x), simd::minOf (simd::maxOf (every (0.0f), x), every (16.0f)));
    const float4 c = simd::select (v > state, attack, release);
    return flushed ((every (1.0f) - c) * v + c * state);
}

// How much of the band the wet masks, 0..maxCut, from the dry and wet band powers.
float4 maskingCut (float4 dryPower, float4 wetPower, float4 maxCut) noexcept
{
    // 3.16228e-5 is -45 dB of power: a dry band quieter than that hardly counts. 0.0630957 is
    // -12 dB: the wet starts to mask once it comes within about 12 dB of the dry.
    const float4 presence = dryPower / (dryPower + every (3.16228e-5f));
    const float4 masked = wetPower / (every (0.0630957f) * dryPower + wetPower + every (1.0e-20f));
    const float4 cut = presence * maxCut * shaped ((masked - every (0.15f)) / every (0.69f));
    return simd::keep ((dryPower > every (0.0f)) & finiteLanes (dryPower) & finiteLanes (wetPower), cut);
}

float4 linkedTarget (float4 own, float4 larger, float4 x, float4 mu, float4 maxCut) noexcept
{
    const float4 unlinked = (every (1.0f) - x) * own;
    const float4 target = unlinked + mu * (larger - unlinked);
    return simd::minOf (simd::maxOf (every (0.0f), simd::keep (finiteLanes (target), target)), maxCut);
}

float4 movedCut (float4 cut, float4 target, float4 c) noexcept
{
    const float4 moved = flushed ((every (1.0f) - c) * target + c * cut);
    return simd::select ((target == every (0.0f)) & (moved < every (1.0e-5f)), every (0.0f), moved);
}
} // namespace

void FocusReferenceStage::prepare (double newSampleRate, float focus) noexcept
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
            shaper.setLane (band * 2 + side, shaping);

            envelopeAttack[laneOf (0, side, band)] = dryBandAttack;
            envelopeRelease[laneOf (0, side, band)] = dryBandRelease;
            envelopeAttack[laneOf (1, side, band)] = wetBandAttack;
            envelopeRelease[laneOf (1, side, band)] = wetBandRelease;
        }
    }

    peakAndMeanAttack = { peakAttack, peakAttack, meanAttack, meanAttack };
    peakAndMeanRelease = { peakRelease, peakRelease, meanRelease, meanRelease };

    focusSmoother.reset (sampleRate, 0.05, clamp01 (focus));
    clearState();
    prepared = true;
}

void FocusReferenceStage::setFocus (float focus) noexcept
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

void FocusReferenceStage::reset() noexcept
{
    clearState();
    focusSmoother.current = focusSmoother.target;
    focusSmoother.step = 0.0f;
    focusSmoother.countdown = 0;
}

void FocusReferenceStage::clearState() noexcept
{
    analysis.clear();
    bandEnvelope.fill (0.0f);
    shaper.clear();
    bandCut.fill (0.0f);
    peakAndMeanEnvelope.fill (0.0f);
    transientCut.fill (0.0f);
    powerLeft = powerRight = crossPower = 0.0f;
}

StereoPair FocusReferenceStage::tick (float dryLeft, float dryRight, float wetLeft, float wetRight) noexcept
{
    // Inputs. The bypass output keeps the wet as it is, beyond +-32 too.
    const float bypassLeft = std::isfinite (wetLeft) ? wetLeft : 0.0f;
    const float bypassRight = std::isfinite (wetRight) ? wetRight : 0.0f;
    const float dry[2] { clampFinite (dryLeft, 4.0f), clampFinite (dryRight, 4.0f) };
    const float wet[2] { clamp32 (bypassLeft), clamp32 (bypassRight) };

    // Band analysis, four bands of one signal at a time: dry left, dry right, wet left, wet right.
    // Every input is already within +-32, as the filters need.
    const float analysed[4] { dry[0], dry[1], wet[0], wet[1] };
    float4 envelope[4] {};
    for (size_t set = 0; set < 4; ++set)
    {
        const size_t first = set * numBands;
        const float4 y = analysis.stepLanes (first, every (analysed[set]));
        envelope[set] = followed (simd::load<float4> (bandEnvelope.data() + first), y * y,
                                  simd::load<float4> (envelopeAttack.data() + first),
                                  simd::load<float4> (envelopeRelease.data() + first));
        simd::store (bandEnvelope.data() + first, envelope[set]);
    }

    // The dry's fast and slow power envelopes, both sides at once.
    {
        const float powerOfDry[2] { dry[0] * dry[0], dry[1] * dry[1] };
        const float4 power { powerOfDry[0], powerOfDry[1], powerOfDry[0], powerOfDry[1] };
        simd::store (peakAndMeanEnvelope.data(),
                     followed (simd::load<float4> (peakAndMeanEnvelope.data()), power,
                               simd::load<float4> (peakAndMeanAttack.data()), simd::load<float4> (peakAndMeanRelease.data())));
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

    // Band cuts, one side's four bands at a time.
    const float4 maxCut = simd::load<float4> (maxBandCutDb.data());
    float4 masking[2];
    for (size_t side = 0; side < 2; ++side)
    {
        const float* e = bandEnvelope.data() + laneOf (0, side, 0);
        const float loudestDryBand = largerOf (largerOf (e[0], e[1]), largerOf (e[2], e[3]));
        const float4 dryPower = envelope[side];
        const float4 wetPower = envelope[2 + side];
        // A dry band under 4 % of its side's loudest band is not present; above 25 % it fully is.
        const float4 presence = shaped ((dryPower / every (loudestDryBand + 1.0e-20f) - every (0.04f))
                                           / every (0.21f));
        masking[side] = presence * maskingCut (dryPower, wetPower, maxCut);
    }

    const float4 attack = every (cutAttack);
    const float4 releaseShort = every (cutReleaseShort);
    const float4 releaseSpan = every (cutReleaseLong - cutReleaseShort);
    const float4 releaseQuick = every (quickRelease);
    for (size_t side = 0; side < 2; ++side)
    {
        const float4 own = masking[side];
        const float4 opposite = masking[1 - side]; // the other side's masking of the same band
        const float4 larger = simd::maxOf (opposite, own); // equal values are the same number
        const float4 letGo = every (quietness[side] * (1.0f - link)) * shaped (opposite / maxCut);
        const float4 target = linkedTarget (own, larger, letGo, every (link), maxCut);

        // Deep cuts release more slowly than shallow ones; a quiet side lets go quickly. (letGo is
        // already within 0..1: a product of values in 0..1.)
        float* cutOfSide = bandCut.data() + side * numBands;
        const float4 cut = simd::load<float4> (cutOfSide);
        const float4 slow = releaseShort + shaped (cut / maxCut) * releaseSpan;
        const float4 release = slow + letGo * (releaseQuick - slow);
        simd::store (cutOfSide, movedCut (cut, target, simd::select (cut > target, release, attack)));
    }

    // Transient cut: the dry's fast envelope well above its slow one.
    float transient[2];
    for (size_t side = 0; side < 2; ++side)
    {
        const float peak = peakAndMeanEnvelope[side];
        transient[side] = shaped ((peak / (peakAndMeanEnvelope[2 + side] + 1.0e-12f) - 3.0f) / 5.0f) * maxTransientCutDb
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

    // Shaping lanes are band x 2 + side, so a band's two sides sit side by side.
    const float4 wetPair { wet[0], wet[1], wet[0], wet[1] };
    if (! (amount > 0.0f))
    {
        // Every shaping filter would see the unchanged wet: step them all on it, so their state
        // is current when Focus rises.
        shaper.stepLanes (0, wetPair);
        shaper.stepLanes (4, wetPair);
        return { bypassLeft, bypassRight };
    }

    // -g dB as a gain: exp (-dbToNeper x amount x g), each cut's exponent rounded as float first.
    const float4 exponentPerDb = every (-dbToNeper * amount);
    const float4 one = every (1.0f);
    const float4 lossLeft = expOfLanes (exponentPerDb * simd::load<float4> (bandCut.data())) - one;
    const float4 lossRight = expOfLanes (exponentPerDb * simd::load<float4> (bandCut.data() + numBands)) - one;
    const float4 transientGain = expOfPairLanes (exponentPerDb * simd::loadLow<float4> (transientCut.data()));

    // How much of each band to take away, as pairs left, right: bands 0, 1 and bands 2, 3.
    const float4 lossLow = simd::interleavedLow (lossLeft, lossRight);
    const float4 lossHigh = simd::interleavedHigh (lossLeft, lossRight);
    const float4 bandLoss[numBands] { lossLow, simd::halvesSwapped (lossLow), lossHigh, simd::halvesSwapped (lossHigh) };

    // Each band of a side sees the output of the band before it; both sides step together.
    float4 out = wetPair;
    for (size_t band = 0; band < numBands; ++band)
    {
        const float4 y = shaper.stepPair (band * 2, out);
        out = clamped32 (out + y * bandLoss[band]);
    }
    out = clamped32 (out * transientGain);

    alignas (16) float o[4];
    simd::store (o, out);
    if (centre > 0.0f)
    {
        // A centred dry: bring back most of the wet's own side signal, so Focus does not narrow it.
        const float mid = 0.5f * (o[0] + o[1]);
        float side = 0.5f * (o[0] - o[1]);
        const float sideIn = 0.5f * (wet[0] - wet[1]);
        side = side + (sideIn - side) * 0.85f * centre * amount;
        o[0] = clamp32 (mid + side);
        o[1] = clamp32 (mid - side);
    }

    return { o[0], o[1] };
}
