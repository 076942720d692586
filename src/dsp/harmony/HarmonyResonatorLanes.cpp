#include "dsp/harmony/HarmonyResonatorLanes.h"

#include "dsp/simd/EightLanes.h"
#include "dsp/simd/WideLanes.h"

#include <algorithm>
#include <iterator>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
 #define QN_HARMONY_WIDE 1
#else
 #define QN_HARMONY_WIDE 0
#endif

namespace quenor::dsp
{

namespace
{
using Rules = SvfBandPassRules;
using namespace eightlanes;

constexpr size_t numGroups = HarmonyResonatorLanes::numLanes / 8;

using Bank = HarmonyResonatorLanes::Fields;

QN_LANES_INLINE Quad lowHalf (Group x) noexcept
{
    return __builtin_shufflevector (x, x, 0, 1, 2, 3);
}

QN_LANES_INLINE Quad highHalf (Group x) noexcept
{
    return __builtin_shufflevector (x, x, 4, 5, 6, 7);
}

// One step of every lane, with the limits where they act; limited tells whether they did.
QN_LANES_INLINE void stepLanes (Bank& b, float left, float right, bool& limited) noexcept
{
    float* const ic1eq = b.ic1eq;
    float* const ic2eq = b.ic2eq;
    float* const lastOutput = b.lastOutput;
    const float* const k = b.k;
    const float* const a1 = b.a1;
    const float* const a2 = b.a2;
    const float* const a3 = b.a3;

    const Group x { left, left, left, left, right, right, right, right };
    LimitWatch watch;
    for (size_t o = 0; o < 8 * numGroups; o += 8)
    {
        const Raw r = rawStep (load (ic1eq + o), load (ic2eq + o), load (k + o), load (a1 + o), load (a2 + o), load (a3 + o), x);
        store (ic1eq + o, r.next1);
        store (ic2eq + o, r.next2);
        store (lastOutput + o, r.y);
        watch.note (r);
    }
    limited = ! watch.untouched<Rules>();
    if (limited)
        for (size_t o = 0; o < 8 * numGroups; o += 8)
        {
            Group s1 {}, s2 {};
            const Group y = settle<Rules> (s1, s2, Raw { load (ic1eq + o), load (ic2eq + o), load (lastOutput + o) });
            store (ic1eq + o, s1);
            store (ic2eq + o, s2);
            store (lastOutput + o, y);
        }
}

// Returns the sums in lanes 0 (left) and 1 (right) of a quad; limited tells whether the limits
// acted.
QN_LANES_INLINE Quad runStep (Bank& b, float left, float right, const float* gains, bool& limited) noexcept
{
    stepLanes (b, left, right, limited);
    const float* const lastOutput = b.lastOutput;

    // In resonator order, left and right side by side in lanes 0 and 1, from +0.
    Quad acc {};
    for (size_t o = 0; o < 8 * numGroups; o += 8)
    {
        const Group products = load (gains + o) * load (lastOutput + o);
        const Quad lo = lowHalf (products), hi = highHalf (products);
        const Quad first = __builtin_shufflevector (lo, hi, 0, 4, 1, 5);  // left 0, right 0, left 1, right 1
        const Quad second = __builtin_shufflevector (lo, hi, 2, 6, 3, 7); // left 2, right 2, left 3, right 3
        acc = acc + first;
        acc = acc + __builtin_shufflevector (first, first, 2, 3, 0, 1);
        acc = acc + second;
        acc = acc + __builtin_shufflevector (second, second, 2, 3, 0, 1);
    }
    return acc;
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
template <bool Hold, bool Bounded>
QN_LANES_INLINE Group glided (Group x, Group target, Group attackRest, Group releaseRest, Group hold) noexcept
{
    const Group rest = target > x ? attackRest : releaseRest;
    Group change = rest * (target - x);
    if constexpr (Hold)
        change = change * hold;
    const Group next = x + change;
    const Group m = magnitude (next);
    if constexpr (Bounded)
    {
        // m is finite and not negative, where the bit patterns order like the values: the
        // integer comparison gives the float one's answer a few cycles sooner.
        return keepWhere ((GroupMask) m >= LimitWatch::patternOf (1.0e-20f), next);
    }
    // Only finite values pass the mask, where the order of the two bounds does not matter.
    const Group limited = larger (smaller (next, fill (1.0f)), fill (-1.0f));
    return keepWhere ((m >= fill (1.0e-20f)) & (m <= fill (3.40282347e38f)), limited);
}

// Every step's lanes go to record (16 a step) where record is not null.
template <bool Hold, bool Bounded>
QN_LANES_INLINE void glideLoop (Group& x0, Group& x1, Group t0, Group t1, Group a0, Group a1, Group r0, Group r1, Group h,
                                uint32_t steps, float* record) noexcept
{
    for (uint32_t n = 0; n < steps; ++n)
    {
        x0 = glided<Hold, Bounded> (x0, t0, a0, r0, h);
        x1 = glided<Hold, Bounded> (x1, t1, a1, r1, h);
        if (record != nullptr)
        {
            store (record + 16 * n, x0);
            store (record + 16 * n + 8, x1);
        }
    }
}

// glided<Hold, true> without the flush: x + (1 - c) (target - x) hold as it is.
template <bool Hold>
QN_LANES_INLINE Group glidedPlain (Group x, Group target, Group attackRest, Group releaseRest, Group hold) noexcept
{
    const Group rest = target > x ? attackRest : releaseRest;
    Group change = rest * (target - x);
    if constexpr (Hold)
        change = change * hold;
    return x + change;
}

// Whether the flush below 1e-20 (to +0) would change any value noted: a value's bits turned one
// place to the left, the sign to the bottom, give 0 for +0, 1 for -0 and at least twice the bits
// of 1e-20 for a magnitude from 1e-20 up; less 1 (wrapping) they leave exactly the values the
// flush keeps as they are at or above twice the bits of 1e-20, less 1.
struct FlushWatch
{
    GroupBits smallestBelow = GroupBits {} + 0xffffffffu;

    QN_LANES_INLINE void note (Group x) noexcept
    {
        const auto bits = (GroupBits) x;
        const GroupBits below = ((bits << 1) | (bits >> 31)) - 1u;
        smallestBelow = below < smallestBelow ? below : smallestBelow;
    }

    QN_LANES_INLINE bool untouched() const noexcept
    {
        const GroupMask ok = smallestBelow >= 2u * static_cast<uint32_t> (LimitWatch::patternOf (1.0e-20f)) - 1u;
        uint64_t words[4];
        std::memcpy (words, &ok, sizeof (words));
        return (words[0] & words[1] & words[2] & words[3]) == ~uint64_t { 0 };
    }
};

// glideLoop<Hold, true> with the flush left out of the recursion: the steps run plain, watching
// whether the flush would have changed any value; where it would not, every step worked on the
// same values as the flushed one and so gave the same bits, and true is returned. Otherwise the
// lanes are left as they came (and the record, if any, is to be written again). The flush sits on
// the recursion's path, so a plain step waits a few cycles less.
template <bool Hold>
QN_LANES_INLINE bool glidePlainLoop (Group& x0, Group& x1, Group t0, Group t1, Group a0, Group a1, Group r0, Group r1, Group h,
                                     uint32_t steps, float* record) noexcept
{
    Group y0 = x0, y1 = x1;
    FlushWatch watch;
    for (uint32_t n = 0; n < steps; ++n)
    {
        y0 = glidedPlain<Hold> (y0, t0, a0, r0, h);
        y1 = glidedPlain<Hold> (y1, t1, a1, r1, h);
        watch.note (y0);
        watch.note (y1);
        if (record != nullptr)
        {
            store (record + 16 * n, y0);
            store (record + 16 * n + 8, y1);
        }
    }
    if (! watch.untouched())
        return false;
    x0 = y0;
    x1 = y1;
    return true;
}

QN_LANES_INLINE GroupMask within (Group x, float lo, float hi) noexcept
{
    return (x >= fill (lo)) & (x <= fill (hi));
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

template <bool Hold>
QN_LANES_INLINE void runGlideSteps (const Glides& g, float hold, uint32_t steps, float* record) noexcept
{
    Group x0 = load (g.current), x1 = load (g.current + 8);
    const Group t0 = load (g.target), t1 = load (g.target + 8);
    const Group one = fill (1.0f);
    const Group a0 = one - load (g.attack), a1 = one - load (g.attack + 8);
    const Group r0 = one - load (g.release), r1 = one - load (g.release + 8);
    const Group h = fill (hold);
    const GroupMask inRange = within (x0, -1.0f, 1.0f) & within (x1, -1.0f, 1.0f) & within (t0, 0.0f, 1.0f)
                              & within (t1, 0.0f, 1.0f) & within (a0, 0.0f, 1.0f) & within (a1, 0.0f, 1.0f)
                              & within (r0, 0.0f, 1.0f) & within (r1, 0.0f, 1.0f) & within (h, 0.0f, 1.0f);
    uint64_t words[4];
    std::memcpy (words, &inRange, sizeof (words));
    if (steps > fewSteps && (words[0] & words[1] & words[2] & words[3]) == ~uint64_t { 0 })
    {
        if (! glidePlainLoop<Hold> (x0, x1, t0, t1, a0, a1, r0, r1, h, steps, record))
            glideLoop<Hold, true> (x0, x1, t0, t1, a0, a1, r0, r1, h, steps, record);
    }
    else
        glideLoop<Hold, false> (x0, x1, t0, t1, a0, a1, r0, r1, h, steps, record);
    store (g.current, x0);
    store (g.current + 8, x1);
}

QN_LANES_INLINE void runGlides (const Glides& g, float hold, uint32_t steps, float* record) noexcept
{
    if (hold == 1.0f)
        runGlideSteps<false> (g, hold, steps, record);
    else
        runGlideSteps<true> (g, hold, steps, record);
}

// Kept out of line, so the call that picks between the loops stays small.
__attribute__ ((noinline)) void runGlidesBaseline (const Glides& g, float hold, uint32_t steps, float* record) noexcept
{
    runGlides (g, hold, steps, record);
}

#if QN_HARMONY_WIDE
__attribute__ ((target ("avx2"))) void runGlidesWide (const Glides& g, float hold, uint32_t steps, float* record) noexcept
{
    runGlides (g, hold, steps, record);
}
#endif

constexpr size_t recordLength = HarmonyResonatorLanes::maxRecordedSteps;
using Record = float[recordLength][8];

// stepLanes, then every lane's gain x output kept as step n of the record (products points at
// group 0's step n).
QN_LANES_INLINE void runStepRecorded (Bank& b, float left, float right, const float* gains, bool& limited, float* products) noexcept
{
    stepLanes (b, left, right, limited);
    for (size_t j = 0; j < numGroups; ++j)
        store (products + 8 * recordLength * j, load (gains + 8 * j) * load (b.lastOutput + 8 * j));
}

// The sums of recorded steps, each from +0 in resonator order, four steps side by side.
QN_LANES_INLINE void sumsInOrder (const Record* products, size_t count, float* sums) noexcept
{
    for (size_t n = 0; n < count; n += 4)
    {
        float l[4] {}, r[4] {};
        const size_t steps = std::min<size_t> (4, count - n);
        for (size_t j = 0; j < numGroups; ++j)
            for (size_t q = 0; q < 4; ++q)
                for (size_t s = 0; s < 4; ++s)
                {
                    l[s] = l[s] + products[j][n + s][q];
                    r[s] = r[s] + products[j][n + s][4 + q];
                }
        for (size_t s = 0; s < steps; ++s)
        {
            sums[2 * (n + s)] = l[s];
            sums[2 * (n + s) + 1] = r[s];
        }
    }
}

__attribute__ ((noinline)) void sumsBaseline (const Record* products, size_t count, float* sums) noexcept
{
    sumsInOrder (products, count, sums);
}

__attribute__ ((noinline)) void runStepRecordedBaseline (Bank& b, float left, float right, const float* gains, bool& limited,
                                                         float* products) noexcept
{
    runStepRecorded (b, left, right, gains, limited, products);
}

#if QN_HARMONY_WIDE
__attribute__ ((target ("avx2"))) void runStepRecordedWide (Bank& b, float left, float right, const float* gains, bool& limited,
                                                           float* products) noexcept
{
    runStepRecorded (b, left, right, gains, limited, products);
}
#endif

#if QN_HARMONY_WIDE
// Four steps a register, left and right of step s in lanes 2 s and 2 s + 1: each step's products
// of a group put in pairs (left, right of one resonator), the pairs of the four steps turned from
// rows into columns, and the columns added in resonator order. Each lane adds the same products
// in the same order as sumsInOrder.
__attribute__ ((target ("avx2"))) void sumsWide (const Record* products, size_t count, float* sums) noexcept
{
    const __m256i pairs = _mm256_setr_epi32 (0, 4, 1, 5, 2, 6, 3, 7);
    for (size_t n = 0; n < count; n += 4)
    {
        __m256 acc = _mm256_setzero_ps();
        for (size_t j = 0; j < numGroups; ++j)
        {
            const float* rows = products[j][n];
            const __m256d y0 = _mm256_castps_pd (_mm256_permutevar8x32_ps (_mm256_loadu_ps (rows), pairs));
            const __m256d y1 = _mm256_castps_pd (_mm256_permutevar8x32_ps (_mm256_loadu_ps (rows + 8), pairs));
            const __m256d y2 = _mm256_castps_pd (_mm256_permutevar8x32_ps (_mm256_loadu_ps (rows + 16), pairs));
            const __m256d y3 = _mm256_castps_pd (_mm256_permutevar8x32_ps (_mm256_loadu_ps (rows + 24), pairs));
            const __m256d t0 = _mm256_unpacklo_pd (y0, y1), t1 = _mm256_unpackhi_pd (y0, y1);
            const __m256d t2 = _mm256_unpacklo_pd (y2, y3), t3 = _mm256_unpackhi_pd (y2, y3);
            acc = _mm256_add_ps (acc, _mm256_castpd_ps (_mm256_permute2f128_pd (t0, t2, 0x20)));
            acc = _mm256_add_ps (acc, _mm256_castpd_ps (_mm256_permute2f128_pd (t1, t3, 0x20)));
            acc = _mm256_add_ps (acc, _mm256_castpd_ps (_mm256_permute2f128_pd (t0, t2, 0x31)));
            acc = _mm256_add_ps (acc, _mm256_castpd_ps (_mm256_permute2f128_pd (t1, t3, 0x31)));
        }
        if (n + 4 <= count)
        {
            _mm256_storeu_ps (sums + 2 * n, acc);
        }
        else
        {
            alignas (32) float last[8];
            _mm256_store_ps (last, acc);
            std::copy (last, last + 2 * (count - n), sums + 2 * n);
        }
    }
}
#endif


// Kept out of line, so the call that picks between the loops stays small.
__attribute__ ((noinline)) Quad runStepBaseline (Bank& b, float left, float right, const float* gains, bool& limited) noexcept
{
    return runStep (b, left, right, gains, limited);
}

#if QN_HARMONY_WIDE
__attribute__ ((target ("avx2"))) Quad runStepWide (Bank& b, float left, float right, const float* gains, bool& limited) noexcept
{
    return runStep (b, left, right, gains, limited);
}
#endif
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

void HarmonyResonatorLanes::useWideLoops (bool allowed) noexcept
{
#if QN_HARMONY_WIDE
    wide = allowed && __builtin_cpu_supports ("avx2");
#else
    wide = false;
    (void) allowed;
#endif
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
#if QN_HARMONY_WIDE
    const Quad sums = wide ? runStepWide (fields, left, right, gains, limited) : runStepBaseline (fields, left, right, gains, limited);
#else
    const Quad sums = runStepBaseline (fields, left, right, gains, limited);
#endif
    return { sums[0], sums[1] };
}

void HarmonyResonatorLanes::processRecorded (float left, float right, const float* gains, size_t n) noexcept
{
    float* const at = &products[0][std::min (n, maxRecordedSteps - 1)][0];
#if QN_HARMONY_WIDE
    if (wide)
    {
        runStepRecordedWide (fields, left, right, gains, limited, at);
        return;
    }
#endif
    runStepRecordedBaseline (fields, left, right, gains, limited, at);
}

void HarmonyResonatorLanes::recordedSums (size_t count, float* sums) const noexcept
{
    count = std::min (count, maxRecordedSteps);
#if QN_HARMONY_WIDE
    if (wide)
    {
        sumsWide (products, count, sums);
        return;
    }
#endif
    sumsBaseline (products, count, sums);
}

void HarmonyGlides::useWideLoops (bool allowed) noexcept
{
#if QN_HARMONY_WIDE
    wide = allowed && __builtin_cpu_supports ("avx2");
#else
    wide = false;
    (void) allowed;
#endif
}

void HarmonyGlides::run (float hold, uint32_t steps) noexcept
{
    runRecorded (hold, steps, nullptr);
}

void HarmonyGlides::runRecorded (float hold, uint32_t steps, float* record) noexcept
{
    const Glides g { current, target, attack, release };
#if QN_HARMONY_WIDE
    if (wide)
    {
        runGlidesWide (g, hold, steps, record);
        return;
    }
#endif
    runGlidesBaseline (g, hold, steps, record);
}

} // namespace quenor::dsp
