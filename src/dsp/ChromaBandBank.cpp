#include "dsp/ChromaBandBank.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
 #define QN_CHROMA_WIDE 1
#else
 #define QN_CHROMA_WIDE 0
#endif

// Every function below that takes or returns eight floats is inlined into the loop that calls it,
// so no such value crosses a call and the ABI note about AVX vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
using Rules = ChromaBandFilterRules;

// Eight floats, and the lane masks their comparisons give (all bits set or clear).
typedef float Group __attribute__ ((vector_size (32)));
typedef int32_t GroupMask __attribute__ ((vector_size (32)));

#define QN_INLINE inline __attribute__ ((always_inline))

QN_INLINE Group load (const float* p) noexcept
{
    Group g;
    std::memcpy (&g, p, sizeof (g));
    return g;
}

QN_INLINE void store (float* p, Group g) noexcept
{
    std::memcpy (p, &g, sizeof (g));
}

QN_INLINE Group fill (float x) noexcept
{
    return Group { x, x, x, x, x, x, x, x };
}

QN_INLINE Group magnitude (Group x) noexcept
{
    return (Group) ((GroupMask) x & 0x7fffffff);
}

QN_INLINE Group keepWhere (GroupMask m, Group x) noexcept
{
    return (Group) (m & (GroupMask) x);
}

QN_INLINE Group larger (Group a, Group b) noexcept
{
    return a > b ? a : b;
}

QN_INLINE Group smaller (Group a, Group b) noexcept
{
    return a < b ? a : b;
}

// The group with its halves swapped: right beside left becomes left beside right.
QN_INLINE Group halvesSwapped (Group x) noexcept
{
    return __builtin_shuffle (x, GroupMask { 4, 5, 6, 7, 0, 1, 2, 3 });
}

struct Followers
{
    Group attack, release, attackRest, releaseRest;
};

// The bands' raw step (see bandpass::rawStep), lane for lane the same arithmetic.
struct Raw
{
    Group next1, next2, y;
};

QN_INLINE Raw rawStep (Group ic1, Group ic2, Group k, Group a1, Group a2, Group a3, Group x) noexcept
{
    const Group d = x - ic2;
    const Group band = a1 * ic1 + a2 * d;
    const Group low = ic2 + a2 * ic1 + a3 * d;
    return { fill (2.0f) * band - ic1, fill (2.0f) * low - ic2, k * band };
}

// bandpass::settle for every lane: the limits, the identity on a lane that isPlain.
QN_INLINE Group settle (Group& ic1, Group& ic2, Raw r) noexcept
{
    const Group largest = fill (3.40282347e38f);
    const Group m1 = magnitude (r.next1), m2 = magnitude (r.next2);
    const GroupMask finite = (magnitude (r.y) <= largest) & (m1 <= largest) & (m2 <= largest);
    // Finite values only reach the clamps, where the order of the two bounds does not matter.
    const Group s1 = smaller (larger (r.next1, fill (-Rules::stateBound)), fill (Rules::stateBound));
    const Group s2 = smaller (larger (r.next2, fill (-Rules::stateBound)), fill (Rules::stateBound));
    ic1 = keepWhere (finite & (m1 >= fill (1.0e-20f)), s1);
    ic2 = keepWhere (finite & (m2 >= fill (1.0e-20f)), s2);
    return keepWhere (finite, smaller (larger (r.y, fill (-Rules::outputBound)), fill (Rules::outputBound)));
}

// The power of the group's four bands, in both halves: (right^2 + left^2) / 2 in the low half,
// (left^2 + right^2) / 2 in the high one, the same value since a sum does not depend on the order
// of its two terms.
QN_INLINE Group power (Group y) noexcept
{
    const Group squares = y * y;
    return (halvesSwapped (squares) + squares) * fill (0.5f);
}

// One follower step for the fast (low half) and slow (high half) envelopes of four bands. The
// analyser's follower first limits its input to 0..16 and drops a non-finite one: here the input
// is a power of two band outputs within +-4, so it is finite and within 0 .. (16 + 16) / 2 = 16
// already (every rounding step is monotonic and the bounds are exact), and those limits change
// nothing. Both terms of the new value are then finite and not negative, so of the limits on the
// result only the 1e-30 flush and the top of 16 can act.
QN_INLINE Group follow (Group p, Group state, const Followers& f) noexcept
{
    const GroupMask rising = p > state;
    const Group c = rising ? f.attack : f.release;
    const Group rest = rising ? f.attackRest : f.releaseRest;
    const Group y = rest * p + c * state;
    return keepWhere (y >= fill (1.0e-30f), smaller (y, fill (16.0f)));
}

// G groups side by side through every frame, without limits, noting the extremes the limits
// look at: the largest and smallest state magnitudes and the largest output magnitude. A
// non-finite value, which the extremes could miss, leaves the states non-finite to the end (a NaN
// or infinity in a state reaches both of its next states through the step), so the caller tests
// those too.
template <int G>
QN_INLINE void plainGroups (float* ic1eq, float* ic2eq, float* envelope, float* lastOutput, const float* k,
                            const float* a1, const float* a2, const float* a3, const float* inputs, size_t count,
                            const Followers& f, Group& largestState, Group& smallestState, Group& largestOutput) noexcept
{
    Group s1[G], s2[G], env[G], y[G];
    for (int j = 0; j < G; ++j)
    {
        s1[j] = load (ic1eq + 8 * j);
        s2[j] = load (ic2eq + 8 * j);
        env[j] = load (envelope + 8 * j);
        y[j] = Group {};
    }
    Group top = largestState, bottom = smallestState, topOut = largestOutput;
    for (size_t t = 0; t < count; ++t)
    {
        const Group x = load (inputs + 8 * t);
        for (int j = 0; j < G; ++j)
        {
            const Raw r = rawStep (s1[j], s2[j], load (k + 8 * j), load (a1 + 8 * j), load (a2 + 8 * j), load (a3 + 8 * j), x);
            s1[j] = r.next1;
            s2[j] = r.next2;
            y[j] = r.y;
            const Group m1 = magnitude (r.next1), m2 = magnitude (r.next2);
            top = larger (top, larger (m1, m2));
            bottom = smaller (bottom, smaller (m1, m2));
            topOut = larger (topOut, magnitude (r.y));
            env[j] = follow (power (r.y), env[j], f);
        }
    }
    for (int j = 0; j < G; ++j)
    {
        store (ic1eq + 8 * j, s1[j]);
        store (ic2eq + 8 * j, s2[j]);
        store (envelope + 8 * j, env[j]);
        store (lastOutput + 8 * j, y[j]);
    }
    largestState = top;
    smallestState = bottom;
    largestOutput = topOut;
}

// One group through every frame with the limits on every step.
QN_INLINE void checkedGroup (float* ic1eq, float* ic2eq, float* envelope, float* lastOutput, const float* k, const float* a1,
                             const float* a2, const float* a3, const float* inputs, size_t count, const Followers& f) noexcept
{
    Group s1 = load (ic1eq), s2 = load (ic2eq), env = load (envelope), y = load (lastOutput);
    const Group kk = load (k), c1 = load (a1), c2 = load (a2), c3 = load (a3);
    for (size_t t = 0; t < count; ++t)
    {
        y = settle (s1, s2, rawStep (s1, s2, kk, c1, c2, c3, load (inputs + 8 * t)));
        env = follow (power (y), env, f);
    }
    store (ic1eq, s1);
    store (ic2eq, s2);
    store (envelope, env);
    store (lastOutput, y);
}

// Silent bands (every state +0) fed silence stay +0 with outputs +0 (each term of the step is
// +0 or -0 and their sums +0), so only the followers move, with a power of +0.
QN_INLINE void silentGroup (float* envelope, float* lastOutput, size_t count, const Followers& f) noexcept
{
    Group env = load (envelope);
    const Group p = Group {};
    for (size_t t = 0; t < count; ++t)
        env = follow (p, env, f);
    store (envelope, env);
    store (lastOutput, Group {});
}

struct Block
{
    float* ic1eq;
    float* ic2eq;
    float* envelope;
    float* lastOutput;
    float* saved;
    const float* k;
    const float* a1;
    const float* a2;
    const float* a3;
    const float* inputs;
    const float* followerCoefficients; // attack, release, attackRest, releaseRest, 8 each
    size_t count;
    bool silent;
};

// 0 silence, 1 plain, 2 checked.
QN_INLINE int runBlock (const Block& b) noexcept
{
    constexpr size_t lanes = ChromaBandBank::numLanes;
    constexpr int groupsAtOnce = 3;
    static_assert (ChromaBandBank::numGroups % groupsAtOnce == 0, "the plain loop takes three groups at a time");

    const Followers f { load (b.followerCoefficients), load (b.followerCoefficients + 8), load (b.followerCoefficients + 16),
                        load (b.followerCoefficients + 24) };

    if (b.silent)
    {
        for (size_t g = 0; g < lanes; g += 8)
            silentGroup (b.envelope + g, b.lastOutput + g, b.count, f);
        return 0;
    }

    std::memcpy (b.saved, b.ic1eq, lanes * sizeof (float));
    std::memcpy (b.saved + lanes, b.ic2eq, lanes * sizeof (float));
    std::memcpy (b.saved + 2 * lanes, b.envelope, lanes * sizeof (float));

    Group top {}, topOut {};
    Group bottom = fill (3.40282347e38f);
    for (size_t g = 0; g < lanes; g += 8 * groupsAtOnce)
        plainGroups<groupsAtOnce> (b.ic1eq + g, b.ic2eq + g, b.envelope + g, b.lastOutput + g, b.k + g, b.a1 + g, b.a2 + g,
                                   b.a3 + g, b.inputs, b.count, f, top, bottom, topOut);

    // Every step was plain when every state magnitude stayed within 1e-20 .. the bound (a state
    // of exactly 0 would be plain too, but is left to the checked loop), every output within its
    // bound, and the last states are finite.
    GroupMask plain = (top <= fill (Rules::stateBound)) & (bottom >= fill (1.0e-20f)) & (topOut <= fill (Rules::outputBound));
    for (size_t g = 0; g < lanes; g += 8)
        plain &= (magnitude (load (b.ic1eq + g)) <= fill (Rules::stateBound)) & (magnitude (load (b.ic2eq + g)) <= fill (Rules::stateBound));
    bool allPlain = true;
    for (int j = 0; j < 8; ++j)
        allPlain = allPlain && plain[j] != 0;
    if (allPlain)
        return 1;

    std::memcpy (b.ic1eq, b.saved, lanes * sizeof (float));
    std::memcpy (b.ic2eq, b.saved + lanes, lanes * sizeof (float));
    std::memcpy (b.envelope, b.saved + 2 * lanes, lanes * sizeof (float));
    for (size_t g = 0; g < lanes; g += 8)
        checkedGroup (b.ic1eq + g, b.ic2eq + g, b.envelope + g, b.lastOutput + g, b.k + g, b.a1 + g, b.a2 + g, b.a3 + g, b.inputs,
                      b.count, f);
    return 2;
}

int runBlockBaseline (const Block& b) noexcept
{
    return runBlock (b);
}

#if QN_CHROMA_WIDE
__attribute__ ((target ("avx2"))) int runBlockWide (const Block& b) noexcept
{
    return runBlock (b);
}
#endif
} // namespace

void ChromaBandBank::setBand (size_t i, const ChromaBandFilter& filter) noexcept
{
    for (size_t half = 0; half < 2; ++half)
    {
        const size_t lane = laneOf (i, half);
        k[lane] = filter.k;
        a1[lane] = filter.a1;
        a2[lane] = filter.a2;
        a3[lane] = filter.a3;
        ic1eq[lane] = filter.ic1eq;
        ic2eq[lane] = filter.ic2eq;
        lastOutput[lane] = 0.0f;
    }
}

void ChromaBandBank::setFollowers (float fastAttack, float fastRelease, float slowAttack, float slowRelease) noexcept
{
    for (size_t j = 0; j < 8; ++j)
    {
        const bool fast = j < 4;
        attack[j] = fast ? fastAttack : slowAttack;
        release[j] = fast ? fastRelease : slowRelease;
        attackRest[j] = 1.0f - attack[j];
        releaseRest[j] = 1.0f - release[j];
    }
}

void ChromaBandBank::useWideLoops (bool allowed) noexcept
{
#if QN_CHROMA_WIDE
    wide = allowed && __builtin_cpu_supports ("avx2");
#else
    wide = false;
    (void) allowed;
#endif
}

void ChromaBandBank::clear() noexcept
{
    std::fill (std::begin (ic1eq), std::end (ic1eq), 0.0f);
    std::fill (std::begin (ic2eq), std::end (ic2eq), 0.0f);
    std::fill (std::begin (envelope), std::end (envelope), 0.0f);
    std::fill (std::begin (lastOutput), std::end (lastOutput), 0.0f);
}

ChromaBandFilter ChromaBandBank::band (size_t i, size_t channel) const noexcept
{
    const size_t lane = laneOf (i, channel);
    ChromaBandFilter f;
    f.k = k[lane];
    f.a1 = a1[lane];
    f.a2 = a2[lane];
    f.a3 = a3[lane];
    f.ic1eq = ic1eq[lane];
    f.ic2eq = ic2eq[lane];
    return f;
}

void ChromaBandBank::process (const float* left, const float* right, size_t count) noexcept
{
    count = std::min (count, maxFrames);
    if (count == 0)
        return;

    bool silent = true;
    for (size_t t = 0; t < count; ++t)
    {
        const float l = left[t], r = right[t];
        silent = silent && l == 0.0f && r == 0.0f;
        for (size_t j = 0; j < 4; ++j)
        {
            inputs[8 * t + j] = l;
            inputs[8 * t + 4 + j] = r;
        }
    }
    if (silent)
    {
        uint32_t bits = 0;
        for (size_t i = 0; i < numLanes; ++i)
        {
            uint32_t a = 0, b = 0;
            std::memcpy (&a, ic1eq + i, sizeof (a));
            std::memcpy (&b, ic2eq + i, sizeof (b));
            bits |= a | b;
        }
        silent = bits == 0;
    }

    alignas (32) float followers[32];
    std::copy (std::begin (attack), std::end (attack), followers);
    std::copy (std::begin (release), std::end (release), followers + 8);
    std::copy (std::begin (attackRest), std::end (attackRest), followers + 16);
    std::copy (std::begin (releaseRest), std::end (releaseRest), followers + 24);

    const Block b { ic1eq, ic2eq, envelope, lastOutput, saved, k, a1, a2, a3, inputs, followers, count, silent };
#if QN_CHROMA_WIDE
    path = wide ? runBlockWide (b) : runBlockBaseline (b);
#else
    path = runBlockBaseline (b);
#endif
}
