#include "dsp/focus/FocusStage.h"

#include "dsp/blocks/Blend.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/focus/FocusGainExp.h"
#include "dsp/focus/FocusWideLanes.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/Wide512Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The per-sample body is written once and built into both variants of tick.
#if defined(__GNUC__) || defined(__clang__)
    #define QN_FOCUS_INLINE __attribute__ ((always_inline)) inline
#else
    #define QN_FOCUS_INLINE inline
#endif

namespace quenor::dsp
{

namespace
{
using focusfilter::clamp32;
using focusfilter::flush;

constexpr float largestFloat = 3.40282347e38f;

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

// The rules for four lanes at once. Each lane has the bits of the same arithmetic written for one
// value; where a caller shows that a limit cannot apply, the limit is left out.

// smoothstep of x limited to [0, 1]; a NaN counts as 0.
FloatQuad shaped (FloatQuad x) noexcept
{
    const FloatQuad t = smallerOf (largerOf (FloatQuad::fill (0.0f), x), FloatQuad::fill (1.0f));
    return (FloatQuad::fill (3.0f) - FloatQuad::fill (2.0f) * t) * (t * t);
}

// A power envelope: rises with attack, falls with release; x is already within 0..16.
FloatQuad followedLimited (FloatQuad state, FloatQuad x, FloatQuad attack, FloatQuad release) noexcept
{
    const FloatQuad c = select (x > state, attack, release);
    return flushed ((FloatQuad::fill (1.0f) - c) * x + c * state);
}

// How much of the band the wet masks, 0..maxCut, from the dry and wet band powers. Both powers
// are finite and not negative: then the cut is finite, and +0 for a dry power of 0 (0 times
// values not below +0), so it needs no test for either.
FloatQuad maskingCutOfFinite (FloatQuad dryPower, FloatQuad wetPower, FloatQuad maxCut) noexcept
{
    // 3.16228e-5 is -45 dB of power: a dry band quieter than that hardly counts. 0.0630957 is
    // -12 dB: the wet starts to mask once it comes within about 12 dB of the dry.
    const FloatQuad presence = dryPower / (dryPower + FloatQuad::fill (3.16228e-5f));
    const FloatQuad masked = wetPower / (FloatQuad::fill (0.0630957f) * dryPower + wetPower + FloatQuad::fill (1.0e-20f));
    return presence * maxCut * shaped ((masked - FloatQuad::fill (0.15f)) / FloatQuad::fill (0.69f));
}

// The target cut of one side from its own amount and the other side's, linked by mu; x is how
// far the quiet side lets go of the other side's cut. The arguments are finite, so the target
// is finite too (the rule's test for a non-finite target changes nothing).
FloatQuad linkedTargetOfFinite (FloatQuad own, FloatQuad larger, FloatQuad x, FloatQuad mu, FloatQuad maxCut) noexcept
{
    const FloatQuad unlinked = (FloatQuad::fill (1.0f) - x) * own;
    const FloatQuad target = unlinked + mu * (larger - unlinked);
    return smallerOf (largerOf (FloatQuad::fill (0.0f), target), maxCut);
}

// Moves a cut towards its target with coefficient c; a cut that has almost reached a zero target
// ends at exactly 0, so dry silence leaves the wet untouched.
FloatQuad movedCut (FloatQuad cut, FloatQuad target, FloatQuad c) noexcept
{
    const FloatQuad moved = flushed ((FloatQuad::fill (1.0f) - c) * target + c * cut);
    return select ((target == FloatQuad::fill (0.0f)) & (moved < FloatQuad::fill (1.0e-5f)), FloatQuad::fill (0.0f), moved);
}

#if QN_FOCUS_WIDE
// The AVX2 build's forms of the same rules, eight lanes (side x 4 + band) at a time.

constexpr float maxCutOfLane[8] { FocusStage::maxBandCutDb[0], FocusStage::maxBandCutDb[1], FocusStage::maxBandCutDb[2],
                                  FocusStage::maxBandCutDb[3], FocusStage::maxBandCutDb[0], FocusStage::maxBandCutDb[1],
                                  FocusStage::maxBandCutDb[2], FocusStage::maxBandCutDb[3] };

QN_WIDE_INLINE FloatOct shaped (FloatOct x) noexcept
{
    const FloatOct t = smallerOf (largerOf (FloatOct::fill (0.0f), x), FloatOct::fill (1.0f));
    return (FloatOct::fill (3.0f) - FloatOct::fill (2.0f) * t) * (t * t);
}

QN_WIDE_INLINE FloatOct maskingCutOfFinite (FloatOct dryPower, FloatOct wetPower, FloatOct maxCut) noexcept
{
    const FloatOct presence = dryPower / (dryPower + FloatOct::fill (3.16228e-5f));
    const FloatOct masked = wetPower / (FloatOct::fill (0.0630957f) * dryPower + wetPower + FloatOct::fill (1.0e-20f));
    return presence * maxCut * shaped ((masked - FloatOct::fill (0.15f)) / FloatOct::fill (0.69f));
}

QN_WIDE_INLINE FloatOct linkedTargetOfFinite (FloatOct own, FloatOct larger, FloatOct x, FloatOct mu, FloatOct maxCut) noexcept
{
    const FloatOct unlinked = (FloatOct::fill (1.0f) - x) * own;
    const FloatOct target = unlinked + mu * (larger - unlinked);
    return smallerOf (largerOf (FloatOct::fill (0.0f), target), maxCut);
}

// The band cuts' targets from the band envelopes' dry and wet powers (finite and not negative):
// each band's masking cut as far as the band is present beside its side's loudest, let go as far
// as the other side's cut and letGoScale (each side's in its four lanes) say, linked by mu; and
// how far each lane lets go.
struct BandCutTargets
{
    FloatOct target, letGo;
};

QN_WIDE_INLINE BandCutTargets bandCutTargetsOfFinite (FloatOct dryPower, FloatOct wetPower, FloatOct maxCut,
                                                      FloatOct letGoScale, FloatOct mu) noexcept
{
    // Each side's loudest dry band in all four of its lanes (the envelopes are finite and not
    // negative, so the order of the comparisons does not matter).
    const FloatOct pairs = largerOf (dryPower, neighboursSwapped (dryPower));
    const FloatOct loudest = largerOf (pairs, pairsSwapped (pairs));
    const FloatOct presence = shaped ((dryPower / (loudest + FloatOct::fill (1.0e-20f)) - FloatOct::fill (0.04f))
                                      / FloatOct::fill (0.21f));
    const FloatOct own = presence * maskingCutOfFinite (dryPower, wetPower, maxCut);
    const FloatOct opposite = halvesSwapped (own);
    const FloatOct letGo = letGoScale * shaped (opposite / maxCut);
    return { linkedTargetOfFinite (own, largerOf (opposite, own), letGo, mu, maxCut), letGo };
}

// x limited to +-limit, 0 where not finite.
QN_WIDE_INLINE FloatOct limited (FloatOct x, float limit) noexcept
{
    const FloatOct limitedValue = smallerOf (largerOf (x, FloatOct::fill (-limit)), FloatOct::fill (limit));
    return keepWhere (absOf (x) <= FloatOct::fill (largestFloat), limitedValue);
}

// clamp32 of each lane: x within +-32, beyond it 32 with the sign of x, 0 where not finite.
QN_WIDE_INLINE FloatOct clamped32 (FloatOct x, FloatOct largest) noexcept
{
    const FloatOct a = absOf (x);
    const FloatOct bound = { _mm256_or_ps (_mm256_and_ps (x.v, _mm256_set1_ps (-0.0f)), _mm256_set1_ps (32.0f)) };
    return select (a <= FloatOct::fill (32.0f), x, keepWhere (a <= largest, bound));
}

// A quotient of the dry's image limited to 0..1.
QN_WIDE_INLINE FloatOct share (FloatOct q) noexcept
{
    return smallerOf (largerOf (q, FloatOct::fill (0.0f)), FloatOct::fill (1.0f));
}

QN_WIDE_INLINE FloatOct shapedBalance (FloatOct b) noexcept
{
    return shaped ((b - FloatOct::fill (0.05f)) / FloatOct::fill (0.2f));
}

QN_WIDE_INLINE FloatOct shapedRatio (FloatOct r) noexcept
{
    return shaped ((r - FloatOct::fill (3.0f)) / FloatOct::fill (5.0f));
}

QN_WIDE_INLINE FloatOct movedCut (FloatOct cut, FloatOct target, FloatOct c) noexcept
{
    const FloatOct moved = flushed ((FloatOct::fill (1.0f) - c) * target + c * cut);
    return select ((target == FloatOct::fill (0.0f)) & (moved < FloatOct::fill (1.0e-5f)), FloatOct::fill (0.0f), moved);
}

// The band cuts' step in the block loop, where its latency sets the pace. The same bits as
// movedCut after shaped (cut / maxCut), with two of their steps folded away, because the values
// there keep to narrow ranges:
//  - a cut is never below +0 and never NaN (it starts at +0; the target lies in {+0} u (0, maxCut]
//    and the coefficients in [0, 1], so both products and their sum are +0 or positive, and finite;
//    the flush and the snap give +0 or that sum). So cut / maxCut is +0 or positive, and limiting
//    it below by 0 (the larger of 0 and it) gives it back unchanged.
//  - the moved value p is therefore finite and +0 or positive, and for such floats the order of
//    their bits as whole numbers is the order of the values: the flush (p below 1e-20 becomes 0)
//    and the snap (p below 1e-5 becomes 0 where the target is 0) are one comparison of p's bits
//    with a per-lane bound chosen from the target before p is known.
QN_WIDE_INLINE FloatOct shapedOfNonNegative (FloatOct x) noexcept
{
    const FloatOct t = smallerOf (x, FloatOct::fill (1.0f));
    return (FloatOct::fill (3.0f) - FloatOct::fill (2.0f) * t) * (t * t);
}

// The least bits of a kept cut, less one: those of 1e-5 where the target is 0, else of 1e-20.
QN_WIDE_INLINE __m256i keptCutBound (FloatOct target) noexcept
{
    const __m256i floor = _mm256_set1_epi32 (0x1E3CE508 - 1); // bits of 1e-20f
    const __m256i snap = _mm256_set1_epi32 (0x3727C5AC - 1);  // bits of 1e-5f
    return _mm256_blendv_epi8 (floor, snap, _mm256_castps_si256 ((target == FloatOct::fill (0.0f)).bits));
}

QN_WIDE_INLINE FloatOct movedCutOfNonNegative (FloatOct cut, FloatOct target, FloatOct c, __m256i bound) noexcept
{
    const FloatOct p = (FloatOct::fill (1.0f) - c) * target + c * cut;
    return { _mm256_and_ps (_mm256_castsi256_ps (_mm256_cmpgt_epi32 (_mm256_castps_si256 (p.v), bound)), p.v) };
}

// The same for the transient cuts (left, right; the lanes above hold 0 and stay 0), whose values
// keep to the same ranges for the same reasons.
QN_WIDE_INLINE FloatQuad movedCutOfNonNegative (FloatQuad cut, FloatQuad target, FloatQuad c) noexcept
{
    const __m128i floor = _mm_set1_epi32 (0x1E3CE508 - 1);
    const __m128i snap = _mm_set1_epi32 (0x3727C5AC - 1);
    const __m128i bound = _mm_blendv_epi8 (floor, snap, _mm_castps_si128 (_mm_cmpeq_ps (target.v, _mm_setzero_ps())));
    const FloatQuad p = (FloatQuad::fill (1.0f) - c) * target + c * cut;
    return { _mm_and_ps (_mm_castsi128_ps (_mm_cmpgt_epi32 (_mm_castps_si128 (p.v), bound)), p.v) };
}
#endif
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
    // The path is read here and kept until the next prepare: above the baseline the per-sample
    // work takes its AVX2 build, and on the AVX-512 path the block form its AVX-512 build (the
    // same bits on every path).
    [[maybe_unused]] const simd::Path path = simd::activePath();
#if QN_FOCUS_WIDE
    wide = path != simd::Path::baseline;
#endif
#if QN_FOCUS_WIDE512
    wide512 = path == simd::Path::avx512;
#endif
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
    peakAndMeanEnvelope.fill (0.0f);
    transientCut.fill (0.0f);
    stereoPower.fill (0.0f);
}

#if QN_FOCUS_WIDE
// The 16 analysis lanes as two groups of eight: the quad loop of analyse, lane for lane.
__attribute__ ((target ("avx2"))) void FocusStage::analyseBandsWide (const float* inputs, FloatQuad* envelope) noexcept
{
    const FloatOct two = FloatOct::fill (2.0f);
    const FloatOct one = FloatOct::fill (1.0f);
    for (size_t half = 0; half < 2; ++half)
    {
        const size_t first = half * 8;
        const FloatOct x = FloatOct::of (FloatQuad::fill (inputs[2 * half]), FloatQuad::fill (inputs[2 * half + 1]));
        const FloatOct s1 = FloatOct::load (analysis.ic1eq.data() + first);
        const FloatOct s2 = FloatOct::load (analysis.ic2eq.data() + first);
        const FloatOct a2 = FloatOct::load (analysis.a2.data() + first);
        const FloatOct d = x - s2;
        const FloatOct band = FloatOct::load (analysis.a1.data() + first) * s1 + a2 * d;
        const FloatOct low = a2 * s1 + s2 + FloatOct::load (analysis.a3.data() + first) * d;
        flushed (two * band - s1).store (analysis.ic1eq.data() + first);
        flushed (two * low - s2).store (analysis.ic2eq.data() + first);
        const FloatOct y = flushed (FloatOct::load (analysis.k.data() + first) * band);

        const FloatOct power = y * y;
        const FloatOct v = keepWhere (power <= FloatOct::fill (largestFloat), smallerOf (power, FloatOct::fill (16.0f)));
        const FloatOct state = FloatOct::load (bandEnvelope.data() + first);
        const FloatOct c = select (v > state, FloatOct::load (envelopeAttack.data() + first),
                                   FloatOct::load (envelopeRelease.data() + first));
        const FloatOct followed = flushed ((one - c) * v + c * state);
        followed.store (bandEnvelope.data() + first);
        envelope[2 * half] = followed.low();
        envelope[2 * half + 1] = followed.high();
    }
}

// The gains of the band cuts (left, right) and of the transient cuts (lanes 2 and 3 hold exp (0) =
// 1 and are not used), each cut's exponent rounded as float first.
__attribute__ ((target ("avx2"))) void FocusStage::gainsWide (FloatQuad exponentPerDb, FloatQuad& left, FloatQuad& right,
                                                             FloatQuad& transient) noexcept
{
    left = focusgain::expOfLanesWide (exponentPerDb * FloatQuad::load (bandCut.data()));
    right = focusgain::expOfLanesWide (exponentPerDb * FloatQuad::load (bandCut.data() + numBands));
    transient = focusgain::expOfLanesWide (exponentPerDb * FloatQuad::loadPair (transientCut.data()));
}

// The band cuts of both sides at once: the quad loops of analyse, lane for lane.
__attribute__ ((target ("avx2"))) void FocusStage::updateBandCutsWide (float link, const float* letGoOfSide) noexcept
{
    const FloatOct dryPower = FloatOct::load (bandEnvelope.data());
    const FloatOct wetPower = FloatOct::load (bandEnvelope.data() + 2 * numBands);
    const FloatOct maxCut = FloatOct::load (maxCutOfLane);
    const BandCutTargets t = bandCutTargetsOfFinite (dryPower, wetPower, maxCut,
                                                     FloatOct::of (FloatQuad::fill (letGoOfSide[0]), FloatQuad::fill (letGoOfSide[1])),
                                                     FloatOct::fill (link));

    const FloatOct cut = FloatOct::load (bandCut.data());
    const FloatOct slow = FloatOct::fill (cutReleaseShort) + shaped (cut / maxCut) * FloatOct::fill (cutReleaseLong - cutReleaseShort);
    const FloatOct release = slow + t.letGo * (FloatOct::fill (quickRelease) - slow);
    movedCut (cut, t.target, select (cut > t.target, release, FloatOct::fill (cutAttack))).store (bandCut.data());
}
#endif

QN_FOCUS_INLINE void FocusStage::SampleGains::setBandLosses (FloatQuad left, FloatQuad right) noexcept
{
    // How much of each band to take away, as pairs left, right: bands 0, 1 and bands 2, 3.
    const FloatQuad lossLow = interleavedLow (left, right);
    const FloatQuad lossHigh = interleavedHigh (left, right);
    bandLoss[0] = lossLow;
    bandLoss[1] = halvesSwapped (lossLow);
    bandLoss[2] = lossHigh;
    bandLoss[3] = halvesSwapped (lossHigh);
}

template <bool wide>
QN_FOCUS_INLINE void FocusStage::analyse (float dryLeft, float dryRight, float wetLeft, float wetRight, SampleGains& g) noexcept
{
    const FloatQuad one = FloatQuad::fill (1.0f);
    const FloatQuad zero = FloatQuad::fill (0.0f);

    // Inputs: dry left, dry right, wet left, wet right. The bypass output keeps the wet as it is,
    // beyond +-32 too; the dry is limited to +-4, the wet to +-32 (a finite value limited is the
    // larger and smaller of it and the bounds), and non-finite samples become 0.
    alignas (16) float inputs[4];
    alignas (16) float bypass[4];
    {
        const FloatQuad in = FloatQuad::of (dryLeft, dryRight, wetLeft, wetRight);
        const QuadMask finite = absOf (in) <= FloatQuad::fill (largestFloat);
        const FloatQuad limit = FloatQuad::of (4.0f, 4.0f, 32.0f, 32.0f);
        keepWhere (finite, smallerOf (largerOf (in, zero - limit), limit)).store (inputs);
        keepWhere (finite, in).store (bypass);
    }
    const float* const dry = inputs;
    const float* const wet = inputs + 2;

    // Band analysis, four bands of one signal at a time: dry left, dry right, wet left, wet right.
    // Every input is already within +-32, as the filters need.
    FloatQuad envelope[4];
#if QN_FOCUS_WIDE
    if constexpr (wide)
        analyseBandsWide (inputs, envelope);
    else
#endif
    {
        const FloatQuad largest = FloatQuad::fill (largestFloat);
        for (size_t set = 0; set < 4; ++set)
        {
            const size_t first = set * numBands;
            const FloatQuad y = analysis.stepQuad (first, FloatQuad::fill (inputs[set]));
            // y is flushed, so finite: its power lies in [+0, +inf], where limiting it to 0..16 (0
            // for a non-finite value) is the smaller of it and 16 wherever it is finite.
            const FloatQuad power = y * y;
            const FloatQuad v = keepWhere (power <= largest, smallerOf (power, FloatQuad::fill (16.0f)));
            envelope[set] = followedLimited (FloatQuad::load (bandEnvelope.data() + first), v,
                                             FloatQuad::load (envelopeAttack.data() + first),
                                             FloatQuad::load (envelopeRelease.data() + first));
            envelope[set].store (bandEnvelope.data() + first);
        }
    }

    // The dry's powers: left, right, their product, -. (Lanes marked "-" are not used.)
    const FloatQuad dryProducts = FloatQuad::of (dry[0], dry[1], dry[0], 0.0f) * FloatQuad::of (dry[0], dry[1], dry[1], 0.0f);

    // The dry's fast and slow power envelopes, both sides at once. The dry is within +-4, so its
    // power lies within [0, 16] and needs no limit.
    const FloatQuad peakAndMean = followedLimited (FloatQuad::load (peakAndMeanEnvelope.data()), lowHalves (dryProducts, dryProducts),
                                                   FloatQuad::load (peakAndMeanAttack.data()),
                                                   FloatQuad::load (peakAndMeanRelease.data()));
    peakAndMean.store (peakAndMeanEnvelope.data());

    // The dry's stereo image (its balance, how much the sides overlap and how alike they are)
    // and its transients: the rules of both sides packed into quads, each lane with the
    // arithmetic of the rule written for one value.
    alignas (16) float image[4]; // left power, right power, cross power, -
    {
        const FloatQuad c = FloatQuad::fill (stereoCoefficient);
        const FloatQuad powers = flushed ((one - c) * dryProducts + c * FloatQuad::load (stereoPower.data()));
        powers.store (stereoPower.data());
        powers.store (image);
    }
    const float totalPower = image[0] + image[1];
    const float powerProduct = image[0] * image[1];
    const float positiveCross = largerOf (0.0f, image[2]);
    const bool balanced = totalPower > 1.0e-12f;
    const bool linked = balanced && powerProduct > 1.0e-20f;

    // The left side's share of the power, the overlap and the correlation, -. Where the rules
    // use them their quotients are finite, so limiting them to 0..1 is the larger and smaller
    // of them and the bounds; elsewhere they are left unused.
    alignas (16) float shares[4];
    smallerOf (largerOf (FloatQuad::of (image[0], 4.0f * powerProduct, positiveCross * positiveCross, 0.0f)
                             / FloatQuad::of (totalPower, totalPower * totalPower, powerProduct, 1.0f),
                         zero),
               one)
        .store (shares);
    const float balance[2] { balanced ? shares[0] : 0.5f, balanced ? 1.0f - shares[0] : 0.5f };

    alignas (16) float shapes[4];
    {
        const float overlap = shares[1];
        const float correlation = shares[2];
        shaped (FloatQuad::of ((0.85f * correlation + 0.15f) * overlap, correlation * overlap, 0.0f, 0.0f)).store (shapes);
    }
    const float link = linked ? shapes[0] : 0.0f;   // mu: how far the sides share their cuts
    const float centre = linked ? shapes[1] : 0.0f; // kappa: how much of the wet's side signal comes back

    // Peak over mean (left, right) and the peak's presence (left, right).
    const FloatQuad peakRatios = lowHalves (peakAndMean, peakAndMean)
                                 / (halvesSwapped (peakAndMean) + FloatQuad::of (1.0e-12f, 1.0e-12f, 3.16228e-5f, 3.16228e-5f));
    // Shaped balance (left, right) and shaped peak ratio (left, right).
    const FloatQuad balanceAndRatio = shaped ((lowHalves (FloatQuad::of (balance[0], balance[1], 0.0f, 0.0f), peakRatios)
                                               - FloatQuad::of (0.05f, 0.05f, 3.0f, 3.0f))
                                              / FloatQuad::of (0.2f, 0.2f, 5.0f, 5.0f));
    const FloatQuad quietness = one - balanceAndRatio; // left, right, -, -
    // How far each side lets go of the other side's cut: left, right, -, -.
    const FloatQuad letGoScale = quietness * FloatQuad::fill (1.0f - link);
    alignas (16) float letGoOfSide[4];
    letGoScale.store (letGoOfSide);

#if QN_FOCUS_WIDE
    if constexpr (wide)
        updateBandCutsWide (link, letGoOfSide);
    else
#endif
    {
        // Band cuts, one side's four bands at a time. The band envelopes are stored flushed, so they
        // are finite, and as followed powers not negative; so is everything derived from them here.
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
            masking[side] = presence * maskingCutOfFinite (dryPower, wetPower, maxCut);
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
            const FloatQuad letGo = FloatQuad::fill (letGoOfSide[side]) * shaped (opposite / maxCut);
            const FloatQuad target = linkedTargetOfFinite (own, larger, letGo, FloatQuad::fill (link), maxCut);

            // Deep cuts release more slowly than shallow ones; a quiet side lets go quickly. (letGo is
            // already within 0..1: a product of values in 0..1.)
            float* cutOfSide = bandCut.data() + side * numBands;
            const FloatQuad cut = FloatQuad::load (cutOfSide);
            const FloatQuad slow = releaseShort + shaped (cut / maxCut) * releaseSpan;
            const FloatQuad release = slow + letGo * (releaseQuick - slow);
            movedCut (cut, target, select (cut > target, release, attack)).store (cutOfSide);
        }
    }

    // Transient cut: the dry's fast envelope well above its slow one. Lanes left, right, -, -.
    // The transients are finite and not negative (products of such values), so they need no
    // test, and of two equal ones either is the larger.
    {
        const FloatQuad maxTransient = FloatQuad::fill (maxTransientCutDb);
        const FloatQuad transient = halvesSwapped ((balanceAndRatio * maxTransient) * peakRatios);
        const FloatQuad opposite = neighboursSwapped (transient);
        const FloatQuad letGo = letGoScale * shaped (opposite / maxTransient);
        const FloatQuad target = linkedTargetOfFinite (transient, largerOf (transient, opposite), letGo, FloatQuad::fill (link),
                                                       maxTransient);
        const FloatQuad cut = FloatQuad::loadPair (transientCut.data());
        const FloatQuad release = FloatQuad::fill (transientRelease) + letGo * FloatQuad::fill (quickRelease - transientRelease);
        movedCut (cut, target, select (cut > target, release, FloatQuad::fill (transientAttack))).storePair (transientCut.data());
    }

    const float amount = shaped (focusSmoother.next());
    g.wet[0] = wet[0];
    g.wet[1] = wet[1];
    g.bypass[0] = bypass[2];
    g.bypass[1] = bypass[3];
    g.amount = amount;
    g.centre = centre;
    g.active = amount > 0.0f;
    if (! g.active)
        return;

    // -g dB as a gain: exp (-dbToNeper x amount x g), each cut's exponent rounded as float first.
    const FloatQuad exponentPerDb = FloatQuad::fill (-dbToNeper * amount);
    FloatQuad lossLeft, lossRight;
#if QN_FOCUS_WIDE
    if constexpr (wide)
    {
        gainsWide (exponentPerDb, lossLeft, lossRight, g.transientGain);
        lossLeft = lossLeft - one;
        lossRight = lossRight - one;
    }
    else
#endif
    {
        lossLeft = focusgain::expOfLanes (exponentPerDb * FloatQuad::load (bandCut.data())) - one;
        lossRight = focusgain::expOfLanes (exponentPerDb * FloatQuad::load (bandCut.data() + numBands)) - one;
        g.transientGain = focusgain::expOfLanes<true> (exponentPerDb * FloatQuad::loadPair (transientCut.data()));
    }

    g.setBandLosses (lossLeft, lossRight);
}

QN_FOCUS_INLINE StereoPair FocusStage::shape (const SampleGains& g) noexcept
{
    // Shaping lanes are band x 2 + side, so a band's two sides sit side by side.
    const FloatQuad wetPair = FloatQuad::of (g.wet[0], g.wet[1], g.wet[0], g.wet[1]);
    if (! g.active)
    {
        // Every shaping filter would see the unchanged wet: step them all on it, so their state
        // is current when Focus rises.
        shaper.stepQuad (0, wetPair);
        shaper.stepQuad (4, wetPair);
        return { g.bypass[0], g.bypass[1] };
    }

    // Each band of a side sees the output of the band before it; both sides step together (lanes
    // 0 and 1 of each pair). The filter's output is flushed and the band's output limited to +-32,
    // and both limits almost never change anything: so the chain first runs without them, noting
    // whether any would have acted, and only then runs again with them from the same states. The
    // states are flushed off the chain. Either way every value has the bits of the limited chain.
    const FloatQuad upper = FloatQuad::fill (32.0f);
    FloatQuad out = wetPair;
    FloatQuad next1[numBands], next2[numBands], filtered[numBands], outputs[numBands];
    for (size_t band = 0; band < numBands; ++band)
    {
        const size_t first = band * 2;
        const FloatQuad s1 = FloatQuad::loadPair (shaper.ic1eq.data() + first);
        const FloatQuad s2 = FloatQuad::loadPair (shaper.ic2eq.data() + first);
        const FloatQuad a1 = FloatQuad::loadPair (shaper.a1.data() + first);
        const FloatQuad a2 = FloatQuad::loadPair (shaper.a2.data() + first);
        const FloatQuad a3 = FloatQuad::loadPair (shaper.a3.data() + first);
        // focusfilter::stepLimited, its limits taken apart.
        const FloatQuad d = out - s2;
        const FloatQuad bandOut = a1 * s1 + a2 * d;
        const FloatQuad low = a2 * s1 + s2 + a3 * d;
        next1[band] = FloatQuad::fill (2.0f) * bandOut - s1;
        next2[band] = FloatQuad::fill (2.0f) * low - s2;
        filtered[band] = FloatQuad::loadPair (shaper.k.data() + first) * bandOut;
        // out is within +-32, the filter's output finite and the loss within [-1, 0]: the sum is
        // finite, so the limit changes it only beyond +-32.
        out = out + filtered[band] * g.bandLoss[band];
        outputs[band] = out;
    }

    // Two bands' pairs to a quad: lanes band b left, right, band b + 1 left, right, as the states
    // are stored.
    const FloatQuad filteredLow = lowHalves (filtered[0], filtered[1]);
    const FloatQuad filteredHigh = lowHalves (filtered[2], filtered[3]);
    const QuadMask plain = sameBits (flushed (filteredLow), filteredLow) & sameBits (flushed (filteredHigh), filteredHigh)
                           & (absOf (lowHalves (outputs[0], outputs[1])) <= upper)
                           & (absOf (lowHalves (outputs[2], outputs[3])) <= upper);
    if (laneBits (plain) == 15)
    {
        flushed (lowHalves (next1[0], next1[1])).store (shaper.ic1eq.data());
        flushed (lowHalves (next1[2], next1[3])).store (shaper.ic1eq.data() + 4);
        flushed (lowHalves (next2[0], next2[1])).store (shaper.ic2eq.data());
        flushed (lowHalves (next2[2], next2[3])).store (shaper.ic2eq.data() + 4);
    }
    else
    {
        // Out of line: the chain with its limits, from the states as they were.
        const FloatQuad lower = FloatQuad::fill (-32.0f);
        out = wetPair;
        for (size_t band = 0; band < numBands; ++band)
        {
            const FloatQuad y = shaper.stepPair (band * 2, out);
            out = smallerOf (largerOf (out + y * g.bandLoss[band], lower), upper);
        }
    }
    // The gain lies within [0, 1] (an exponential of a value not above 0), so the product stays
    // within +-32 and needs no limit.
    out = out * g.transientGain;

    alignas (16) float o[4];
    out.store (o);
    if (g.centre > 0.0f)
    {
        // A centred dry: bring back most of the wet's own side signal, so Focus does not narrow it.
        const float mid = 0.5f * (o[0] + o[1]);
        float side = 0.5f * (o[0] - o[1]);
        const float sideIn = 0.5f * (g.wet[0] - g.wet[1]);
        side = side + (sideIn - side) * 0.85f * g.centre * g.amount;
        o[0] = clamp32 (mid + side);
        o[1] = clamp32 (mid - side);
    }

    return { o[0], o[1] };
}

// The block form: the analysis of a run of samples first, then their shaping. Neither half feeds
// the other within a run, so each half's long chains of dependent steps overlap from sample to
// sample instead of waiting for each other.
template <bool wide>
QN_FOCUS_INLINE void FocusStage::processBody (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight,
                                              int numSamples) noexcept
{
    constexpr int run = 32;
    SampleGains gains[run];
    for (int start = 0; start < numSamples; start += run)
    {
        const int n = std::min (run, numSamples - start);
        for (int i = 0; i < n; ++i)
            analyse<wide> (dryLeft[start + i], dryRight[start + i], wetLeft[start + i], wetRight[start + i], gains[i]);
        for (int i = 0; i < n; ++i)
        {
            const StereoPair out = shape (gains[i]);
            wetLeft[start + i] = out.left;
            wetRight[start + i] = out.right;
        }
    }
}

#if QN_FOCUS_WIDE
// Built with VEX encoding (three-operand forms, so fewer register copies); the same IEEE
// operations in the same order, with no fused multiply-add, so the same bits.
__attribute__ ((target ("avx2"))) StereoPair FocusStage::tickWide (float dryLeft, float dryRight, float wetLeft,
                                                                  float wetRight) noexcept
{
    SampleGains g;
    analyse<true> (dryLeft, dryRight, wetLeft, wetRight, g);
    return shape (g);
}

__attribute__ ((target ("avx2"))) void FocusStage::processWide (const float* dryLeft, const float* dryRight, float* wetLeft,
                                                               float* wetRight, int numSamples) noexcept
{
#if QN_FOCUS_WIDE512
    if (wide512)
    {
        for (int start = 0; start < numSamples; start += wideRun)
            processRunWide512 (dryLeft + start, dryRight + start, wetLeft + start, wetRight + start, std::min (wideRun, numSamples - start));
        return;
    }
#endif
    for (int start = 0; start < numSamples; start += wideRun)
        processRunWide (dryLeft + start, dryRight + start, wetLeft + start, wetRight + start, std::min (wideRun, numSamples - start));
}

#define QN_FOCUS_RUN processRunWide
#define QN_FOCUS_RUN_TARGET __attribute__ ((target ("avx2")))
#define QN_FOCUS_RUN_LAMBDA __attribute__ ((target ("avx2"), always_inline))
#include "dsp/focus/FocusRunWide.h"
#undef QN_FOCUS_RUN
#undef QN_FOCUS_RUN_TARGET
#undef QN_FOCUS_RUN_LAMBDA

#if QN_FOCUS_WIDE512
    #define QN_FOCUS_RUN processRunWide512
    #define QN_FOCUS_RUN_TARGET QN_WIDE512_LANES
    #define QN_FOCUS_RUN_LAMBDA __attribute__ ((target ("avx512f,avx512dq,avx512vl,avx512bw,avx2"), always_inline))
    #include "dsp/focus/FocusRunWide.h"
    #undef QN_FOCUS_RUN
    #undef QN_FOCUS_RUN_TARGET
    #undef QN_FOCUS_RUN_LAMBDA
    #endif
#endif

StereoPair FocusStage::tickDefault (float dryLeft, float dryRight, float wetLeft, float wetRight) noexcept
{
    SampleGains g;
    analyse<false> (dryLeft, dryRight, wetLeft, wetRight, g);
    return shape (g);
}

void FocusStage::processDefault (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight,
                                 int numSamples) noexcept
{
    processBody<false> (dryLeft, dryRight, wetLeft, wetRight, numSamples);
}

} // namespace quenor::dsp
