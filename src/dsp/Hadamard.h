#pragma once

// In-place 8-point Walsh-Hadamard transform in natural (Sylvester) order, scaled by 1/sqrt 8:
// the symmetric orthogonal matrix with entries (-1)^popcount(r AND c) / sqrt 8. Energy-preserving,
// and its own inverse.
inline void hadamard8 (float v[8]) noexcept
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
