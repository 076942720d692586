#pragma once

#include "dsp/Sanitisers.h"

#include <array>
#include <cstddef>

// The state-variable band-pass in topology-preserving form, the step that Harmony's resonators and
// the pitch-class analyser's bands share, with unit gain at the centre:
//   band = a1 ic1 + a2 (x - ic2), low = ic2 + a2 ic1 + a3 (x - ic2), y = k band,
//   ic1 <- 2 band - ic1, ic2 <- 2 low - ic2.
// Each owner brings its own limits as a Rules type (stateBound, outputBound): a step whose output
// or next states are not finite clears both states and returns 0; otherwise states below 1e-20
// flush to 0, states stay within +-stateBound and the output within +-outputBound.
//
// Written without branches so that a loop of lanes over arrays vectorises; a lane then gives
// exactly the bits of the same filter stepped alone.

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

template <typename Rules>
inline float step (float& ic1eq, float& ic2eq, float k, float a1, float a2, float a3, float x) noexcept
{
    const float d = x - ic2eq;
    const float band = a1 * ic1eq + a2 * d;
    const float low = ic2eq + a2 * ic1eq + a3 * d;
    const float next1 = 2.0f * band - ic1eq;
    const float next2 = 2.0f * low - ic2eq;
    const float y = k * band;

    const bool finite = isFiniteLane (y) & isFiniteLane (next1) & isFiniteLane (next2);
    ic1eq = finite ? flushClampLane (next1, Rules::stateBound) : 0.0f;
    ic2eq = finite ? flushClampLane (next2, Rules::stateBound) : 0.0f;
    return finite ? clampRange (y, -Rules::outputBound, Rules::outputBound) : 0.0f;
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
    // beside the states, so the compiler sees that nothing overlaps and vectorises the loop.
    void process (float x) noexcept
    {
        for (size_t i = 0; i < N; ++i)
            output[i] = bandpass::step<Rules> (ic1eq[i], ic2eq[i], k[i], a1[i], a2[i], a3[i], x);
    }
};
