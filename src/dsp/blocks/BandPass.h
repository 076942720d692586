#pragma once

#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/Lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The lane bodies are always inlined, so no lane value crosses a call (see Lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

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
// Written once over the lane type V: a float (one filter) or simd::float4 / simd::float8 (a filter
// per lane). Every lane gives exactly the bits of the same filter stepped alone. The limits are
// split from the linear step so that a bank can skip them while no lane reaches them.
namespace bandpass
{
namespace detail
{
template <class V>
QN_SIMD_INLINE V fill (float x) noexcept
{
    if constexpr (std::is_same_v<V, float>)
        return x;
    else
        return simd::fill<V> (x);
}

template <class V>
QN_SIMD_INLINE V magnitude (V x) noexcept
{
    if constexpr (std::is_same_v<V, float>)
        return std::fabs (x);
    else
        return simd::abs (x);
}

// x where m holds, else +0.
template <class V, class M>
QN_SIMD_INLINE V keep (M m, V x) noexcept
{
    if constexpr (std::is_same_v<V, float>)
        return m ? x : 0.0f;
    else
        return simd::keep (m, x);
}

// x within +-bound for a finite x.
template <class V>
QN_SIMD_INLINE V limited (V x, float bound) noexcept
{
    if constexpr (std::is_same_v<V, float>)
        return clampRange (x, -bound, bound);
    else
        return simd::minOf (fill<V> (bound), simd::maxOf (fill<V> (-bound), x));
}
} // namespace detail

// The linear part of the step: next states and output before any limit.
template <class V>
struct Raw
{
    V next1, next2, y;
};

template <class V>
QN_SIMD_INLINE Raw<V> rawStep (V ic1eq, V ic2eq, V k, V a1, V a2, V a3, V x) noexcept
{
    const V d = x - ic2eq;
    const V band = a1 * ic1eq + a2 * d;
    const V low = ic2eq + a2 * ic1eq + a3 * d;
    const V two = detail::fill<V> (2.0f);
    return { two * band - ic1eq, two * low - ic2eq, k * band };
}

// The limits applied to a raw step; they change nothing on a lane that met none (see isPlain and
// LimitWatch).
template <typename Rules, class V>
QN_SIMD_INLINE V settle (V& ic1eq, V& ic2eq, Raw<V> r) noexcept
{
    using detail::fill;
    using detail::magnitude;
    // NaN compares false, so finite is false for NaN and both infinities.
    const V largest = fill<V> (3.40282347e38f);
    const V m1 = magnitude (r.next1), m2 = magnitude (r.next2);
    const auto finite = (magnitude (r.y) <= largest) & (m1 <= largest) & (m2 <= largest);
    // Only finite values pass the masks, where the order of the two bounds does not matter.
    ic1eq = detail::keep (finite & (m1 >= fill<V> (1.0e-20f)), detail::limited (r.next1, Rules::stateBound));
    ic2eq = detail::keep (finite & (m2 >= fill<V> (1.0e-20f)), detail::limited (r.next2, Rules::stateBound));
    return detail::keep (finite, detail::limited (r.y, Rules::outputBound));
}

template <typename Rules, class V>
QN_SIMD_INLINE V step (V& ic1eq, V& ic2eq, V k, V a1, V a2, V a3, V x) noexcept
{
    return settle<Rules> (ic1eq, ic2eq, rawStep (ic1eq, ic2eq, k, a1, a2, a3, x));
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

inline int32_t patternOf (float x) noexcept
{
    int32_t b = 0;
    std::memcpy (&b, &x, sizeof (b));
    return b;
}

// Whether raw steps of lanes V met a limit of Rules, gathered over many steps and lanes and asked
// once (the lanes' isPlain). The bit patterns of magnitudes, read as integers, order like the
// magnitudes, with every NaN above infinity: so the largest pattern tells whether a state or output
// passed its bound or was not finite. A state magnitude may be 0 or at least 1e-20: adding
// 2^31 - 1 (wrapping) moves 0 to the top of the signed range and the patterns 1 .. bits(1e-20) - 1
// to its bottom, so the smallest moved pattern tells whether one fell between. With four lanes
// (the SSE2 form, which has no integer max or min: each would take a compare and three bit
// operations) the watch compares every pattern with its bound instead and counts per lane the
// patterns past it: the same answer.
template <class V, typename Rules>
struct LimitWatch
{
    using Bits = simd::MaskOf<V>;
    using Unsigned = std::conditional_t<simd::countOf<V> == 8, simd::uint32x8, simd::uint32x4>;
    static constexpr bool masks = simd::countOf<V> == 4;

    Bits largestState = simd::fill<Bits> (0);
    Bits smallestMovedState = simd::fill<Bits> (0x7fffffff);
    Bits largestOutput = simd::fill<Bits> (0);
    // The form with masks: per lane, how many patterns passed their bound. (A count, as the masks'
    // sum less: GCC turns an or of masks into and-not and or. A block notes far too few values to
    // wrap round.)
    Bits outside = simd::fill<Bits> (0);

    // Plain selects, which the compilers turn into one integer max or min instruction.
    static QN_SIMD_INLINE Bits largerOf (Bits a, Bits b) noexcept { return a > b ? a : b; }
    static QN_SIMD_INLINE Bits smallerOf (Bits a, Bits b) noexcept { return a < b ? a : b; }
    static QN_SIMD_INLINE Bits moved (Bits pattern) noexcept { return (Bits) ((Unsigned) pattern + 0x7fffffffu); }

    static QN_SIMD_INLINE int32_t stateTop() noexcept { return patternOf (Rules::stateBound); }
    static QN_SIMD_INLINE int32_t outputTop() noexcept { return patternOf (Rules::outputBound); }
    static QN_SIMD_INLINE int32_t movedBottom() noexcept
    {
        return static_cast<int32_t> (static_cast<uint32_t> (patternOf (1.0e-20f)) + 0x7fffffffu);
    }

    // Notes the states only; the caller knows the output limit acts only where a state limit does.
    QN_SIMD_INLINE void noteStates (const Raw<V>& r) noexcept
    {
        const Bits p1 = simd::bitsOf (simd::abs (r.next1)), p2 = simd::bitsOf (simd::abs (r.next2));
        if constexpr (masks)
        {
            const Bits top = simd::fill<Bits> (stateTop()), bottom = simd::fill<Bits> (movedBottom());
            outside = outside - (p1 > top) - (p2 > top) - (moved (p1) < bottom) - (moved (p2) < bottom);
        }
        else
        {
            largestState = largerOf (largestState, largerOf (p1, p2));
            smallestMovedState = smallerOf (smallestMovedState, smallerOf (moved (p1), moved (p2)));
        }
    }

    QN_SIMD_INLINE void note (const Raw<V>& r) noexcept
    {
        noteStates (r);
        const Bits p = simd::bitsOf (simd::abs (r.y));
        if constexpr (masks)
            outside = outside - (p > simd::fill<Bits> (outputTop()));
        else
            largestOutput = largerOf (largestOutput, p);
    }

    // True when settle would have changed nothing on any step noted.
    QN_SIMD_INLINE bool untouched() const noexcept
    {
        if constexpr (masks)
            return simd::all (outside == simd::fill<Bits> (0));
        else
            return simd::all ((largestState <= stateTop()) & (smallestMovedState >= movedBottom()) & (largestOutput <= outputTop()));
    }
};
} // namespace bandpass

} // namespace quenor::dsp

#pragma GCC diagnostic pop
