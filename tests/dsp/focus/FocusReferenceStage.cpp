#include "FocusReferenceStage.h"

#include "dsp/blocks/Blend.h"
#include "dsp/blocks/Sanitisers.h"

#include <algorithm>
#include <cmath>

using namespace quenor::dsp;

namespace
{
// The filter banks step in the engine's lanes; the rest of this stage works in quads.
simd::float4 lanesOf (FloatQuad q) noexcept
{
    float v[4] {};
    q.store (v);
    return simd::load<simd::float4> (v);
}

FloatQuad quadOf (simd::float4 lanes) noexcept
{
    float v[4] {};
    simd::store (v, lanes);
    return FloatQuad::load (v);
}

// std::exp of each lane: the cut gains keep the library's bits.
FloatQuad expOfLanes (FloatQuad x) noexcept
{
    float v[4] {};
    x.store (v);
    for (auto& e : v)
        e = std::exp (e);
    return FloatQuad::load (v);
}

// Lanes 0 and 1 only; lanes 2 and 3 of the result are 0.
FloatQuad expOfPairLanes (FloatQuad x) noexcept
{
    float v[4] {};
    x.storePair (v);
    v[0] = std::exp (v[0]);
    v[1] = std::exp (v[1]);
    return FloatQuad::loadPair (v);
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

QuadMask finiteLanes (FloatQuad x) noexcept
{
    return absOf (x) <= FloatQuad::fill (largestFloat);
}

FloatQuad shaped (FloatQuad x) noexcept
{
    const FloatQuad t = smallerOf (largerOf (FloatQuad::fill (0.0f), x), FloatQuad::fill (1.0f));
    return (FloatQuad::fill (3.0f) - FloatQuad::fill (2.0f) * t) * (t * t);
}

// A power envelope: rises with attack, falls with release; the input is limited to 0..16 (a
// non-finite one counts as 0).
FloatQuad followed (FloatQuad state, FloatQuad x, FloatQuad attack, FloatQuad release) noexcept
{
    const FloatQuad v = keepWhere (finiteLanes (x), smallerOf (largerOf (FloatQuad::fill (0.0f), x), FloatQuad::fill (16.0f)));
    const FloatQuad c = select (v > state, attack, release);
    return flushed ((FloatQuad::fill (1.0f) - c) * v + c * state);
}

// How much of the band the wet masks, 0..maxCut, from the dry and wet band powers.
FloatQuad maskingCut (FloatQuad dryPower, FloatQuad wetPower, FloatQuad maxCut) noexcept
{
    // 3.16228e-5 is -45 dB of power: a dry band quieter than that hardly counts. 0.0630957 is
    // -12 dB: the wet starts to mask once it comes within about 12 dB of the dry.
    const FloatQuad presence = dryPower / (dryPower + FloatQuad::fill (3.16228e-5f));
    const FloatQuad masked = wetPower / (FloatQuad::fill (0.0630957f) * dryPower + wetPower + FloatQuad::fill (1.0e-20f));
    const FloatQuad cut = presence * maxCut * shaped ((masked - FloatQuad::fill (0.15f)) / FloatQuad::fill (0.69f));
    return keepWhere ((dryPower > FloatQuad::fill (0.0f)) & finiteLanes (dryPower) & finiteLanes (wetPower), cut);
}

FloatQuad linkedTarget (FloatQuad own, FloatQuad larger, FloatQuad x, FloatQuad mu, FloatQuad maxCut) noexcept
{
    const FloatQuad unlinked = (FloatQuad::fill (1.0f) - x) * own;
    const FloatQuad target = unlinked + mu * (larger - unlinked);
    return smallerOf (largerOf (FloatQuad::fill (0.0f), keepWhere (finiteLanes (target), target)), maxCut);
}

FloatQuad movedCut (FloatQuad cut, FloatQuad target, FloatQuad c) noexcept
{
    const FloatQuad moved = flushed ((FloatQuad::fill (1.0f) - c) * target + c * cut);
    return select ((target == FloatQuad::fill (0.0f)) & (moved < FloatQuad::fill (1.0e-5f)), FloatQuad::fill (0.0f), moved);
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
    FloatQuad envelope[4];
    for (size_t set = 0; set < 4; ++set)
    {
        const size_t first = set * numBands;
        const FloatQuad y = quadOf (analysis.stepLanes (first, lanesOf (FloatQuad::fill (analysed[set]))));
        envelope[set] = followed (FloatQuad::load (bandEnvelope.data() + first), y * y,
                                  FloatQuad::load (envelopeAttack.data() + first),
                                  FloatQuad::load (envelopeRelease.data() + first));
        envelope[set].store (bandEnvelope.data() + first);
    }

    // The dry's fast and slow power envelopes, both sides at once.
    {
        const float powerOfDry[2] { dry[0] * dry[0], dry[1] * dry[1] };
        const FloatQuad power = FloatQuad::of (powerOfDry[0], powerOfDry[1], powerOfDry[0], powerOfDry[1]);
        followed (FloatQuad::load (peakAndMeanEnvelope.data()), power, FloatQuad::load (peakAndMeanAttack.data()),
                  FloatQuad::load (peakAndMeanRelease.data()))
            .store (peakAndMeanEnvelope.data());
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
    const FloatQuad maxCut = FloatQuad::load (maxBandCutDb.data());
    FloatQuad masking[2];
    for (size_t side = 0; side < 2; ++side)
    {
        const float* e = bandEnvelope.data() + laneOf (0, side, 0);
        const float loudestDryBand = largerOf (largerOf (e[0], e[1]), largerOf (e[2], e[3]));
        const FloatQuad dryPower = envelope[side];
        const FloatQuad wetPower = envelope[2 + side];
        // A dry band under 4 % of its side's loudest band is not present; above 25 % it fully is.
        const FloatQuad presence = shaped ((dryPower / FloatQuad::fill (loudestDryBand + 1.0e-20f) - FloatQuad::fill (0.04f))
                                           / FloatQuad::fill (0.21f));
        masking[side] = presence * maskingCut (dryPower, wetPower, maxCut);
    }

    const FloatQuad attack = FloatQuad::fill (cutAttack);
    const FloatQuad releaseShort = FloatQuad::fill (cutReleaseShort);
    const FloatQuad releaseSpan = FloatQuad::fill (cutReleaseLong - cutReleaseShort);
    const FloatQuad releaseQuick = FloatQuad::fill (quickRelease);
    for (size_t side = 0; side < 2; ++side)
    {
        const FloatQuad own = masking[side];
        const FloatQuad opposite = masking[1 - side]; // the other side's masking of the same band
        const FloatQuad larger = largerOf (opposite, own); // equal values are the same number
        const FloatQuad letGo = FloatQuad::fill (quietness[side] * (1.0f - link)) * shaped (opposite / maxCut);
        const FloatQuad target = linkedTarget (own, larger, letGo, FloatQuad::fill (link), maxCut);

        // Deep cuts release more slowly than shallow ones; a quiet side lets go quickly. (letGo is
        // already within 0..1: a product of values in 0..1.)
        float* cutOfSide = bandCut.data() + side * numBands;
        const FloatQuad cut = FloatQuad::load (cutOfSide);
        const FloatQuad slow = releaseShort + shaped (cut / maxCut) * releaseSpan;
        const FloatQuad release = slow + letGo * (releaseQuick - slow);
        movedCut (cut, target, select (cut > target, release, attack)).store (cutOfSide);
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
    const FloatQuad wetPair = FloatQuad::of (wet[0], wet[1], wet[0], wet[1]);
    if (! (amount > 0.0f))
    {
        // Every shaping filter would see the unchanged wet: step them all on it, so their state
        // is current when Focus rises.
        shaper.stepLanes (0, lanesOf (wetPair));
        shaper.stepLanes (4, lanesOf (wetPair));
        return { bypassLeft, bypassRight };
    }

    // -g dB as a gain: exp (-dbToNeper x amount x g), each cut's exponent rounded as float first.
    const FloatQuad exponentPerDb = FloatQuad::fill (-dbToNeper * amount);
    const FloatQuad one = FloatQuad::fill (1.0f);
    const FloatQuad lossLeft = expOfLanes (exponentPerDb * FloatQuad::load (bandCut.data())) - one;
    const FloatQuad lossRight = expOfLanes (exponentPerDb * FloatQuad::load (bandCut.data() + numBands)) - one;
    const FloatQuad transientGain = expOfPairLanes (exponentPerDb * FloatQuad::loadPair (transientCut.data()));

    // How much of each band to take away, as pairs left, right: bands 0, 1 and bands 2, 3.
    const FloatQuad lossLow = interleavedLow (lossLeft, lossRight);
    const FloatQuad lossHigh = interleavedHigh (lossLeft, lossRight);
    const FloatQuad bandLoss[numBands] { lossLow, halvesSwapped (lossLow), lossHigh, halvesSwapped (lossHigh) };

    // Each band of a side sees the output of the band before it; both sides step together.
    FloatQuad out = wetPair;
    for (size_t band = 0; band < numBands; ++band)
    {
        const FloatQuad y = quadOf (shaper.stepPair (band * 2, lanesOf (out)));
        out = clamped32 (out + y * bandLoss[band]);
    }
    out = clamped32 (out * transientGain);

    alignas (16) float o[4];
    out.store (o);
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
