#include "dsp/harmony/ChromaBandBank.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

#include "dsp/simd/Lanes.h"
#include "dsp/simd/Stamp.h"
QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

namespace
{
using Rules = ChromaBandFilterRules;

// The loops are written over a lane type F of 8 or 4 floats: a group of eight lanes is one F or
// two, its parts, side by side.
template <class F>
constexpr int partsOf = 8 / simd::countOf<F>;

template <class F>
struct Followers
{
    F attack, release, attackRest, releaseRest;
};

template <class F>
using FollowerParts = Followers<F>[partsOf<F>];

template <class F>
QN_SIMD_INLINE void loadFollowers (FollowerParts<F>& f, const float* coefficients) noexcept
{
    constexpr int c = simd::countOf<F>;
    for (int h = 0; h < partsOf<F>; ++h)
        f[h] = Followers<F> { simd::load<F> (coefficients + c * h), simd::load<F> (coefficients + 8 + c * h),
                              simd::load<F> (coefficients + 16 + c * h), simd::load<F> (coefficients + 24 + c * h) };
}

// The power of the group's four bands, in both halves: (right^2 + left^2) / 2 in the low half,
// (left^2 + right^2) / 2 in the high one, the same value since a sum does not depend on the order
// of its two terms. y holds the group's parts.
template <class F>
QN_SIMD_INLINE void powers (const F* y, F* p) noexcept
{
    const F half = simd::fill<F> (0.5f);
    if constexpr (partsOf<F> == 1)
    {
        const F squares = y[0] * y[0];
        p[0] = (simd::halvesSwapped (squares) + squares) * half;
    }
    else
    {
        static_assert (partsOf<F> == 2, "a group is one part or two");
        const F low = y[0] * y[0], high = y[1] * y[1];
        p[0] = (high + low) * half;
        p[1] = (low + high) * half;
    }
}

// One follower step for the fast (low half) and slow (high half) envelopes of four bands. The
// analyser's follower first limits its input to 0..16 and drops a non-finite one: here the input
// is a power of two band outputs within +-4, so it is finite and within 0 .. (16 + 16) / 2 = 16
// already (every rounding step is monotonic and the bounds are exact), and those limits change
// nothing. Of the limits on the result only the 1e-30 flush can act: both terms are finite and not
// negative, and with p and the state at most 16 the result is at most
// fl(fl(16 rest) + fl(16 c)) = 16 fl(rest + c), rest = fl(1 - c), which is at most 16 since
// fl(fl(1 - c) + c) <= 1 for every float c in (0, 1) (checked over all of them).
template <class F>
QN_SIMD_INLINE F follow (F p, F state, const Followers<F>& f) noexcept
{
    const auto rising = p > state;
    const F c = simd::select (rising, f.attack, f.release);
    const F rest = simd::select (rising, f.attackRest, f.releaseRest);
    const F y = rest * p + c * state;
    return simd::keep (y >= simd::fill<F> (1.0e-30f), y);
}

// Notes a raw step's extremes for the limits. Without Outputs only the states are noted: the
// caller has made sure that the output limit cannot act where the state limits do not (see
// ChromaBandBank::setBand), so the output's extreme tells nothing more.
template <bool Outputs, class F>
QN_SIMD_INLINE void noteStep (bandpass::LimitWatch<F, Rules>& watch, const bandpass::Raw<F>& r) noexcept
{
    if constexpr (Outputs)
        watch.note (r);
    else
        watch.noteStates (r);
}

// One frame of G groups (G * partsOf<F> lane vectors) without limits; the outputs are stored
// where outputs is not null.
template <class F, int G, bool Outputs>
QN_SIMD_INLINE void plainFrame (F (&s1)[G * partsOf<F>], F (&s2)[G * partsOf<F>], F (&env)[G * partsOf<F>],
                                bandpass::LimitWatch<F, Rules>& watch, const float* k, const float* a1, const float* a2,
                                const float* a3, const float* x, const FollowerParts<F>& f, float* outputs) noexcept
{
    constexpr int c = simd::countOf<F>, parts = partsOf<F>;
    for (int j = 0; j < G; ++j)
    {
        F y[parts], p[parts];
        for (int h = 0; h < parts; ++h)
        {
            const int m = parts * j + h;
            const bandpass::Raw<F> r = bandpass::rawStep<F> (s1[m], s2[m], simd::load<F> (k + c * m), simd::load<F> (a1 + c * m),
                                                             simd::load<F> (a2 + c * m), simd::load<F> (a3 + c * m),
                                                             simd::load<F> (x + c * h));
            s1[m] = r.next1;
            s2[m] = r.next2;
            noteStep<Outputs> (watch, r);
            y[h] = r.y;
        }
        powers (y, p);
        for (int h = 0; h < parts; ++h)
        {
            const int m = parts * j + h;
            env[m] = follow (p[h], env[m], f[h]);
            if (outputs != nullptr)
                simd::store (outputs + c * m, y[h]);
        }
    }
}

// G groups side by side through every frame without limits, noting the extremes the limits look
// at; the caller reruns them with the limits when a limit would have acted. Only the last frame's
// outputs are kept, so that frame is taken apart from the others.
template <class F, int G, bool Outputs>
QN_SIMD_INLINE bool plainGroups (float* ic1eq, float* ic2eq, float* envelope, float* lastOutput, const float* k,
                                 const float* a1, const float* a2, const float* a3, const float* inputs, size_t count,
                                 const FollowerParts<F>& f) noexcept
{
    constexpr int c = simd::countOf<F>, n = G * partsOf<F>;
    F s1[n], s2[n], env[n];
    for (int m = 0; m < n; ++m)
    {
        s1[m] = simd::load<F> (ic1eq + c * m);
        s2[m] = simd::load<F> (ic2eq + c * m);
        env[m] = simd::load<F> (envelope + c * m);
    }
    bandpass::LimitWatch<F, Rules> watch;
    for (size_t t = 0; t + 1 < count; ++t)
        plainFrame<F, G, Outputs> (s1, s2, env, watch, k, a1, a2, a3, inputs + 8 * t, f, nullptr);
    plainFrame<F, G, Outputs> (s1, s2, env, watch, k, a1, a2, a3, inputs + 8 * (count - 1), f, lastOutput);
    for (int m = 0; m < n; ++m)
    {
        simd::store (ic1eq + c * m, s1[m]);
        simd::store (ic2eq + c * m, s2[m]);
        simd::store (envelope + c * m, env[m]);
    }
    return watch.untouched();
}

// One group through every frame with the limits on every step.
template <class F>
QN_SIMD_INLINE void checkedGroup (float* ic1eq, float* ic2eq, float* envelope, float* lastOutput, const float* k,
                                  const float* a1, const float* a2, const float* a3, const float* inputs, size_t count,
                                  const FollowerParts<F>& f) noexcept
{
    constexpr int c = simd::countOf<F>, parts = partsOf<F>;
    F s1[parts], s2[parts], env[parts], y[parts], kk[parts], c1[parts], c2[parts], c3[parts];
    for (int h = 0; h < parts; ++h)
    {
        s1[h] = simd::load<F> (ic1eq + c * h);
        s2[h] = simd::load<F> (ic2eq + c * h);
        env[h] = simd::load<F> (envelope + c * h);
        y[h] = simd::load<F> (lastOutput + c * h);
        kk[h] = simd::load<F> (k + c * h);
        c1[h] = simd::load<F> (a1 + c * h);
        c2[h] = simd::load<F> (a2 + c * h);
        c3[h] = simd::load<F> (a3 + c * h);
    }
    for (size_t t = 0; t < count; ++t)
    {
        F p[parts];
        for (int h = 0; h < parts; ++h)
            y[h] = bandpass::settle<Rules> (s1[h], s2[h], bandpass::rawStep<F> (s1[h], s2[h], kk[h], c1[h], c2[h], c3[h],
                                                                               simd::load<F> (inputs + 8 * t + c * h)));
        powers (y, p);
        for (int h = 0; h < parts; ++h)
            env[h] = follow (p[h], env[h], f[h]);
    }
    for (int h = 0; h < parts; ++h)
    {
        simd::store (ic1eq + c * h, s1[h]);
        simd::store (ic2eq + c * h, s2[h]);
        simd::store (envelope + c * h, env[h]);
        simd::store (lastOutput + c * h, y[h]);
    }
}

// Silent bands (every state +0) fed silence stay +0 with outputs +0 (each term of the step is
// +0 or -0 and their sums +0), so only the followers move, with a power of +0.
template <class F>
QN_SIMD_INLINE void silentGroup (float* envelope, float* lastOutput, size_t count, const FollowerParts<F>& f) noexcept
{
    constexpr int c = simd::countOf<F>;
    for (int h = 0; h < partsOf<F>; ++h)
    {
        F env = simd::load<F> (envelope + c * h);
        const F p = F {};
        for (size_t t = 0; t < count; ++t)
            env = follow (p, env, f[h]);
        simd::store (envelope + c * h, env);
        simd::store (lastOutput + c * h, F {});
    }
}

struct Block
{
    float* ic1eq;
    float* ic2eq;
    float* envelope;
    float* lastOutput;
    const float* k;
    const float* a1;
    const float* a2;
    const float* a3;
    const float* inputs;
    const float* followerCoefficients; // attack, release, attackRest, releaseRest, 8 each
    size_t count;
    bool silentInput;
    bool outputsFollowStates;
};

// Bit mask of the paths taken: 1 silence, 2 plain, 4 checked.
template <class F, bool Outputs>
QN_SIMD_INLINE int runBlock (const Block& b) noexcept
{
    constexpr size_t lanes = ChromaBandBank::numLanes;
    // As many groups side by side as sixteen registers hold: three of one vector a group, one of
    // two (the batches change the speed only, each keeps the bits of stepping band by band).
    constexpr int groupsAtOnce = partsOf<F> == 1 ? 3 : 1;
    constexpr size_t batch = 8 * groupsAtOnce;
    static_assert (ChromaBandBank::numGroups % groupsAtOnce == 0, "the batches take every group");

    FollowerParts<F> f;
    loadFollowers<F> (f, b.followerCoefficients);

    int paths = 0;
    for (size_t g = 0; g < lanes; g += batch)
    {
        if (b.silentInput)
        {
            uint32_t bits = 0;
            for (size_t i = g; i < g + batch; ++i)
            {
                uint32_t s1 = 0, s2 = 0;
                std::memcpy (&s1, b.ic1eq + i, sizeof (s1));
                std::memcpy (&s2, b.ic2eq + i, sizeof (s2));
                bits |= s1 | s2;
            }
            if (bits == 0)
            {
                for (size_t j = g; j < g + batch; j += 8)
                    silentGroup<F> (b.envelope + j, b.lastOutput + j, b.count, f);
                paths |= 1;
                continue;
            }
        }

        alignas (32) float saved[3 * batch];
        std::memcpy (saved, b.ic1eq + g, sizeof (float) * batch);
        std::memcpy (saved + batch, b.ic2eq + g, sizeof (float) * batch);
        std::memcpy (saved + 2 * batch, b.envelope + g, sizeof (float) * batch);
        if (plainGroups<F, groupsAtOnce, Outputs> (b.ic1eq + g, b.ic2eq + g, b.envelope + g, b.lastOutput + g, b.k + g,
                                                   b.a1 + g, b.a2 + g, b.a3 + g, b.inputs, b.count, f))
        {
            paths |= 2;
            continue;
        }

        std::memcpy (b.ic1eq + g, saved, sizeof (float) * batch);
        std::memcpy (b.ic2eq + g, saved + batch, sizeof (float) * batch);
        std::memcpy (b.envelope + g, saved + 2 * batch, sizeof (float) * batch);
        for (size_t j = g; j < g + batch; j += 8)
            checkedGroup<F> (b.ic1eq + j, b.ic2eq + j, b.envelope + j, b.lastOutput + j, b.k + j, b.a1 + j, b.a2 + j,
                             b.a3 + j, b.inputs, b.count, f);
        paths |= 4;
    }
    return paths;
}

template <class F>
QN_SIMD_INLINE int runBlocks (const Block& b) noexcept
{
    return b.outputsFollowStates ? runBlock<F, false> (b) : runBlock<F, true> (b);
}

// The baseline takes four lanes a vector: SSE2 has no eight-lane compare or select, which the
// followers need on every step.
using RunBlocks = simd::StampEach<&runBlocks<simd::float4>, &runBlocks<simd::float8>, &runBlocks<simd::float8>>;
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

    // A plain step's output is k band, and its first state 2 band - ic1 (each rounded once). Where
    // both states, before and after, lie within the bound B = 64 (what the plain loops check on
    // every step, and what every step leaves behind: a checked step limits them, a plain one was
    // checked), |2 band - ic1| rounds to at most B, so it is at most B + 2^-18 (half a float step
    // at 64, a tie rounding to 64), |band| <= B + 2^-19 < next float above B, and by the
    // monotonic rounding |y| <= fl(k x next float above B). When that is within the output bound
    // for every lane, and the states handed in are within B, the output limit never acts where
    // the state limits do not, and the loops leave its check out. (A non-finite band makes the
    // first state non-finite, which the state check catches.)
    const float stateAbove = std::nextafter (Rules::stateBound, 2.0f * Rules::stateBound);
    outputsFollowStates = true;
    for (size_t lane = 0; lane < numLanes; ++lane)
        outputsFollowStates = outputsFollowStates && k[lane] >= 0.0f && k[lane] * stateAbove <= Rules::outputBound
                              && std::fabs (ic1eq[lane]) <= Rules::stateBound;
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

void ChromaBandBank::prepare() noexcept
{
    path = simd::activePath();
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
    alignas (32) float followers[32];
    std::copy (std::begin (attack), std::end (attack), followers);
    std::copy (std::begin (release), std::end (release), followers + 8);
    std::copy (std::begin (attackRest), std::end (attackRest), followers + 16);
    std::copy (std::begin (releaseRest), std::end (releaseRest), followers + 24);

    const Block b { ic1eq, ic2eq, envelope, lastOutput, k, a1, a2, a3, inputs, followers, count, silent, outputsFollowStates };
    paths = RunBlocks::run (path, b);
}

} // namespace quenor::dsp
