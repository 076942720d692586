#pragma once

// The Focus stage's kernel, written once over the lanes and stamped per instruction set by
// FocusStage.cpp (the only file that includes this one). Every lane has the arithmetic of the
// rule written for one value, in the same order, so every stamp gives the same bits.

#include "dsp/blocks/Blend.h"
#include "dsp/focus/FocusBandFilter.h"
#include "dsp/focus/FocusGainExp.h"
#include "dsp/focus/FocusStage.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenor::dsp
{

namespace focusrun
{
using simd::float4;
using simd::fill;
using simd::load;
using simd::select;
using simd::store;
using focusfilter::clamped32;
using focusfilter::flushed;
using focusfilter::largerOf;
using focusfilter::smallerOf;

constexpr float largestFloat = 3.40282347e38f;

// ln(10) / 20: exp(-dbToNeper x g) is a gain of -g dB.
constexpr float dbToNeper = 0.115129255f;

// smoothstep of x limited to [0, 1]; a NaN counts as 0.
inline float shaped (float x) noexcept
{
    return smoothstep (smallerOf (largerOf (0.0f, x), 1.0f));
}

// The same rules over lanes. Where a caller shows that a limit cannot apply, the limit is left out.

template <class V>
QN_SIMD_INLINE V shaped (V x) noexcept
{
    const V t = smallerOf (largerOf (fill<V> (0.0f), x), fill<V> (1.0f));
    return (fill<V> (3.0f) - fill<V> (2.0f) * t) * (t * t);
}

// How much of the band the wet masks, 0..maxCut, from the dry and wet band powers. Both powers
// are finite and not negative: then the cut is finite, and +0 for a dry power of 0 (0 times
// values not below +0), so it needs no test for either.
template <class V>
QN_SIMD_INLINE V maskingCutOfFinite (V dryPower, V wetPower, V maxCut) noexcept
{
    // 3.16228e-5 is -45 dB of power: a dry band quieter than that hardly counts. 0.0630957 is
    // -12 dB: the wet starts to mask once it comes within about 12 dB of the dry.
    const V presence = dryPower / (dryPower + fill<V> (3.16228e-5f));
    const V masked = wetPower / (fill<V> (0.0630957f) * dryPower + wetPower + fill<V> (1.0e-20f));
    return presence * maxCut * shaped ((masked - fill<V> (0.15f)) / fill<V> (0.69f));
}

// The target cut of one side from its own amount and the other side's, linked by mu; x is how
// far the quiet side lets go of the other side's cut. The arguments are finite, so the target
// is finite too (the rule's test for a non-finite target changes nothing).
template <class V>
QN_SIMD_INLINE V linkedTargetOfFinite (V own, V larger, V x, V mu, V maxCut) noexcept
{
    const V unlinked = (fill<V> (1.0f) - x) * own;
    const V target = unlinked + mu * (larger - unlinked);
    return smallerOf (largerOf (fill<V> (0.0f), target), maxCut);
}

// The band cuts' targets from the band envelopes' dry and wet powers (finite and not negative),
// lane side x 4 + band: each band's masking cut as far as the band is present beside its side's
// loudest, let go as far as the other side's cut and letGoScale (each side's in its four lanes)
// say, linked by mu; and how far each lane lets go.
template <class float8>
struct BandCutTargets
{
    float8 target {}, letGo {};
};

template <class float8>
QN_SIMD_INLINE BandCutTargets<float8> bandCutTargetsOfFinite (float8 dryPower, float8 wetPower, float8 maxCut, float8 letGoScale,
                                                              float8 mu) noexcept
{
    // Each side's loudest dry band in all four of its lanes (the envelopes are finite and not
    // negative, so the order of the comparisons does not matter).
    const float8 pairs = largerOf (dryPower, simd::neighboursSwapped (dryPower));
    const float8 loudest = largerOf (pairs, simd::pairsSwapped (pairs));
    // A dry band under 4 % of its side's loudest band is not present; above 25 % it fully is.
    const float8 presence = shaped ((dryPower / (loudest + fill<float8> (1.0e-20f)) - fill<float8> (0.04f)) / fill<float8> (0.21f));
    const float8 own = presence * maskingCutOfFinite (dryPower, wetPower, maxCut);
    const float8 opposite = simd::halvesSwapped (own); // the other side's masking of the same band
    const float8 letGo = letGoScale * shaped (opposite / maxCut);
    return { linkedTargetOfFinite (own, largerOf (opposite, own), letGo, mu, maxCut), letGo };
}

// x limited to +-limit, 0 where not finite.
template <class V>
QN_SIMD_INLINE V limited (V x, float limit) noexcept
{
    const V limitedValue = smallerOf (largerOf (x, fill<V> (-limit)), fill<V> (limit));
    return simd::keep (simd::abs (x) <= fill<V> (largestFloat), limitedValue);
}

// A quotient of the dry's image limited to 0..1.
template <class V>
QN_SIMD_INLINE V share (V q) noexcept
{
    return smallerOf (largerOf (q, fill<V> (0.0f)), fill<V> (1.0f));
}

template <class V>
QN_SIMD_INLINE V shapedBalance (V b) noexcept
{
    return shaped ((b - fill<V> (0.05f)) / fill<V> (0.2f));
}

template <class V>
QN_SIMD_INLINE V shapedRatio (V r) noexcept
{
    return shaped ((r - fill<V> (3.0f)) / fill<V> (5.0f));
}

// The cuts' step, where its latency sets the pace. The same bits as moving a cut towards its
// target (flushed, and snapped to 0 below 1e-5 where the target is 0, so dry silence leaves the
// wet untouched) after shaped (cut / maxCut), with two of their steps folded away, because the
// values there keep to narrow ranges:
//  - a cut is never below +0 and never NaN (it starts at +0; the target lies in {+0} u (0, maxCut]
//    and the coefficients in [0, 1], so both products and their sum are +0 or positive, and finite;
//    the flush and the snap give +0 or that sum). So cut / maxCut is +0 or positive, and limiting
//    it below by 0 (the larger of 0 and it) gives it back unchanged.
//  - the moved value p is therefore finite and +0 or positive (never NaN): the flush (p below
//    1e-20 becomes 0) and the snap (p below 1e-5 becomes 0 where the target is 0) are one
//    comparison of p with a per-lane least kept value chosen from the target before p is known.
template <class V>
QN_SIMD_INLINE V shapedOfNonNegative (V x) noexcept
{
    const V t = smallerOf (x, fill<V> (1.0f));
    return (fill<V> (3.0f) - fill<V> (2.0f) * t) * (t * t);
}

// The least kept cut: 1e-5 where the target is 0, else 1e-20.
template <class V>
QN_SIMD_INLINE V keptCutBound (V target) noexcept
{
    return select (target == fill<V> (0.0f), fill<V> (1.0e-5f), fill<V> (1.0e-20f));
}

template <class V>
QN_SIMD_INLINE V movedCutOfNonNegative (V cut, V target, V c, V least) noexcept
{
    const V p = (fill<V> (1.0f) - c) * target + c * cut;
    return simd::keep (p >= least, p);
}

// Lanes 0..7 of a, b interleaved: a0, b0, a1, b1, ... a7, b7 at out[0..15].
template <class float8>
QN_SIMD_INLINE void storeInterleaved (float8 a, float8 b, float* out) noexcept
{
    store (out, simd::interleavedLow (a, b));
    store (out + 8, simd::interleavedHigh (a, b));
}

// Eight rows of eight floats (row r at rows + 8 r) as eight columns: column c holds lane c of
// every row, row r in its lane r.
template <class float8>
QN_SIMD_INLINE void transposed (const float* rows, float8* columns) noexcept
{
    using simd::shuffle;
    float8 r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = load<float8> (rows + 8 * i);
    // Within each half of four lanes: rows 2j and 2j + 1 interleaved, low pairs and high pairs.
    float8 t[8];
    for (int i = 0; i < 4; ++i)
    {
        t[2 * i] = shuffle<0, 8, 1, 9, 4, 12, 5, 13> (r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = shuffle<2, 10, 3, 11, 6, 14, 7, 15> (r[2 * i], r[2 * i + 1]);
    }
    // Then pairs of those: each half holds one column of four rows.
    float8 u[8];
    for (int i = 0; i < 2; ++i)
    {
        const int j = 4 * i;
        u[j] = shuffle<0, 1, 8, 9, 4, 5, 12, 13> (t[j], t[j + 2]);
        u[j + 1] = shuffle<2, 3, 10, 11, 6, 7, 14, 15> (t[j], t[j + 2]);
        u[j + 2] = shuffle<0, 1, 8, 9, 4, 5, 12, 13> (t[j + 1], t[j + 3]);
        u[j + 3] = shuffle<2, 3, 10, 11, 6, 7, 14, 15> (t[j + 1], t[j + 3]);
    }
    for (int c = 0; c < 4; ++c)
    {
        columns[c] = shuffle<0, 1, 2, 3, 8, 9, 10, 11> (u[c], u[c + 4]);
        columns[c + 4] = shuffle<4, 5, 6, 7, 12, 13, 14, 15> (u[c], u[c + 4]);
    }
}

// The pair at p (two floats) in every pair of lanes: p0 p1 p0 p1 ...
template <bool wide>
QN_SIMD_INLINE simd::float8For<wide> pairInEveryLane (const float* p) noexcept
{
    // As one double, so that it takes one broadcast.
    double pair = 0.0;
    std::memcpy (&pair, p, sizeof (pair));
    return simd::fromBits<simd::float8For<wide>> (simd::bitsOf (fill<simd::double4For<wide>> (pair)));
}

// p[0] in lanes 0..3, p[1] in lanes 4..7 (the pair broadcast, then one permute).
template <bool wide>
QN_SIMD_INLINE simd::float8For<wide> pairInHalves (const float* p) noexcept
{
    return simd::permute<0, 0, 0, 0, 1, 1, 1, 1> (pairInEveryLane<wide> (p));
}

// What the analysis of one sample hands to the shaping filters.
struct SampleGains
{
    float4 bandLoss[FocusStage::numBands] {}; // the loss of each band as a pair left, right
    float4 transientGain {};                  // left, right
    float wet[2] {};                          // within +-32
    float bypass[2] {};
    float amount = 0.0f;
    float centre = 0.0f;
    bool active = false; // amount above 0

    // The band losses from each side's four (bands 0..3 in lanes 0..3).
    QN_SIMD_INLINE void setBandLosses (float4 left, float4 right) noexcept
    {
        // How much of each band to take away, as pairs left, right: bands 0, 1 and bands 2, 3.
        const float4 lossLow = simd::interleavedLow (left, right);
        const float4 lossHigh = simd::interleavedHigh (left, right);
        bandLoss[0] = lossLow;
        bandLoss[1] = simd::halvesSwapped (lossLow);
        bandLoss[2] = lossHigh;
        bandLoss[3] = simd::halvesSwapped (lossHigh);
    }
};
} // namespace focusrun

struct FocusRun
{
    // At most this many samples at once, a multiple of 8 of them worked on together where no
    // state links them.
    static constexpr int runLength = 64;

    // The stamped kernel: process of a block of any length, a run at a time. wide: stamped for
    // AVX2 or above (the exponentials' table is read with one gather).
    template <bool wide>
    static QN_SIMD_INLINE void process (FocusStage& stage, const float* dryLeft, const float* dryRight, float* wetLeft,
                                        float* wetRight, int numSamples) noexcept
    {
        for (int start = 0; start < numSamples; start += runLength)
            processRun<wide> (stage, dryLeft + start, dryRight + start, wetLeft + start, wetRight + start,
                        std::min (runLength, numSamples - start));
    }

    // One sample's shaping chain, for the runs where Focus is not at work on every sample.
    static QN_SIMD_INLINE StereoPair shape (FocusStage& stage, const focusrun::SampleGains& g) noexcept
    {
        using namespace focusrun;
        using simd::shuffle;
        auto& shaper = stage.shaper;
        // Shaping lanes are band x 2 + side, so a band's two sides sit side by side.
        const float4 wetPair { g.wet[0], g.wet[1], g.wet[0], g.wet[1] };
        if (! g.active)
        {
            // Every shaping filter would see the unchanged wet: step them all on it, so their state
            // is current when Focus rises.
            shaper.stepLanes (0, wetPair);
            shaper.stepLanes (4, wetPair);
            return { g.bypass[0], g.bypass[1] };
        }

        // Each band of a side sees the output of the band before it; both sides step together (lanes
        // 0 and 1 of each pair). The filter's output is flushed and the band's output limited to +-32,
        // and both limits almost never change anything: so the chain first runs without them, noting
        // whether any would have acted, and only then runs again with them from the same states. The
        // states are flushed off the chain. Either way every value has the bits of the limited chain.
        const float4 upper = fill<float4> (32.0f);
        float4 out = wetPair;
        float4 next1[FocusStage::numBands], next2[FocusStage::numBands], filtered[FocusStage::numBands],
            outputs[FocusStage::numBands];
        for (size_t band = 0; band < FocusStage::numBands; ++band)
        {
            const size_t first = band * 2;
            const float4 s1 = simd::loadLow<float4> (shaper.ic1eq.data() + first);
            const float4 s2 = simd::loadLow<float4> (shaper.ic2eq.data() + first);
            const float4 a1 = simd::loadLow<float4> (shaper.a1.data() + first);
            const float4 a2 = simd::loadLow<float4> (shaper.a2.data() + first);
            const float4 a3 = simd::loadLow<float4> (shaper.a3.data() + first);
            // focusfilter::stepLimited, its limits taken apart.
            const float4 d = out - s2;
            const float4 bandOut = a1 * s1 + a2 * d;
            const float4 low = a2 * s1 + s2 + a3 * d;
            next1[band] = fill<float4> (2.0f) * bandOut - s1;
            next2[band] = fill<float4> (2.0f) * low - s2;
            filtered[band] = simd::loadLow<float4> (shaper.k.data() + first) * bandOut;
            // out is within +-32, the filter's output finite and the loss within [-1, 0]: the sum is
            // finite, so the limit changes it only beyond +-32.
            out = out + filtered[band] * g.bandLoss[band];
            outputs[band] = out;
        }

        // Two bands' pairs to four lanes: band b left, right, band b + 1 left, right, as the states
        // are stored.
        const auto lowHalves = [] (float4 a, float4 b) __attribute__ ((always_inline)) { return shuffle<0, 1, 4, 5> (a, b); };
        const float4 filteredLow = lowHalves (filtered[0], filtered[1]);
        const float4 filteredHigh = lowHalves (filtered[2], filtered[3]);
        const auto plain = simd::sameBits (flushed (filteredLow), filteredLow) & simd::sameBits (flushed (filteredHigh), filteredHigh)
                           & (simd::abs (lowHalves (outputs[0], outputs[1])) <= upper)
                           & (simd::abs (lowHalves (outputs[2], outputs[3])) <= upper);
        if (simd::all (plain))
        {
            store (shaper.ic1eq.data(), flushed (lowHalves (next1[0], next1[1])));
            store (shaper.ic1eq.data() + 4, flushed (lowHalves (next1[2], next1[3])));
            store (shaper.ic2eq.data(), flushed (lowHalves (next2[0], next2[1])));
            store (shaper.ic2eq.data() + 4, flushed (lowHalves (next2[2], next2[3])));
        }
        else
        {
            // The chain with its limits, from the states as they were.
            const float4 lower = fill<float4> (-32.0f);
            out = wetPair;
            for (size_t band = 0; band < FocusStage::numBands; ++band)
            {
                const float4 y = shaper.stepPair (band * 2, out);
                out = smallerOf (largerOf (out + y * g.bandLoss[band], lower), upper);
            }
        }
        // The gain lies within [0, 1] (an exponential of a value not above 0), so the product stays
        // within +-32 and needs no limit.
        out = out * g.transientGain;

        float o[2] { out[0], out[1] };
        if (g.centre > 0.0f)
        {
            // A centred dry: bring back most of the wet's own side signal, so Focus does not narrow it.
            const float mid = 0.5f * (o[0] + o[1]);
            float side = 0.5f * (o[0] - o[1]);
            const float sideIn = 0.5f * (g.wet[0] - g.wet[1]);
            side = side + (sideIn - side) * 0.85f * g.centre * g.amount;
            o[0] = focusfilter::clamp32 (mid + side);
            o[1] = focusfilter::clamp32 (mid - side);
        }
        return { o[0], o[1] };
    }

    // A run of samples, in passes. The dry analysis does not depend on the wet, the wet analysis
    // only on the wet input, and neither on the cuts or the shaping; so everything that is not a
    // recurrence works on eight samples at once, and the recurrences that are left run side by
    // side, so that their latencies overlap. Every lane has the arithmetic of the rules written for
    // one value (FocusReferenceStage in the tests), in the same order:
    //  1. the inputs limited, eight samples at a time;
    //  2. sample by sample, the analysis recurrences: the dry's peak, mean and stereo powers in one
    //     group of eight lanes, the 16 band filters with their envelopes in two more;
    //  3. what the dry's powers say (balance, link, centre, the transient cut's targets), eight
    //     samples at a time, then the band cuts' targets, one sample (eight lanes) at a time;
    //  4. sample by sample, the cuts (the recurrences left), their gains and the shaping chain;
    //  5. the transient gains and the centring, eight samples at a time.
    template <bool wide>
    static QN_SIMD_INLINE void processRun (FocusStage& st, const float* dryLeft, const float* dryRight, float* wetLeft,
                                           float* wetRight, int n) noexcept
    {
        using namespace focusrun;
        // Eight lanes in one register where the stamp has them, else as a pair (see Lanes.h).
        using float8 = simd::float8For<wide>;
        using int32x8 = simd::MaskOf<float8>;
        using simd::keep;
        using simd::shuffle;
        constexpr int N = runLength;
        const int groups = (n + 7) / 8;
        const int padded = groups * 8;
        const float8 one = fill<float8> (1.0f);
        const float8 zero = fill<float8> (0.0f);

        // 1. The inputs (0 past the end of the run, so whole groups of eight can be read).
        alignas (32) float given[4][N];
        std::memcpy (given[0], dryLeft, static_cast<size_t> (n) * sizeof (float));
        std::memcpy (given[1], dryRight, static_cast<size_t> (n) * sizeof (float));
        std::memcpy (given[2], wetLeft, static_cast<size_t> (n) * sizeof (float));
        std::memcpy (given[3], wetRight, static_cast<size_t> (n) * sizeof (float));
        for (int i = n; i < padded; ++i)
            given[0][i] = given[1][i] = given[2][i] = given[3][i] = 0.0f;

        // Limited dry and wet as pairs left, right of each sample; the wet unlimited but finite.
        // (The wet pairs have room for the shaping chain to read past the run; see step 4.)
        alignas (32) float dryPairs[2 * N];
        alignas (32) float wetPairs[2 * (N + 8)];
        alignas (32) float wetOfSide[2][N];
        alignas (32) float bypass[2][N];
        {
            const float8 largest = fill<float8> (largestFloat);
            for (int g = 0; g < groups; ++g)
            {
                const int first = g * 8;
                storeInterleaved (limited (load<float8> (given[0] + first), 4.0f), limited (load<float8> (given[1] + first), 4.0f),
                                  dryPairs + 2 * first);
                const float8 wl = load<float8> (given[2] + first);
                const float8 wr = load<float8> (given[3] + first);
                const float8 limitedLeft = limited (wl, 32.0f);
                const float8 limitedRight = limited (wr, 32.0f);
                storeInterleaved (limitedLeft, limitedRight, wetPairs + 2 * first);
                store (wetOfSide[0] + first, limitedLeft);
                store (wetOfSide[1] + first, limitedRight);
                store (bypass[0] + first, keep (simd::abs (wl) <= largest, wl));
                store (bypass[1] + first, keep (simd::abs (wr) <= largest, wr));
            }
        }

        alignas (32) float amountOf[N];
        bool allActive = true;
        if (st.focusSmoother.countdown <= 0)
        {
            // No ramp: next () would give the same value on every sample and change nothing.
            const float amount = shaped (st.focusSmoother.current);
            for (int g = 0; g < groups; ++g)
                store (amountOf + 8 * g, fill<float8> (amount));
            allActive = amount > 0.0f;
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                amountOf[i] = shaped (st.focusSmoother.next());
                allActive = allActive && amountOf[i] > 0.0f;
            }
        }
        for (int i = n; i < padded; ++i)
            amountOf[i] = 0.0f;
        // -dbToNeper x amount: a cut's exponent per dB.
        alignas (32) float exponentPerDbOf[N];
        for (int g = 0; g < groups; ++g)
            store (exponentPerDbOf + 8 * g, fill<float8> (-dbToNeper) * load<float8> (amountOf + 8 * g));

        // 2. Per sample: peak left, right, mean left, right, stereo power left, right, cross, - (a
        // lane that is not used), and the 16 band envelopes.
        alignas (32) float dryEnvelopes[8 * N];
        alignas (32) float bandEnvelopes[16 * N];
        {
            auto& analysis = st.analysis;
            const float8 dryAttack = simd::fromHalves<float8> (load<float4> (st.peakAndMeanAttack.data()), fill<float4> (st.stereoCoefficient));
            const float8 dryRelease = simd::fromHalves<float8> (load<float4> (st.peakAndMeanRelease.data()), fill<float4> (st.stereoCoefficient));
            float8 dryState = simd::fromHalves<float8> (load<float4> (st.peakAndMeanEnvelope.data()), load<float4> (st.stereoPower.data()));

            const float8 two = fill<float8> (2.0f);
            const float8 largest = fill<float8> (largestFloat);
            const float8 sixteen = fill<float8> (16.0f);
            float8 s1[2], s2[2], state[2];
            for (size_t set = 0; set < 2; ++set)
            {
                s1[set] = load<float8> (analysis.ic1eq.data() + 8 * set);
                s2[set] = load<float8> (analysis.ic2eq.data() + 8 * set);
                state[set] = load<float8> (st.bandEnvelope.data() + 8 * set);
            }

            for (int i = 0; i < n; ++i)
            {
                const float8 dry = pairInEveryLane<wide> (dryPairs + 2 * i);
                // The products left x left, right x right (three times) and left x right.
                const float8 x = dry * simd::permute<0, 1, 0, 1, 0, 1, 1, 0> (dry);
                const float8 c = select (x > dryState, dryAttack, dryRelease);
                dryState = flushed ((one - c) * x + c * dryState);
                store (dryEnvelopes + 8 * i, dryState);

                // Each set's left in its lanes 0..3, its right in 4..7.
                const float8 inputs[2] { simd::permute<0, 0, 0, 0, 1, 1, 1, 1> (dry), pairInHalves<wide> (wetPairs + 2 * i) };
                for (size_t set = 0; set < 2; ++set)
                {
                    const size_t first = set * 8;
                    const float8 a2 = load<float8> (analysis.a2.data() + first);
                    const float8 d = inputs[set] - s2[set];
                    const float8 band = load<float8> (analysis.a1.data() + first) * s1[set] + a2 * d;
                    const float8 low = a2 * s1[set] + s2[set] + load<float8> (analysis.a3.data() + first) * d;
                    s1[set] = flushed (two * band - s1[set]);
                    s2[set] = flushed (two * low - s2[set]);
                    const float8 y = flushed (load<float8> (analysis.k.data() + first) * band);

                    // y is flushed, so finite: its power lies in [+0, +inf], where limiting it to 0..16
                    // (0 for a non-finite value) is the smaller of it and 16 wherever it is finite.
                    const float8 power = y * y;
                    const float8 v = keep (power <= largest, smallerOf (power, sixteen));
                    const float8 ce = select (v > state[set], load<float8> (st.envelopeAttack.data() + first),
                                              load<float8> (st.envelopeRelease.data() + first));
                    state[set] = flushed ((one - ce) * v + ce * state[set]);
                    store (bandEnvelopes + 16 * i + first, state[set]);
                }
            }
            for (int i = n; i < padded; ++i)
                store (dryEnvelopes + 8 * i, zero);

            store (st.peakAndMeanEnvelope.data(), simd::lowHalf (dryState));
            store (st.stereoPower.data(), simd::highHalf (dryState));
            st.stereoPower[3] = 0.0f;
            for (size_t set = 0; set < 2; ++set)
            {
                store (analysis.ic1eq.data() + 8 * set, s1[set]);
                store (analysis.ic2eq.data() + 8 * set, s2[set]);
                store (st.bandEnvelope.data() + 8 * set, state[set]);
            }
        }

        // 3. The dry's image and transients, eight samples at a time.
        alignas (32) float linkOf[N];
        alignas (32) float centreOf[N];
        alignas (32) float letGoPairs[2 * N];        // how far each side lets go: left, right
        alignas (32) float transientTargets[2 * N];  // left, right
        alignas (32) float transientLeast[2 * N];    // the least kept transient cut: left, right
        alignas (32) float transientReleases[2 * N]; // left, right
        const float8 maxTransient = fill<float8> (FocusStage::maxTransientCutDb);
        for (int g = 0; g < groups; ++g)
        {
            const int first = g * 8;
            float8 column[8];
            transposed (dryEnvelopes + 8 * first, column);
            const float8 peakLeft = column[0], peakRight = column[1], meanLeft = column[2], meanRight = column[3];
            const float8 powerLeft = column[4], powerRight = column[5], cross = column[6];

            // The left side's share of the power, the overlap and the correlation. Where the rules
            // use them their quotients are finite, so limiting them to 0..1 is the larger and
            // smaller of them and the bounds; elsewhere they are left unused.
            const float8 totalPower = powerLeft + powerRight;
            const float8 powerProduct = powerLeft * powerRight;
            const float8 positiveCross = largerOf (zero, cross);
            const auto balanced = totalPower > fill<float8> (1.0e-12f);
            const auto linked = balanced & (powerProduct > fill<float8> (1.0e-20f));
            const float8 leftShare = share (powerLeft / totalPower);
            const float8 overlap = share ((fill<float8> (4.0f) * powerProduct) / (totalPower * totalPower));
            const float8 correlation = share ((positiveCross * positiveCross) / powerProduct);
            const float8 half = fill<float8> (0.5f);
            const float8 balanceLeft = select (balanced, leftShare, half);
            const float8 balanceRight = select (balanced, one - leftShare, half);
            // mu: how far the sides share their cuts; kappa: how much of the wet's side signal comes back.
            const float8 link = keep (linked, shaped ((fill<float8> (0.85f) * correlation + fill<float8> (0.15f)) * overlap));
            store (centreOf + first, keep (linked, shaped (correlation * overlap)));
            store (linkOf + first, link);

            // Peak over mean and the peak's presence; a quiet side lets go of the other's cuts.
            const float8 ratioLeft = peakLeft / (meanLeft + fill<float8> (1.0e-12f));
            const float8 ratioRight = peakRight / (meanRight + fill<float8> (1.0e-12f));
            const float8 presenceLeft = peakLeft / (peakLeft + fill<float8> (3.16228e-5f));
            const float8 presenceRight = peakRight / (peakRight + fill<float8> (3.16228e-5f));
            const float8 unlinked = one - link;
            const float8 letGoScaleLeft = (one - shapedBalance (balanceLeft)) * unlinked;
            const float8 letGoScaleRight = (one - shapedBalance (balanceRight)) * unlinked;
            storeInterleaved (letGoScaleLeft, letGoScaleRight, letGoPairs + 2 * first);

            // The transient cut: the dry's fast envelope well above its slow one. The transients
            // are finite and not negative, so of two equal ones either is the larger.
            const float8 transientLeft = (shapedRatio (ratioLeft) * maxTransient) * presenceLeft;
            const float8 transientRight = (shapedRatio (ratioRight) * maxTransient) * presenceRight;
            const float8 letGoLeft = letGoScaleLeft * shaped (transientRight / maxTransient);
            const float8 letGoRight = letGoScaleRight * shaped (transientLeft / maxTransient);
            const float8 targetLeft = linkedTargetOfFinite (transientLeft, largerOf (transientLeft, transientRight), letGoLeft, link, maxTransient);
            const float8 targetRight = linkedTargetOfFinite (transientRight, largerOf (transientRight, transientLeft), letGoRight, link, maxTransient);
            storeInterleaved (targetLeft, targetRight, transientTargets + 2 * first);
            storeInterleaved (keptCutBound (targetLeft), keptCutBound (targetRight), transientLeast + 2 * first);
            const float8 releaseBase = fill<float8> (st.transientRelease);
            const float8 releaseSpan = fill<float8> (st.quickRelease - st.transientRelease);
            storeInterleaved (releaseBase + letGoLeft * releaseSpan, releaseBase + letGoRight * releaseSpan, transientReleases + 2 * first);
        }

        // The cuts' constants.
        const float8 maxCut = simd::fromHalves<float8> (load<float4> (FocusStage::maxBandCutDb.data()), load<float4> (FocusStage::maxBandCutDb.data()));
        const float8 attack = fill<float8> (st.cutAttack);
        const float8 releaseShort = fill<float8> (st.cutReleaseShort);
        const float8 releaseSpan = fill<float8> (st.cutReleaseLong - st.cutReleaseShort);
        const float8 releaseQuick = fill<float8> (st.quickRelease);
        const float4 transientAttack = fill<float4> (st.transientAttack);
        const float4 oneOfFour = fill<float4> (1.0f);

        // The band cuts' targets and how far each lets go (lane side x 4 + band) of every sample: no
        // recurrence, so they are all ready before the cuts' own recurrence starts.
        alignas (32) float cutTargets[8 * N];
        alignas (32) float cutLeast[8 * N]; // the least kept cut
        alignas (32) float cutLetGo[8 * N];
        for (int i = 0; i < n; ++i)
        {
            const float8 dryPower = load<float8> (bandEnvelopes + 16 * i);
            const float8 wetPower = load<float8> (bandEnvelopes + 16 * i + 8);
            const BandCutTargets<float8> t = bandCutTargetsOfFinite (dryPower, wetPower, maxCut,
                                                             pairInHalves<wide> (letGoPairs + 2 * i),
                                                             fill<float8> (linkOf[i]));
            store (cutTargets + 8 * i, t.target);
            store (cutLeast + 8 * i, keptCutBound (t.target));
            store (cutLetGo + 8 * i, t.letGo);
        }

        // Sample i's step of the band cuts and of the transient cuts. Deep cuts release more slowly
        // than shallow ones; a quiet side lets go quickly.
        const auto stepCuts = [&] (int i, float8& cut, float4& cutOfTransient) __attribute__ ((always_inline)) {
            const float8 target = load<float8> (cutTargets + 8 * i);
            const float8 letGo = load<float8> (cutLetGo + 8 * i);
            const float8 slow = releaseShort + shapedOfNonNegative (cut / maxCut) * releaseSpan;
            const float8 release = slow + letGo * (releaseQuick - slow);
            cut = movedCutOfNonNegative (cut, target, select (cut > target, release, attack), load<float8> (cutLeast + 8 * i));

            const float4 transientTarget = simd::loadLow<float4> (transientTargets + 2 * i);
            cutOfTransient = movedCutOfNonNegative (cutOfTransient, transientTarget,
                                                    select (cutOfTransient > transientTarget,
                                                            simd::loadLow<float4> (transientReleases + 2 * i), transientAttack),
                                                    simd::loadLow<float4> (transientLeast + 2 * i));
        };

        if (allActive)
        {
            // 4. Focus acts on every sample of the run: the cuts sample by sample, and the shaping
            // chain beside them, skewed so that all eight of its filters step at once: step t runs
            // band b on sample t - b, whose input band b - 1 gave one step before. (Each band's
            // filter still sees its samples in order, each sample its bands in order.) The chain
            // takes its limits on every step: the same bits as the form that takes them only where
            // one would act. Steps 0..2 and n..n + 2 fill and empty the chain; there a lane whose
            // sample lies outside the run keeps its states. The chain's step s runs in the loop's
            // pass s + 2, beside the cuts of sample s + 2 and the gains of sample s: the gains' input
            // is then a whole pass old, so neither they nor the chain wait on the cut recurrence,
            // and a pass is done soon after its cut is (which keeps the next passes in reach).
            alignas (32) float chainOut[2 * N];           // band 3's output: left, right of each sample
            alignas (32) float transientExponents[2 * N]; // left, right
            for (int i = n; i < n + 3; ++i)
                wetPairs[2 * i] = wetPairs[2 * i + 1] = 0.0f;
            for (int i = n; i < padded; ++i)
                chainOut[2 * i] = chainOut[2 * i + 1] = transientExponents[2 * i] = transientExponents[2 * i + 1] = 0.0f;

            auto& shaper = st.shaper;
            const float8 a1 = load<float8> (shaper.a1.data());
            const float8 a2 = load<float8> (shaper.a2.data());
            const float8 a3 = load<float8> (shaper.a3.data());
            const float8 k = load<float8> (shaper.k.data());
            const float8 two = fill<float8> (2.0f);
            const float8 upper = fill<float8> (32.0f);
            const float8 lower = fill<float8> (-32.0f);
            const int32x8 bandOfLane = simd::fromHalves<int32x8> (simd::int32x4 { 0, 0, 1, 1 }, simd::int32x4 { 2, 2, 3, 3 });
            float8 s1 = load<float8> (shaper.ic1eq.data());
            float8 s2 = load<float8> (shaper.ic2eq.data());
            float8 chain = zero;
            // The losses (lane band x 2 + side) of the last three samples.
            float8 lossBack1 = zero, lossBack2 = zero, lossBack3 = zero;
            float8 cut = load<float8> (st.bandCut.data());
            float4 cutOfTransient = simd::loadLow<float4> (st.transientCut.data());

            float8 cutBefore = cut; // at the start of pass t, the cut of sample t - 2
            for (int t = 0; t < n + 5; ++t)
            {
                // The gains of the cuts of sample t - 2.
                float8 loss = zero;
                if (t >= 2 && t <= n + 1)
                {
                    // -g dB as a gain: exp (-dbToNeper x amount x g), each cut's exponent rounded as float first.
                    const float8 gains = focusgain::expOfLanes<wide> (fill<float8> (exponentPerDbOf[t - 2]) * cutBefore);
                    const float4 lossLeft = simd::lowHalf (gains) - oneOfFour;
                    const float4 lossRight = simd::highHalf (gains) - oneOfFour;
                    loss = simd::fromHalves<float8> (simd::interleavedLow (lossLeft, lossRight), simd::interleavedHigh (lossLeft, lossRight));
                }

                cutBefore = cut;
                if (t < n)
                {
                    const int i = t;
                    stepCuts (i, cut, cutOfTransient);
                    simd::storeLow (transientExponents + 2 * i, fill<float4> (exponentPerDbOf[i]) * cutOfTransient);
                }
                if (t < 2)
                    continue;

                // The shaping chain's step s, whose band 0 takes the gains just found: band b takes
                // the loss of sample s - b, and the output band b - 1 gave on the step before.
                const int s = t - 2;
                float8 skewedLoss = shuffle<0, 1, 10, 11, 4, 5, 6, 7> (loss, lossBack1);
                skewedLoss = shuffle<0, 1, 2, 3, 12, 13, 6, 7> (skewedLoss, lossBack2);
                skewedLoss = shuffle<0, 1, 2, 3, 4, 5, 14, 15> (skewedLoss, lossBack3);
                lossBack3 = lossBack2;
                lossBack2 = lossBack1;
                lossBack1 = loss;

                const float8 input = shuffle<8, 9, 0, 1, 2, 3, 4, 5> (chain, pairInEveryLane<wide> (wetPairs + 2 * s));
                const float8 d = input - s2;
                const float8 bandOut = a1 * s1 + a2 * d;
                const float8 low = a2 * s1 + s2 + a3 * d;
                const float8 next1 = flushed (two * bandOut - s1);
                const float8 next2 = flushed (two * low - s2);
                const float8 y = flushed (k * bandOut);
                chain = smallerOf (largerOf (input + y * skewedLoss, lower), upper);
                if (s >= 3 && s < n)
                {
                    s1 = next1;
                    s2 = next2;
                }
                else
                {
                    const int32x8 sample = simd::fill<int32x8> (s) - bandOfLane;
                    const int32x8 inRun = (sample >= simd::fill<int32x8> (0)) & (sample < simd::fill<int32x8> (n));
                    s1 = select (inRun, next1, s1);
                    s2 = select (inRun, next2, s2);
                }
                if (s >= 3)
                    store (chainOut + 2 * (s - 3), simd::highHalf (simd::highHalf (chain)));
            }
            store (shaper.ic1eq.data(), s1);
            store (shaper.ic2eq.data(), s2);
            store (st.bandCut.data(), cut);
            simd::storeLow (st.transientCut.data(), cutOfTransient);

            // 5. The transient gains (an exponential of a value not above 0, so within [0, 1]: the
            // product stays within +-32), and where the dry is centred, the wet's own side signal
            // brought back; eight samples at a time.
            const float8 half = fill<float8> (0.5f);
            for (int g = 0; g < groups; ++g)
            {
                const int first = g * 8;
                const float* e = transientExponents + 2 * first;
                const float8 gainA = focusgain::expOfLanes<wide> (load<float8> (e));
                const float8 gainB = focusgain::expOfLanes<wide> (load<float8> (e + 8));
                const float8 outA = load<float8> (chainOut + 2 * first) * gainA;
                const float8 outB = load<float8> (chainOut + 2 * first + 8) * gainB;
                const float8 left = shuffle<0, 2, 4, 6, 8, 10, 12, 14> (outA, outB);
                const float8 right = shuffle<1, 3, 5, 7, 9, 11, 13, 15> (outA, outB);

                const float8 centre = load<float8> (centreOf + first);
                const float8 mid = half * (left + right);
                float8 side = half * (left - right);
                const float8 sideIn = half * (load<float8> (wetOfSide[0] + first) - load<float8> (wetOfSide[1] + first));
                side = side + (((sideIn - side) * fill<float8> (0.85f)) * centre) * load<float8> (amountOf + first);
                const auto centred = centre > zero;
                alignas (32) float result[2][8];
                store (result[0], select (centred, clamped32 (mid + side), left));
                store (result[1], select (centred, clamped32 (mid - side), right));
                const int count = std::min (8, n - first);
                std::memcpy (wetLeft + first, result[0], static_cast<size_t> (count) * sizeof (float));
                std::memcpy (wetRight + first, result[1], static_cast<size_t> (count) * sizeof (float));
            }
            return;
        }

        // 4. Some samples of the run with Focus at 0: per sample, the cuts, their gains, the shaping.
        float8 cut = load<float8> (st.bandCut.data());
        float4 cutOfTransient = simd::loadLow<float4> (st.transientCut.data());
        for (int i = 0; i < n; ++i)
        {
            stepCuts (i, cut, cutOfTransient);

            SampleGains g;
            const float amount = amountOf[i];
            g.wet[0] = wetPairs[2 * i];
            g.wet[1] = wetPairs[2 * i + 1];
            g.bypass[0] = bypass[0][i];
            g.bypass[1] = bypass[1][i];
            g.amount = amount;
            g.centre = centreOf[i];
            g.active = amount > 0.0f;
            if (g.active)
            {
                const float4 exponentPerDb = fill<float4> (-dbToNeper * amount);
                g.setBandLosses (focusgain::expOfLanes<wide> (exponentPerDb * simd::lowHalf (cut)) - oneOfFour,
                                 focusgain::expOfLanes<wide> (exponentPerDb * simd::highHalf (cut)) - oneOfFour);
                g.transientGain = focusgain::expOfLanes<wide> (exponentPerDb * cutOfTransient);
            }
            const StereoPair out = shape (st, g);
            wetLeft[i] = out.left;
            wetRight[i] = out.right;
        }
        store (st.bandCut.data(), cut);
        simd::storeLow (st.transientCut.data(), cutOfTransient);
    }
};

} // namespace quenor::dsp
