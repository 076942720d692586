/*
 * Checks FloatQuad's lane moves and its mask reads bit for bit. expectLanes stores a quad and
 * compares each lane's bit pattern with the one expected, so a -0 or a NaN that lands in the wrong
 * lane is caught, which == could not tell apart.
 */
#include "dsp/simd/FloatQuad.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

using namespace quenor::dsp;

namespace
{
// Stores the quad and compares each lane's bit pattern, not its value.
void expectLanes (FloatQuad q, float a, float b, float c, float d)
{
    float v[4];
    q.store (v);
    const float expected[4] { a, b, c, d };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (bitsOf (v[i]), bitsOf (expected[i])) << "lane " << i;
}
} // namespace

TEST (FloatQuadLaneMoves, NeighboursSwappedAndLowHalvesMoveWholeLanes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FloatQuad a = FloatQuad::of (1.0f, -0.0f, nan, 4.0f);
    const FloatQuad b = FloatQuad::of (5.0f, 6.0f, 7.0f, -8.0f);
    // neighboursSwapped exchanges lanes 0 and 1 and lanes 2 and 3; the NaN and the -0 must move
    // with their bits intact.
    expectLanes (neighboursSwapped (a), -0.0f, 1.0f, 4.0f, nan);
    // lowHalves takes lanes 0 and 1 of the first quad, then lanes 0 and 1 of the second.
    expectLanes (lowHalves (a, b), 1.0f, -0.0f, 5.0f, 6.0f);
    expectLanes (lowHalves (b, b), 5.0f, 6.0f, 5.0f, 6.0f);
}

// sameBits tells +0 from -0 and matches a NaN with itself, where == does neither; laneBits puts
// lane i in bit i.
TEST (FloatQuadLaneMoves, SameBitsAndLaneBits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FloatQuad a = FloatQuad::of (0.0f, -0.0f, nan, 2.0f);
    // All four lanes match themselves bitwise, NaN included: 1 | 2 | 4 | 8 = 15.
    EXPECT_EQ (laneBits (sameBits (a, a)), 15);
    // Lane 0 differs (+0 against -0), lanes 1 and 2 match (-0, and the same NaN), and lane 3
    // differs (2 against 2.5), which gives 2 | 4.
    EXPECT_EQ (laneBits (sameBits (a, FloatQuad::of (-0.0f, -0.0f, nan, 2.5f))), 2 | 4);
    // == fails only on the NaN in lane 2, which gives 1 | 2 | 8 = 11.
    EXPECT_EQ (laneBits (a == a), 1 | 2 | 8);
    // +0 and -0 both compare equal to 0, so lanes 0 and 1 are set.
    EXPECT_EQ (laneBits (a == FloatQuad::fill (0.0f)), 1 | 2);
    EXPECT_EQ (laneBits (FloatQuad::fill (1.0f) < FloatQuad::fill (0.0f)), 0);
}
