// The block form of the rotated plain decoder gives the bits of the per-sample one, for every
// strength (0, not finite, above 1 included) and every rotation value (out of range, infinite,
// NaN), at every block length and its tail.

#include "dsp/engine/StereoDecoders.h"

#include "FloatBits.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

using namespace quenor::dsp;

TEST (StereoDecodersBlock, RotatedPlainMatchesThePerSampleDecoder)
{
    // A count of 37 is a multiple of neither 4 nor 8, so the longer lengths leave a tail after any
    // whole vectors.
    constexpr size_t count = 37;
    std::mt19937 random (0x5ecdu);
    std::uniform_real_distribution<float> signal (-4.0f, 4.0f), turn (-1.5f, 1.5f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float odd[] { inf, -inf, nan, -0.0f, 1.0f, -1.0f, 1.0e-30f, 3.0f };

    // Each frame holds 8 raw values and 8 rotation values, and frame n starts at n × 8.
    std::vector<float> raw (count * 8), rotation (count * 8);
    for (size_t i = 0; i < raw.size(); ++i)
    {
        raw[i] = signal (random);
        // Every 11th index from 3 takes the next value of odd[] in turn, so non-finite and
        // out-of-range rotations land across frames and lines.
        rotation[i] = i % 11 == 3 ? odd[(i / 11) % 8] : turn (random);
    }
    // Signed zeros are placed explicitly because sameBits tells them apart.
    raw[5] = -0.0f;
    raw[13] = 0.0f;

    for (const float strength : { 1.0f, 0.37f, 1.0e-9f, 2.5f, 0.0f, -0.2f, nan, inf })
    {
        for (const size_t length : { size_t { 0 }, size_t { 1 }, size_t { 3 }, size_t { 4 }, size_t { 9 }, count })
        {
            // The 99 fill shows any write past length, and length 0 must leave everything
            // untouched.
            std::vector<float> left (count, 99.0f), right (count, 99.0f);
            decodePlainRotatedBlock (raw.data(), rotation.data(), strength, left.data(), right.data(), length);
            for (size_t n = 0; n < count; ++n)
            {
                if (n >= length)
                {
                    ASSERT_EQ (left[n], 99.0f) << "wrote past the block, sample " << n;
                    ASSERT_EQ (right[n], 99.0f) << "wrote past the block, sample " << n;
                    continue;
                }
                const StereoPair expected = decodePlainRotated (raw.data() + n * 8, rotation.data() + n * 8, strength);
                ASSERT_TRUE (sameBits (left[n], expected.left)) << "strength " << strength << ", sample " << n << " of " << length;
                ASSERT_TRUE (sameBits (right[n], expected.right)) << "strength " << strength << ", sample " << n << " of " << length;
            }
        }
    }
}
