// The Walsh-Hadamard transforms on lanes against the scalar butterflies, bit for bit on every path:
// signed zeros and random values, 8 points in a float8 (and through hadamard8) and 4 in a float4.

#include "../FloatBits.h"
#include "dsp/blocks/Hadamard.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/Stamp.h"

#include <gtest/gtest.h>

#include <random>

QN_SIMD_KERNEL_FILE

using namespace quenor::dsp;

namespace
{
QN_SIMD_INLINE void hadamardBody (float* eight, float* four) noexcept
{
    simd::store (eight, hadamard8Lanes (simd::load<simd::float8> (eight)));
    simd::store (four, hadamardLanes (simd::load<simd::float4> (four)));
}

using Hadamards = simd::Stamp<&hadamardBody>;

// The unscaled 4-point butterflies in hadamard8Scalar's order.
void hadamard4Scalar (float v[4])
{
    for (int h = 1; h < 4; h *= 2)
        for (int j = 0; j < 4; j += 2 * h)
            for (int k = 0; k < h; ++k)
            {
                const float a = v[j + k], b = v[j + k + h];
                v[j + k] = a + b;
                v[j + k + h] = a - b;
            }
}
} // namespace

TEST (Hadamard, LanesGiveTheScalarBitsOnEveryPath)
{
    for (simd::Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        SCOPED_TRACE (simd::nameOf (path));
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-4.0f, 4.0f);
        for (int trial = 0; trial < 1000; ++trial)
        {
            float eight[8], expected8[8], viaFunction[8], four[4], expected4[4];
            for (int i = 0; i < 8; ++i)
                eight[i] = expected8[i] = viaFunction[i] = trial == 0 ? (i % 2 == 0 ? 0.0f : -0.0f) : dist (rng);
            for (int i = 0; i < 4; ++i)
                four[i] = expected4[i] = eight[i];
            Hadamards::run (path, eight, four);
            hadamard8Scalar (expected8);
            hadamard8 (viaFunction);
            hadamard4Scalar (expected4);
            for (int i = 0; i < 8; ++i)
            {
                ASSERT_EQ (bitsOf (eight[i]), bitsOf (expected8[i])) << "trial " << trial << ", output " << i;
                ASSERT_EQ (bitsOf (viaFunction[i]), bitsOf (expected8[i])) << "trial " << trial << ", output " << i;
            }
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ (bitsOf (four[i]), bitsOf (expected4[i])) << "trial " << trial << ", 4-point output " << i;
        }
    }
}
