#pragma once

#include "dsp/simd/Lanes.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace quenor::dsp
{

// Sample sanitisers shared by every stage, for single floats and for lanes.
//
// Every clamp tests the upper bound first and the lower bound second, so a NaN that reaches a
// bare clamp passes through unchanged; the functions that must never pass a NaN test for it first.

inline float clampRange (float x, float lo, float hi) noexcept
{
    if (x > hi)
        return hi;
    if (x < lo)
        return lo;
    return x;
}

// 0 for a non-finite x, else x limited to +-limit.
inline float clampFinite (float x, float limit) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return clampRange (x, -limit, limit);
}

// For filter states and outputs: non-finite and tiny (below 1e-20) values become 0, the rest is
// limited to +-8.
inline float flushClamp8 (float x) noexcept
{
    if (! std::isfinite (x) || std::fabs (x) < 1.0e-20f)
        return 0.0f;
    return clampRange (x, -8.0f, 8.0f);
}

// The character stages' sanitiser: like flushClamp8, with the tighter bound of +-4. One range
// test on the magnitude covers every case: a NaN fails both comparisons, an infinity the second.
inline float flushClamp4 (float x) noexcept
{
    const float magnitude = std::fabs (x);
    const bool keep = magnitude >= 1.0e-20f && magnitude <= 3.40282347e38f;
    const float limited = x > 4.0f ? 4.0f : (x < -4.0f ? -4.0f : x);
    return keep ? limited : 0.0f;
}

// Like flushClamp8, but only denormals are flushed (below the smallest normal float).
inline float flushDenormalClamp8 (float x) noexcept
{
    if (! std::isfinite (x) || std::fabs (x) < 1.17549435e-38f)
        return 0.0f;
    return clampRange (x, -8.0f, 8.0f);
}

// For parameter setters: a non-finite x keeps the fallback (the previous value) in force.
inline float clampOr (float x, float lo, float hi, float fallback) noexcept
{
    if (! std::isfinite (x))
        return fallback;
    return clampRange (x, lo, hi);
}

inline float clamp01 (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return clampRange (x, 0.0f, 1.0f);
}

// For filter states that nothing else bounds: tiny values (below 1e-20) become 0, everything else
// (NaN and infinities included) stays as it is.
inline float flushTiny (float x) noexcept
{
    return std::fabs (x) < 1.0e-20f ? 0.0f : x;
}

// --- The same sanitisers over lanes ----------------------------------------------------------
//
// Templates over the float lanes (float4, float8, double2, double4), forced inline, so each takes
// the target of the kernel it is inlined into. On float lanes every one gives, lane by lane, the
// bits its scalar form above gives, NaN, infinities and signed zeros included, unless its comment
// says otherwise. On double lanes the rules are the same with the float bounds widened (1e-20f,
// the smallest normal float), except that finite means finite as a double: on every value a float
// can hold, a double lane gives the scalar form's result exactly.
//
// The limits are written as `x < l ? x : l` on the lanes, which the compilers turn into one
// minps / maxps (the select of Lanes.h becomes a compare and a blend, twice the work in a loop).

// Forced inline, these never pass a lane type across a call (see Lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sanitiser
{
// Float lanes (or pairs of them) only: a scalar argument takes the functions above.
template <class V>
using IfFloatLanes = simd::IfFloatLanes<V>;

template <class V>
using Scalar = simd::ScalarOf<V>;

template <class V>
QN_SIMD_INLINE auto finite (V x) noexcept
{
    return simd::abs (x) <= simd::fill<V> (std::numeric_limits<Scalar<V>>::max());
}

// Finite and at least bound in magnitude: kept by the flushes (a NaN fails both comparisons).
template <class V>
QN_SIMD_INLINE auto kept (V x, Scalar<V> bound) noexcept
{
    const V magnitude = simd::abs (x);
    return (magnitude >= simd::fill<V> (bound)) & (magnitude <= simd::fill<V> (std::numeric_limits<Scalar<V>>::max()));
}
} // namespace sanitiser

// clampRange per lane: above hi gives hi, else below lo gives lo, else x (a NaN stays). For
// lo <= hi; it compiles to maxps (lo, x) then minps (hi, ...), which keep a NaN x.
template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V clampRange (V x, V lo, V hi) noexcept
{
    // x < lo ? lo : x, then hi < raised ? hi : raised.
    return simd::minOf (simd::maxOf (x, lo), hi);
}

template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V clampRange (V x, sanitiser::Scalar<V> lo, sanitiser::Scalar<V> hi) noexcept
{
    return clampRange (x, simd::fill<V> (lo), simd::fill<V> (hi));
}

// x limited to +-limit, as minps then maxps: every number gives what clampRange (x, -limit, limit)
// gives, a NaN gives +limit. For lanes the caller masks or knows to be numbers; it has no scalar
// form.
template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V clampSymmetric (V x, sanitiser::Scalar<V> limit) noexcept
{
    const V upper = simd::fill<V> (limit), lower = simd::fill<V> (-limit);
    // x < upper ? x : upper, then lower < lowered ? lowered : lower.
    return simd::maxOf (lower, simd::minOf (upper, x));
}

// clampFinite per lane: +0 for a non-finite x (NaN included), else x limited to +-limit.
template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V clampFinite (V x, sanitiser::Scalar<V> limit) noexcept
{
    return simd::keep (sanitiser::finite (x), clampSymmetric (x, limit));
}

// flushClamp8 and flushClamp4 with the bound as a parameter: non-finite (NaN included) and tiny
// (below 1e-20) values become +0, the rest is limited to +-limit.
template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V flushClamp (V x, sanitiser::Scalar<V> limit) noexcept
{
    return simd::keep (sanitiser::kept (x, sanitiser::Scalar<V> (1.0e-20f)), clampSymmetric (x, limit));
}

template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V flushClamp8 (V x) noexcept
{
    return flushClamp (x, sanitiser::Scalar<V> (8));
}

template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V flushDenormalClamp8 (V x) noexcept
{
    return simd::keep (sanitiser::kept (x, sanitiser::Scalar<V> (std::numeric_limits<float>::min())), clampSymmetric (x, sanitiser::Scalar<V> (8)));
}

template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V flushClamp4 (V x) noexcept
{
    return flushClamp (x, sanitiser::Scalar<V> (4));
}

// clampOr per lane: the fallback's lane where x is not finite (NaN included), else x limited to
// [lo, hi].
template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V clampOr (V x, sanitiser::Scalar<V> lo, sanitiser::Scalar<V> hi, V fallback) noexcept
{
    return simd::select (sanitiser::finite (x), clampRange (x, lo, hi), fallback);
}

// clamp01 per lane: +0 for a non-finite x (NaN included), else x limited to [0, 1].
template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V clamp01 (V x) noexcept
{
    return simd::keep (sanitiser::finite (x), clampRange (x, sanitiser::Scalar<V> (0), sanitiser::Scalar<V> (1)));
}

// flushTiny per lane: +0 below 1e-20 in magnitude, else x (a NaN stays).
template <class V, sanitiser::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V flushTiny (V x) noexcept
{
    return simd::clearWhere (simd::abs (x) < simd::fill<V> (sanitiser::Scalar<V> (1.0e-20f)), x);
}

#pragma GCC diagnostic pop

} // namespace quenor::dsp
