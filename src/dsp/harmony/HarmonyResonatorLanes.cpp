#include "dsp/harmony/HarmonyResonatorLanes.h"

#include "dsp/blocks/Sanitisers.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dsp/simd/Lanes.h"
#include "dsp/simd/Stamp.h"
QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

namespace
{
using Rules = SvfBandPassRules;
using simd::float4;
using simd::float8;
using simd::int32x8;
using simd::uint32x8;

constexpr size_t numGroups = HarmonyResonatorLanes::numLanes / 8;

using Bank = HarmonyResonatorLanes::Fields;

// One step of every lane, with the limits where they act; limited tells whether they did. F is
// eight lanes (a group) or four (half a group: its left or its right lanes): SSE2 has no
// eight-lane integer max or min, which the watch takes on every group.
template <class F>
QN_SIMD_INLINE void stepLanes (Bank& b, float left, float right, bool& limited) noexcept
{
    constexpr size_t c = simd::countOf<F>;
    float* const ic1eq = b.ic1eq;
    float* const ic2eq = b.ic2eq;
    float* const lastOutput = b.lastOutput;
    const float* const k = b.k;
    const float* const a1 = b.a1;
    const float* const a2 = b.a2;
    const float* const a3 = b.a3;

    // The input of each part of a group.
    F x[8 / c];
    if constexpr (c == 8)
        x[0] = F { left, left, left, left, right, right, right, right };
    else
    {
        x[0] = simd::fill<F> (left);
        x[1] = simd::fill<F> (right);
    }
    bandpass::LimitWatch<F, Rules> watch;
    for (size_t o = 0; o < 8 * numGroups; o += c)
    {
        const bandpass::Raw<F> r = bandpass::rawStep<F> (simd::load<F> (ic1eq + o), simd::load<F> (ic2eq + o), simd::load<F> (k + o), simd::load<F> (a1 + o), simd::load<F> (a2 + o), simd::load<F> (a3 + o), x[(o / c) % (8 / c)]);
        simd::store (ic1eq + o, r.next1);
        simd::store (ic2eq + o, r.next2);
        simd::store (lastOutput + o, r.y);
        watch.note (r);
    }
    limited = ! watch.untouched();
    if (limited)
        for (size_t o = 0; o < 8 * numGroups; o += c)
        {
            F s1 {}, s2 {};
            const F y = bandpass::settle<Rules> (s1, s2, bandpass::Raw<F> { simd::load<F> (ic1eq + o), simd::load<F> (ic2eq + o), simd::load<F> (lastOutput + o) });
            simd::store (ic1eq + o, s1);
            simd::store (ic2eq + o, s2);
            simd::store (lastOutput + o, y);
        }
}

// The lanes of the step: eight a vector where the stamp has them, else four.
template <bool wide>
using StepLanes = std::conditional_t<wide, float8, float4>;

// Returns the sums of gain x output; limited tells whether the limits acted.
template <bool wide>
QN_SIMD_INLINE HarmonyResonatorLanes::Sums runStep (Bank& b, float left, float right, const float* gains, bool& limited) noexcept
{
    stepLanes<StepLanes<wide>> (b, left, right, limited);
    const float* const lastOutput = b.lastOutput;

    // In resonator order, left and right side by side in lanes 0 and 1, from +0.
    float4 acc {};
    for (size_t o = 0; o < 8 * numGroups; o += 8)
    {
        using Eight = simd::float8For<wide>;
        const Eight products = simd::load<Eight> (gains + o) * simd::load<Eight> (lastOutput + o);
        const float4 lo = simd::lowHalf (products), hi = simd::highHalf (products);
        const float4 first = simd::shuffle<0, 4, 1, 5> (lo, hi);  // left 0, right 0, left 1, right 1
        const float4 second = simd::shuffle<2, 6, 3, 7> (lo, hi); // left 2, right 2, left 3, right 3
        acc = acc + first;
        acc = acc + simd::permute<2, 3, 0, 1> (first);
        acc = acc + second;
        acc = acc + simd::permute<2, 3, 0, 1> (second);
    }
    return { acc[0], acc[1] };
}

struct Glides
{
    float* current;
    const float* target;
    const float* attack;
    const float* release;
};

// x + (1 - c) (target - x) hold, limited. 1 - c is the same float whether it is taken before the
// choice or after, so the choice picks it from the two prepared ones. With Hold false the hold is
// 1, and y * 1 is y for every float y: the product is left out with the same bits. With Bounded
// the lanes are known to stay within +-1 (see runGlideSteps), and of the limits only the flush
// below 1e-20 can act.
template <bool Hold, bool Bounded, class F>
QN_SIMD_INLINE F glided (F x, F target, F attackRest, F releaseRest, F hold) noexcept
{
    const F rest = simd::select (target > x, attackRest, releaseRest);
    F change = rest * (target - x);
    if constexpr (Hold)
        change = change * hold;
    const F next = x + change;
    if constexpr (Bounded)
    {
        // The magnitude is finite and not negative, where the bit patterns order like the values:
        // the integer comparison gives the float one's answer a few cycles sooner.
        return simd::keep (simd::bitsOf (simd::abs (next)) >= simd::fill<simd::MaskOf<F>> (bandpass::patternOf (1.0e-20f)), next);
    }
    return flushClamp (next, 1.0f);
}

// Every step's lanes go to record (16 a step) where record is not null.
template <bool Hold, bool Bounded, class F>
QN_SIMD_INLINE void glideLoop (F& x0, F& x1, F t0, F t1, F a0, F a1, F r0, F r1, F h,
                                uint32_t steps, float* record) noexcept
{
    for (uint32_t n = 0; n < steps; ++n)
    {
        x0 = glided<Hold, Bounded> (x0, t0, a0, r0, h);
        x1 = glided<Hold, Bounded> (x1, t1, a1, r1, h);
        if (record != nullptr)
        {
            simd::store (record + 16 * n, x0);
            simd::store (record + 16 * n + 8, x1);
        }
    }
}

// glided<Hold, true> without the flush: x + (1 - c) (target - x) hold as it is.
template <bool Hold, class F>
QN_SIMD_INLINE F glidedPlain (F x, F target, F attackRest, F releaseRest, F hold) noexcept
{
    const F rest = simd::select (target > x, attackRest, releaseRest);
    F change = rest * (target - x);
    if constexpr (Hold)
        change = change * hold;
    return x + change;
}

// Whether the flush below 1e-20 (to +0) would change any value noted: a value's bits turned one
// place to the left, the sign to the bottom, give 0 for +0, 1 for -0 and at least twice the bits
// of 1e-20 for a magnitude from 1e-20 up; less 1 (wrapping) they leave exactly the values the
// flush keeps as they are at or above twice the bits of 1e-20, less 1, as unsigned numbers. SSE2
// (the pairs') compares signed integers only and has no integer min: there the watch compares
// them plus 2^31 (wrapping), whose signed order is that unsigned order, with the bound as it notes
// them, and counts in each lane the values below.
template <class F>
struct FlushWatch
{
    static constexpr bool offset = simd::Lanes<F>::isPair;
    using Unsigned = std::conditional_t<offset, simd::Pair<simd::uint32x4>, simd::uint32x8>;
    using Key = std::conditional_t<offset, simd::MaskOf<F>, simd::uint32x8>;
    static constexpr uint32_t shift = offset ? 0x80000000u : 0u;

    Key smallestBelow = keyOf (0xffffffffu);
    // The pairs: per lane, how many values were below the bound. (A count, as the masks' sum
    // less: GCC turns an or of masks into and-not and or. A run notes far too few values to wrap
    // round.)
    simd::MaskOf<F> below {};

    static QN_SIMD_INLINE Key keyOf (uint32_t x) noexcept { return simd::fromBits<Key> (simd::fill<Unsigned> (x ^ shift)); }
    static QN_SIMD_INLINE Key bottom() noexcept { return keyOf (2u * static_cast<uint32_t> (bandpass::patternOf (1.0e-20f)) - 1u); }

    QN_SIMD_INLINE void note (F x) noexcept
    {
        const Unsigned bits = simd::fromBits<Unsigned> (simd::bitsOf (x));
        const Key key = simd::fromBits<Key> (((bits << 1) | (bits >> 31)) + simd::fill<Unsigned> (shift - 1u));
        if constexpr (offset)
            below = below - (key < bottom());
        else
            // As the ternary, which the compilers give as one unsigned min (a select of a separate
            // mask they give as a min, a comparison and a blend).
            smallestBelow = key < smallestBelow ? key : smallestBelow;
    }

    QN_SIMD_INLINE bool untouched() const noexcept
    {
        if constexpr (offset)
            return simd::all (below == simd::MaskOf<F> {});
        else
            return simd::all (smallestBelow >= bottom());
    }
};

// glideLoop<Hold, true> with the flush left out of the recursion: the steps run plain, watching
// whether the flush would have changed any value; where it would not, every step worked on the
// same values as the flushed one and so gave the same bits, and true is returned. Otherwise the
// lanes are left as they came (and the record, if any, is to be written again). The flush sits on
// the recursion's path, so a plain step waits a few cycles less.
template <bool Hold, class F>
QN_SIMD_INLINE bool glidePlainLoop (F& x0, F& x1, F t0, F t1, F a0, F a1, F r0, F r1, F h, uint32_t steps, float* record) noexcept
{
    F y0 = x0, y1 = x1;
    FlushWatch<F> watch;
    for (uint32_t n = 0; n < steps; ++n)
    {
        y0 = glidedPlain<Hold> (y0, t0, a0, r0, h);
        y1 = glidedPlain<Hold> (y1, t1, a1, r1, h);
        watch.note (y0);
        watch.note (y1);
        if (record != nullptr)
        {
            simd::store (record + 16 * n, y0);
            simd::store (record + 16 * n + 8, y1);
        }
    }
    if (! watch.untouched())
        return false;
    x0 = y0;
    x1 = y1;
    return true;
}

template <class F>
QN_SIMD_INLINE simd::MaskOf<F> within (F x, float lo, float hi) noexcept
{
    return (x >= simd::fill<F> (lo)) & (x <= simd::fill<F> (hi));
}

// When every lane starts within +-1, every target within 0..1, every 1 - c and the hold within
// 0..1, no step leaves +-1, so the clamps and the finiteness test change nothing. With
// r = fl(1 - c), d = fl(t - x), v = fl(fl(r d) h): r and h within 0..1 make |v| <= |d| with d's
// sign (rounding is monotonic and d is a float), so the next value fl(x + v) lies between x and
// fl(x + d). For t >= x that is at most fl(x + d): t - x <= 2 (and <= 1 for x >= 0) is off from
// d by at most 2^-24 (2^-25 below 1), so x + d <= t + 2^-24 <= 1 + 2^-24, which rounds to 1 (a
// tie goes to the even 1). For t < x it is at least fl(x + d) >= fl(t - 2^-24) > -1, t being at
// least 0 and t - x at least -1. Every step then keeps the lanes within +-1, so this holds for
// the whole run.
// Runs of a few steps take the limits without looking at the ranges first.
constexpr uint32_t fewSteps = 8;

template <bool Hold, class float8>
QN_SIMD_INLINE void runGlideSteps (const Glides& g, float hold, uint32_t steps, float* record) noexcept
{
    float8 x0 = simd::load<float8> (g.current), x1 = simd::load<float8> (g.current + 8);
    const float8 t0 = simd::load<float8> (g.target), t1 = simd::load<float8> (g.target + 8);
    const float8 one = simd::fill<float8> (1.0f);
    const float8 a0 = one - simd::load<float8> (g.attack), a1 = one - simd::load<float8> (g.attack + 8);
    const float8 r0 = one - simd::load<float8> (g.release), r1 = one - simd::load<float8> (g.release + 8);
    const float8 h = simd::fill<float8> (hold);
    const auto inRange = within (x0, -1.0f, 1.0f) & within (x1, -1.0f, 1.0f) & within (t0, 0.0f, 1.0f)
                              & within (t1, 0.0f, 1.0f) & within (a0, 0.0f, 1.0f) & within (a1, 0.0f, 1.0f)
                              & within (r0, 0.0f, 1.0f) & within (r1, 0.0f, 1.0f) & within (h, 0.0f, 1.0f);
    if (steps > fewSteps && simd::all (inRange))
    {
        if (! glidePlainLoop<Hold> (x0, x1, t0, t1, a0, a1, r0, r1, h, steps, record))
            glideLoop<Hold, true> (x0, x1, t0, t1, a0, a1, r0, r1, h, steps, record);
    }
    else
        glideLoop<Hold, false> (x0, x1, t0, t1, a0, a1, r0, r1, h, steps, record);
    simd::store (g.current, x0);
    simd::store (g.current + 8, x1);
}

// Eight lanes in one register where the stamp has them, else as a pair (see Lanes.h).
template <bool wide>
QN_SIMD_INLINE void runGlides (const Glides& g, float hold, uint32_t steps, float* record) noexcept
{
    using F = simd::float8For<wide>;
    if (hold == 1.0f)
        runGlideSteps<false, F> (g, hold, steps, record);
    else
        runGlideSteps<true, F> (g, hold, steps, record);
}

using RunGlides = simd::StampEach<&runGlides<false>, &runGlides<true>, &runGlides<true>>;

constexpr size_t recordLength = HarmonyResonatorLanes::maxRecordedSteps;
using Record = float[recordLength][8];

// stepLanes, then every lane's gain x output kept as step n of the record (products points at
// group 0's step n).
template <bool wide>
QN_SIMD_INLINE void runStepRecorded (Bank& b, float left, float right, const float* gains, bool& limited, float* products) noexcept
{
    using F = simd::float8For<wide>;
    stepLanes<StepLanes<wide>> (b, left, right, limited);
    for (size_t j = 0; j < numGroups; ++j)
        simd::store (products + 8 * recordLength * j, simd::load<F> (gains + 8 * j) * simd::load<F> (b.lastOutput + 8 * j));
}

// The sums of recorded steps, each from +0 in resonator order, four steps a register: left and
// right of step s in lanes 2 s and 2 s + 1. Each step's products of a group are put in pairs (left,
// right of one resonator), the pairs of the four steps turned from rows into columns, and the
// columns added in resonator order.
template <bool wide>
QN_SIMD_INLINE void sumsInOrder (const Record* products, size_t count, float* sums) noexcept
{
    // Eight lanes in one register where the stamp has them, else as a pair (see Lanes.h).
    using float8 = simd::float8For<wide>;
    for (size_t n = 0; n < count; n += 4)
    {
        float8 acc {};
        for (size_t j = 0; j < numGroups; ++j)
        {
            const float* rows = products[j][n];
            const float8 y0 = simd::permute<0, 4, 1, 5, 2, 6, 3, 7> (simd::load<float8> (rows));
            const float8 y1 = simd::permute<0, 4, 1, 5, 2, 6, 3, 7> (simd::load<float8> (rows + 8));
            const float8 y2 = simd::permute<0, 4, 1, 5, 2, 6, 3, 7> (simd::load<float8> (rows + 16));
            const float8 y3 = simd::permute<0, 4, 1, 5, 2, 6, 3, 7> (simd::load<float8> (rows + 24));
            const float8 t0 = simd::shuffle<0, 1, 8, 9, 4, 5, 12, 13> (y0, y1), t1 = simd::shuffle<2, 3, 10, 11, 6, 7, 14, 15> (y0, y1);
            const float8 t2 = simd::shuffle<0, 1, 8, 9, 4, 5, 12, 13> (y2, y3), t3 = simd::shuffle<2, 3, 10, 11, 6, 7, 14, 15> (y2, y3);
            acc = acc + simd::shuffle<0, 1, 2, 3, 8, 9, 10, 11> (t0, t2);
            acc = acc + simd::shuffle<0, 1, 2, 3, 8, 9, 10, 11> (t1, t3);
            acc = acc + simd::shuffle<4, 5, 6, 7, 12, 13, 14, 15> (t0, t2);
            acc = acc + simd::shuffle<4, 5, 6, 7, 12, 13, 14, 15> (t1, t3);
        }
        if (n + 4 <= count)
        {
            simd::store (sums + 2 * n, acc);
        }
        else
        {
            float last[8];
            simd::store (last, acc);
            std::copy (last, last + 2 * (count - n), sums + 2 * n);
        }
    }
}

using RunStep = simd::StampEach<&runStep<false>, &runStep<true>, &runStep<true>>;
using RunStepRecorded = simd::StampEach<&runStepRecorded<false>, &runStepRecorded<true>, &runStepRecorded<true>>;
using RecordedSums = simd::StampEach<&sumsInOrder<false>, &sumsInOrder<true>, &sumsInOrder<true>>;
} // namespace

void HarmonyResonatorLanes::set (size_t i, const SvfBandPass& r) noexcept
{
    for (size_t channel = 0; channel < 2; ++channel)
    {
        const size_t lane = laneOf (i, channel);
        fields.k[lane] = r.k;
        fields.a1[lane] = r.a1;
        fields.a2[lane] = r.a2;
        fields.a3[lane] = r.a3;
        fields.ic1eq[lane] = r.ic1eq;
        fields.ic2eq[lane] = r.ic2eq;
        fields.lastOutput[lane] = 0.0f;
    }
}

void HarmonyResonatorLanes::prepare() noexcept
{
    path = simd::activePath();
}

void HarmonyResonatorLanes::clear() noexcept
{
    std::fill (std::begin (fields.ic1eq), std::end (fields.ic1eq), 0.0f);
    std::fill (std::begin (fields.ic2eq), std::end (fields.ic2eq), 0.0f);
    std::fill (std::begin (fields.lastOutput), std::end (fields.lastOutput), 0.0f);
}

SvfBandPass HarmonyResonatorLanes::get (size_t i, size_t channel) const noexcept
{
    const size_t lane = laneOf (i, channel);
    SvfBandPass r;
    r.k = fields.k[lane];
    r.a1 = fields.a1[lane];
    r.a2 = fields.a2[lane];
    r.a3 = fields.a3[lane];
    r.ic1eq = fields.ic1eq[lane];
    r.ic2eq = fields.ic2eq[lane];
    return r;
}

HarmonyResonatorLanes::Sums HarmonyResonatorLanes::process (float left, float right, const float* gains) noexcept
{
    return RunStep::run (path, fields, left, right, gains, limited);
}

void HarmonyResonatorLanes::processRecorded (float left, float right, const float* gains, size_t n) noexcept
{
    RunStepRecorded::run (path, fields, left, right, gains, limited, &products[0][std::min (n, maxRecordedSteps - 1)][0]);
}

void HarmonyResonatorLanes::recordedSums (size_t count, float* sums) const noexcept
{
    RecordedSums::run (path, products, std::min (count, maxRecordedSteps), sums);
}

void HarmonyGlides::prepare() noexcept
{
    path = simd::activePath();
}

void HarmonyGlides::run (float hold, uint32_t steps) noexcept
{
    runRecorded (hold, steps, nullptr);
}

void HarmonyGlides::runRecorded (float hold, uint32_t steps, float* record) noexcept
{
    RunGlides::run (path, Glides { current, target, attack, release }, hold, steps, record);
}

} // namespace quenor::dsp
