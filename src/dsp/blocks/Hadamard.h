#pragma once

#include "dsp/simd/Lanes.h"

#include <utility>

// Forced inline, these never pass a lane type across a call (see Lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenor::dsp
{

// In-place 8-point Walsh-Hadamard transform in natural (Sylvester) order, scaled by 1/sqrt 8:
// the symmetric orthogonal matrix with entries (-1)^popcount(r AND c) / sqrt 8. Energy-preserving,
// and its own inverse. Each output is the butterflies' sums in the same order whichever form
// runs, so the scalar form and the lanes give the same bits.
inline void hadamard8Scalar (float v[8]) noexcept
{
    for (int h = 1; h < 8; h *= 2)
    {
        for (int j = 0; j < 8; j += 2 * h)
        {
            for (int k = 0; k < h; ++k)
            {
                const float a = v[j + k];
                const float b = v[j + k + h];
                v[j + k] = a + b;
                v[j + k + h] = a - b;
            }
        }
    }

    for (int i = 0; i < 8; ++i)
        v[i] *= 0.35355338f;
}

namespace detail
{
// The butterflies of distance d across V's lanes: a lane whose partner (the lane d away) is above
// it takes the sum, the upper one the lower minus itself, as the scalar transform pairs them.
template <int d, class V, size_t... I>
QN_SIMD_INLINE V hadamardButterflies (V v, std::index_sequence<I...>) noexcept
{
    constexpr int n = simd::countOf<V>;
    const V partner = simd::permute<(static_cast<int> (I) ^ d)...> (v);
    return simd::shuffle<((static_cast<int> (I) & d) != 0 ? n + static_cast<int> (I) : static_cast<int> (I))...> (v + partner,
                                                                                                              partner - v);
}
} // namespace detail

// The unscaled Walsh-Hadamard transform over all of V's lanes: 4 points in a float4 or double4, 8 in
// a float8. The sums and differences of hadamard8Scalar, in its order.
template <class V, int d = 1>
QN_SIMD_INLINE V hadamardLanes (V v) noexcept
{
    if constexpr (d >= simd::countOf<V>)
        return v;
    else
        return hadamardLanes<V, 2 * d> (detail::hadamardButterflies<d> (v, std::make_index_sequence<simd::countOf<V>> {}));
}

// hadamard8 in one float8.
QN_SIMD_INLINE simd::float8 hadamard8Lanes (simd::float8 v) noexcept
{
    return hadamardLanes (v) * simd::fill<simd::float8> (0.35355338f);
}

inline void hadamard8 (float v[8]) noexcept
{
    simd::store (v, hadamard8Lanes (simd::load<simd::float8> (v)));
}

} // namespace quenor::dsp

#pragma GCC diagnostic pop
