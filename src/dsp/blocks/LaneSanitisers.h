#pragma once

// The sanitisers of Sanitisers.h for lanes (float4, float8, double2, double4), written once as
// templates over the lane type: every function here is forced inline, so it takes the target of
// the kernel it is called from. Each gives, lane by lane, what its scalar form gives for every
// non-NaN value; the NaN rules are stated with each (a NaN never reaches an output through
// clampFiniteLanes or flushClampLanes).

#include "dsp/simd/Lanes.h"

// Forced inline, these never pass a lane type across a call (see Lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenor::dsp
{

// clampRange per lane: above hi gives hi, else below lo gives lo, else x (a NaN stays).
template <class V, simd::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V clampRangeLanes (V x, simd::ScalarOf<V> lo, simd::ScalarOf<V> hi) noexcept
{
    const V h = simd::fill<V> (hi), l = simd::fill<V> (lo);
    return simd::select (x > h, h, simd::select (x < l, l, x));
}

// x limited to +-limit: every non-NaN x gives what clampRange gives (at x = +-limit both give the
// bound itself); a NaN gives +limit. Only for lanes the caller masks or knows to be numbers.
template <class V, simd::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V clampSymmetricLanes (V x, simd::ScalarOf<V> limit) noexcept
{
    return simd::maxOf (simd::fill<V> (-limit), simd::minOf (simd::fill<V> (limit), x));
}

// clampFinite per lane: 0 for a non-finite x, else x limited to +-limit.
template <class V, simd::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V clampFiniteLanes (V x, simd::ScalarOf<V> limit) noexcept
{
    const auto finite = simd::abs (x) <= simd::fill<V> (std::numeric_limits<simd::ScalarOf<V>>::max());
    return simd::keep (finite, clampSymmetricLanes (x, limit));
}

// flushClamp8 (limit 8) and flushClamp4 (limit 4) per lane: non-finite and tiny (below 1e-20)
// values become +0, the rest is limited to +-limit.
template <class V, simd::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V flushClampLanes (V x, simd::ScalarOf<V> limit) noexcept
{
    using S = simd::ScalarOf<V>;
    const V magnitude = simd::abs (x);
    const auto keep = (magnitude >= simd::fill<V> (S (1.0e-20f))) & (magnitude <= simd::fill<V> (std::numeric_limits<S>::max()));
    return simd::keep (keep, clampSymmetricLanes (x, limit));
}

} // namespace quenor::dsp

#pragma GCC diagnostic pop
