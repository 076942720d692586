#pragma once

#include "dsp/blocks/Sanitisers.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace quenor::dsp
{

// The state-variable band-pass in topology-preserving form, the step that Harmony's resonators and
// the pitch-class analyser's bands share, with unit gain at the centre:
//   band = a1 ic1 + a2 (x - ic2), low = ic2 + a2 ic1 + a3 (x - ic2), y = k band,
//   ic1 <- 2 band - ic1, ic2 <- 2 low - ic2.
// Each owner brings its own limits as a Rules type (stateBound, outputBound): a step whose output
// or next states are not finite clears both states and returns 0; otherwise states below 1e-20
// flush to 0, states stay within +-stateBound and the output within +-outputBound.
//
// Written without branches so that a loop of lanes over arrays vectorises; a lane then gives
// exactly the bits of the same filter stepped alone. The limits are split from the linear step so
// that a bank can skip them while no lane reaches them.

namespace bandpass
{
// NaN compares false, so this is false for NaN and for both infinities.
inline bool isFiniteLane (float x) noexcept
{
    return std::fabs (x) <= 3.40282347e38f;
}

inline float flushClampLane (float x, float bound) noexcept
{
    return std::fabs (x) < 1.0e-20f ? 0.0f : clampRange (x, -bound, bound);
}

// The linear part of the step: next states and output before any limit.
struct RawStep
{
    float next1, next2, y;
};

inline RawStep rawStep (float ic1eq, float ic2eq, float k, float a1, float a2, float a3, float x) noexcept
{
    const float d = x - ic2eq;
    const float band = a1 * ic1eq + a2 * d;
    const float low = ic2eq + a2 * ic1eq + a3 * d;
    return { 2.0f * band - ic1eq, 2.0f * low - ic2eq, k * band };
}

// The limits applied to a raw step; the identity when no limit applies (see isPlain).
template <typename Rules>
inline float settle (float& ic1eq, float& ic2eq, RawStep r) noexcept
{
    const bool finite = isFiniteLane (r.y) && isFiniteLane (r.next1) && isFiniteLane (r.next2);
    ic1eq = finite ? flushClampLane (r.next1, Rules::stateBound) : 0.0f;
    ic2eq = finite ? flushClampLane (r.next2, Rules::stateBound) : 0.0f;
    return finite ? clampRange (r.y, -Rules::outputBound, Rules::outputBound) : 0.0f;
}

// True when settle would change nothing: each state exactly 0 or between 1e-20 and the bound in
// magnitude, and the output within its bound (false for any NaN or infinity). A state of exactly
// 0 is always +0 here (the states start at +0, a difference of equal values is +0 and the
// coefficients are positive), which settle keeps as it is; so silence takes the plain step too.
template <typename Rules>
inline bool isPlain (float next1, float next2, float y) noexcept
{
    const float m1 = std::fabs (next1), m2 = std::fabs (next2);
    return ((m1 >= 1.0e-20f) | (m1 == 0.0f)) & (m1 <= Rules::stateBound) & ((m2 >= 1.0e-20f) | (m2 == 0.0f))
           & (m2 <= Rules::stateBound) & (std::fabs (y) <= Rules::outputBound);
}

template <typename Rules>
inline float step (float& ic1eq, float& ic2eq, float k, float a1, float a2, float a3, float x) noexcept
{
    return settle<Rules> (ic1eq, ic2eq, rawStep (ic1eq, ic2eq, k, a1, a2, a3, x));
}
} // namespace bandpass

// N band-passes of one rule set, held as one array per field so that stepping them all with one
// input is a plain loop the compiler turns into vector code.
template <size_t N, typename Rules>
struct BandPassLanes
{
    static constexpr size_t size = N;

    alignas (32) std::array<float, N> k {};
    alignas (32) std::array<float, N> a1 {};
    alignas (32) std::array<float, N> a2 {};
    alignas (32) std::array<float, N> a3 {};
    alignas (32) std::array<float, N> ic1eq {};
    alignas (32) std::array<float, N> ic2eq {};
    alignas (32) std::array<float, N> output {}; // of the last process call

    // Copies one filter record ({k, a1, a2, a3, ic1eq, ic2eq}) into lane i.
    template <typename Record>
    void set (size_t i, const Record& r) noexcept
    {
        k[i] = r.k;
        a1[i] = r.a1;
        a2[i] = r.a2;
        a3[i] = r.a3;
        ic1eq[i] = r.ic1eq;
        ic2eq[i] = r.ic2eq;
    }

    template <typename Record>
    Record get (size_t i) const noexcept
    {
        Record r;
        r.k = k[i];
        r.a1 = a1[i];
        r.a2 = a2[i];
        r.a3 = a3[i];
        r.ic1eq = ic1eq[i];
        r.ic2eq = ic2eq[i];
        return r;
    }

    void clear() noexcept
    {
        ic1eq.fill (0.0f);
        ic2eq.fill (0.0f);
    }

    // Steps every lane with the same input; output[i] is then lane i's output. The output lives
    // beside the states, so the compiler sees that nothing overlaps and vectorises the loops.
    // Limits almost never apply, so the lanes first take the plain step and note whether any lane
    // went out of its limits; only then do all lanes pass the limits. Either way each lane ends
    // with exactly the bits of the same filter stepped alone.
    void process (float x) noexcept
    {
        unsigned outOfLimits = 0;
        for (size_t i = 0; i < N; ++i)
        {
            const auto r = bandpass::rawStep (ic1eq[i], ic2eq[i], k[i], a1[i], a2[i], a3[i], x);
            ic1eq[i] = r.next1;
            ic2eq[i] = r.next2;
            output[i] = r.y;
            outOfLimits |= bandpass::isPlain<Rules> (r.next1, r.next2, r.y) ? 0u : 1u;
        }
        if (outOfLimits == 0)
            return;
        for (size_t i = 0; i < N; ++i)
        {
            const bandpass::RawStep r { ic1eq[i], ic2eq[i], output[i] };
            float s1 = 0.0f, s2 = 0.0f;
            const float y = bandpass::settle<Rules> (s1, s2, r);
            ic1eq[i] = s1;
            ic2eq[i] = s2;
            output[i] = y;
        }
    }
};

} // namespace quenor::dsp
