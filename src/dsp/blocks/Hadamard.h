#pragma once

#include "dsp/simd/FloatLanes.h"

namespace quenor::dsp
{

// In-place 8-point Walsh-Hadamard transform in natural (Sylvester) order, scaled by 1/sqrt 8:
// the symmetric orthogonal matrix with entries (-1)^popcount(r AND c) / sqrt 8. Energy-preserving,
// and its own inverse. Each output is the butterflies' sums in the same order whichever form
// runs, so both give the same bits.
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

#if defined(__SSE2__)

// The butterflies of distance 1 and 2 within one group of four lanes.
inline __m128 hadamard4Butterflies (__m128 a) noexcept
{
    const __m128 even = _mm_shuffle_ps (a, a, _MM_SHUFFLE (2, 0, 2, 0));
    const __m128 odd = _mm_shuffle_ps (a, a, _MM_SHUFFLE (3, 1, 3, 1));
    const __m128 b = _mm_unpacklo_ps (_mm_add_ps (even, odd), _mm_sub_ps (even, odd)); // distance 1
    const __m128 low = _mm_movelh_ps (b, b);
    const __m128 high = _mm_movehl_ps (b, b);
    return _mm_movelh_ps (_mm_add_ps (low, high), _mm_sub_ps (low, high)); // distance 2
}

inline void hadamard8 (float v[8]) noexcept
{
    const __m128 a = hadamard4Butterflies (_mm_loadu_ps (v));
    const __m128 b = hadamard4Butterflies (_mm_loadu_ps (v + 4));
    const __m128 scale = _mm_set1_ps (0.35355338f);
    _mm_storeu_ps (v, _mm_mul_ps (_mm_add_ps (a, b), scale));
    _mm_storeu_ps (v + 4, _mm_mul_ps (_mm_sub_ps (a, b), scale));
}

#else

inline void hadamard8 (float v[8]) noexcept
{
    hadamard8Scalar (v);
}

#endif

} // namespace quenor::dsp
