#pragma once

#include "dsp/simd/Lanes.h"

#include <type_traits>
#include <utility>

// The Walsh-Hadamard transform of 4, 8 or 16 points in natural (Sylvester) order: the symmetric
// matrix with entries (-1)^popcount(r AND c), scaled by 1/sqrt N into an orthogonal one that is
// energy-preserving and its own inverse.
//
// Written once over the element type: float or double, or lanes of them (float4, float8, double2,
// double4), N / count values of it holding the points in order (point p in lane p % count of value
// p / count). Whatever the element type, every output is the same sums and differences in the same
// order (the butterflies of distance 1, then 2, 4 and 8, each lower + upper and lower - upper), so
// every form gives the bits of the scalar one. Forced inline: each takes the target of the kernel
// it is inlined into.

// Forced inline, these never pass a lane type across a call (see Lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenor::dsp
{

namespace walshHadamard
{
// The scalar type of T and how many points one value of T holds.
template <class T, bool = std::is_floating_point_v<T>>
struct ElementOf
{
    using Scalar = T;
    static constexpr int points = 1;
};

template <class T>
struct ElementOf<T, false>
{
    using Scalar = simd::ScalarOf<T>;
    static constexpr int points = simd::countOf<T>;
};

template <class T>
using Scalar = typename ElementOf<T>::Scalar;

template <class T>
constexpr int pointsIn = ElementOf<T>::points;

// 1/sqrt N, rounded to the element's precision (1/sqrt 8 as a float is 0.35355338f).
template <int N, class S>
constexpr S scaleOf = N == 4 ? S (0.5) : (N == 16 ? S (0.25) : S (0.35355339059327376220042218105242));

static_assert (scaleOf<8, float> == 0.35355338f, "1/sqrt 8 as a float");

// The butterflies of distance d inside one value: lane i takes its pair's lower lane plus the
// upper one with the sign flipped where i is the upper (a + (-b) is a - b exactly). Two lane
// moves (unpck / shufps / movlhps, vpermilps / vperm2f128), a sign flip and an add a stage.
template <int d, class V, size_t... I>
QN_SIMD_INLINE V butterflies (V v, std::index_sequence<I...>) noexcept
{
    using S = simd::ScalarOf<V>;
    const V lower = simd::permute<(static_cast<int> (I) & ~d)...> (v);
    const V upper = simd::permute<(static_cast<int> (I) | d)...> (v);
    const V signs { ((static_cast<int> (I) & d) != 0 ? S (-0.0) : S (0.0))... };
    return lower + simd::bitXor (upper, signs);
}
} // namespace walshHadamard

// The unscaled transform of V's lanes (4 points in a float4 or double4, 8 in a float8, 2 in a
// double2).
template <class V, simd::IfFloatLanes<V> = 0>
QN_SIMD_INLINE V hadamardInLanes (V v) noexcept
{
    constexpr int n = simd::countOf<V>;
    const auto lanes = std::make_index_sequence<n> {};
    v = walshHadamard::butterflies<1> (v, lanes);
    if constexpr (n > 2)
        v = walshHadamard::butterflies<2> (v, lanes);
    if constexpr (n > 4)
        v = walshHadamard::butterflies<4> (v, lanes);
    return v;
}

namespace walshHadamard
{
// The butterflies of distance h between whole values, pair by pair (spelled out, so that no
// compiler keeps a loop and the values in memory).
template <int h, class T, size_t... P>
QN_SIMD_INLINE void butterfliesBetween (T* x, std::index_sequence<P...>) noexcept
{
    const auto pair = [x] (int lower) __attribute__ ((always_inline))
    {
        const T a = x[lower];
        const T b = x[lower + h];
        x[lower] = a + b;
        x[lower + h] = a - b;
    };
    (pair ((static_cast<int> (P) / h) * 2 * h + static_cast<int> (P) % h), ...);
}

template <int h, int values, class T>
QN_SIMD_INLINE void stagesBetween (T* x) noexcept
{
    if constexpr (h < values)
    {
        butterfliesBetween<h> (x, std::make_index_sequence<values / 2> {});
        stagesBetween<2 * h, values> (x);
    }
}

template <class T, size_t... K>
QN_SIMD_INLINE void eachInLanes (T* x, std::index_sequence<K...>) noexcept
{
    ((x[K] = hadamardInLanes (x[K])), ...);
}

template <class T, size_t... K>
QN_SIMD_INLINE void eachScaled (T* x, Scalar<T> scale, std::index_sequence<K...>) noexcept
{
    ((x[K] = x[K] * scale), ...);
}
} // namespace walshHadamard

// The unscaled transform of N points held in N / count values of T, in place: first each value's
// own lanes, then the butterflies between values.
template <int N, class T>
QN_SIMD_INLINE void hadamardUnscaled (T* x) noexcept
{
    constexpr int c = walshHadamard::pointsIn<T>;
    constexpr int values = N / c;
    static_assert ((N == 4 || N == 8 || N == 16) && values * c == N, "4, 8 or 16 points in whole values");
    if constexpr (c > 1)
        walshHadamard::eachInLanes (x, std::make_index_sequence<values> {});
    walshHadamard::stagesBetween<1, values> (x);
}

// The orthogonal transform (scaled by 1/sqrt N) of N points held in N / count values of T, in
// place.
template <int N, class T>
QN_SIMD_INLINE void hadamard (T* x) noexcept
{
    hadamardUnscaled<N> (x);
    walshHadamard::eachScaled (x, walshHadamard::scaleOf<N, walshHadamard::Scalar<T>>,
                               std::make_index_sequence<N / walshHadamard::pointsIn<T>> {});
}

// The 8-point transform of eight floats in place, one float at a time: the reference the lane
// forms are held to.
inline void hadamard8Scalar (float v[8]) noexcept
{
    hadamard<8> (v);
}

// The 8-point transform of eight floats in place, as two float4.
inline void hadamard8 (float v[8]) noexcept
{
    simd::float4 x[2] { simd::load<simd::float4> (v), simd::load<simd::float4> (v + 4) };
    hadamard<8> (x);
    simd::store (v, x[0]);
    simd::store (v + 4, x[1]);
}

} // namespace quenor::dsp

#pragma GCC diagnostic pop
