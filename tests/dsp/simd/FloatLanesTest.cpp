// The lane forms must give exactly the scalar forms' bits: the engine's golden renders rely on it,
// and the special values (NaN, infinities, values at and around the bounds, tiny and subnormal
// values, signed zeros) are where a min/max or mask form most easily differs from a branch.

#include "dsp/blocks/AllpassStage.h"
#include "FloatBits.h"
#include "dsp/blocks/Hadamard.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/FloatLanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace quenor::dsp;

namespace
{
// 32 values that sit on, just inside and just past the bounds 4, 8 and 16 and the threshold 1e-20,
// plus FLT_MIN, a subnormal, FLT_MAX, both infinities, NaNs of both signs, signed zeros and plain
// values.
std::vector<float> specialValues()
{
    const float inf = std::numeric_limits<float>::infinity();
    return { 0.0f, -0.0f, 1.0f, -1.0f, 0.999999f, 3.9999998f, 4.0f, -4.0f, 4.0000005f, -4.0000005f, 7.9999995f, 8.0f,
             -8.0f, 8.000001f, 16.0f, -16.0f, 17.0f, 1.0e-20f, -1.0e-20f, 9.9999e-21f, 1.0e-30f, 1.0e-40f, -1.0e-40f,
             1.17549435e-38f, 3.40282347e38f, -3.40282347e38f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
             -std::numeric_limits<float>::quiet_NaN(), 123.456f, -0.3f };
}

// Each lane of a four-lane function against its scalar form, for every special value in every lane.
template <typename Lanes, typename Scalar>
void expectSameBits (Lanes lanes, Scalar scalar, const char* what)
{
    const auto values = specialValues();
    // Each start rotates the list by one, so with 32 values and 32 starts, every value passes
    // through each of the four lanes exactly once and next to different neighbours.
    for (size_t start = 0; start < values.size(); ++start)
    {
        float in[4], out[4];
        for (size_t j = 0; j < 4; ++j)
            in[j] = values[(start + j) % values.size()];
        // The four inputs are loaded as one Float4 and stored back, then each lane is compared
        // with the scalar function applied to that lane's input alone.
        store4 (out, lanes (load4 (in)));
        for (size_t j = 0; j < 4; ++j)
            EXPECT_EQ (bitsOf (out[j]), bitsOf (scalar (in[j]))) << what << " of " << in[j] << " in lane " << j;
    }
}
} // namespace

TEST (FloatLanes, SanitisersGiveTheScalarBits)
{
    // Each pair holds a lane sanitiser to its scalar counterpart at the same bound: clampFinite at
    // 8 and 4, flushClampLanes at 8 and 4 against flushClamp8 and flushClamp4, and clampRange on
    // [0, 0.9999].
    expectSameBits ([] (Float4 x) { return clampFinite4 (x, 8.0f); }, [] (float x) { return clampFinite (x, 8.0f); }, "clampFinite 8");
    expectSameBits ([] (Float4 x) { return clampFinite4 (x, 4.0f); }, [] (float x) { return clampFinite (x, 4.0f); }, "clampFinite 4");
    expectSameBits ([] (Float4 x) { return flushClampLanes (x, 8.0f); }, [] (float x) { return flushClamp8 (x); }, "flushClamp8");
    expectSameBits ([] (Float4 x) { return flushClampLanes (x, 4.0f); }, [] (float x) { return flushClamp4 (x); }, "flushClamp4");
    expectSameBits ([] (Float4 x) { return clampRange4 (x, 0.0f, 0.9999f); }, [] (float x) { return clampRange (x, 0.0f, 0.9999f); },
                    "clampRange");
}

TEST (FloatLanes, HadamardGivesTheScalarBits)
{
    // A fixed seed, with random inputs in [-4, 4) for every trial except the first.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-4.0f, 4.0f);
    for (int trial = 0; trial < 1000; ++trial)
    {
        float a[8], b[8];
        for (int i = 0; i < 8; ++i)
            a[i] = b[i] = trial == 0 ? (i % 2 == 0 ? 0.0f : -0.0f) : dist (rng);
        hadamard8 (a);
        hadamard8Scalar (b);
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ (bitsOf (a[i]), bitsOf (b[i])) << "trial " << trial << ", output " << i;
    }
}

TEST (FloatLanes, PhasesWrapAsTheScalarStep)
{
    double phase[4] { 0.0, 0.999999, 0.5, 1.0 - 1.0e-12 };
    double expected[4] { 0.0, 0.999999, 0.5, 1.0 - 1.0e-12 };
    // Lane 2 wraps exactly: from 0.5, adding 0.25 twice gives 1.0, which is >= 1 and becomes 0.0.
    // The other lanes use tiny increments that build up rounding over 100000 steps.
    const double increment[4] { 1.0e-7, 3.0e-6, 0.25, 1.0e-12 };
    for (int n = 0; n < 100000; ++n)
    {
        advancePhases (phase, increment, 4);
        for (int k = 0; k < 4; ++k)
        {
            const double p = expected[k] + increment[k];
            // The reference wrap: subtract 1 once when the sum reaches 1. advancePhases must give
            // the same doubles, compared with == at the end.
            expected[k] = p >= 1.0 ? p - 1.0 : p;
        }
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (phase[k], expected[k]) << k;
}

// The paired chains against the one-channel chains, with a NaN, an infinity and loud values fed in.
TEST (FloatLanes, AllpassChainPairMatchesTheSingleChains)
{
    // Four stages, stage k prepared with base + 7k and 0.55; for base 13 that is 13, 20, 27 and
    // 34.
    auto makeChain = [] (size_t base)
    {
        std::array<AllpassStage, 4> chain;
        for (size_t k = 0; k < 4; ++k)
            chain[k].prepare (base + 7 * k, 0.55f);
        return chain;
    };
    // The paired chains and the single chains are built by the same calls, so both sides start
    // from equal states.
    auto pairLeft = makeChain (13), pairRight = makeChain (17);
    auto singleLeft = makeChain (13), singleRight = makeChain (17);

    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-2.0f, 2.0f);
    for (int n = 0; n < 5000; ++n)
    {
        float l = dist (rng), r = dist (rng);
        // The NaN goes into the left channel only, the infinity into the right only, and 1e6 into
        // both at once. Later samples are compared too, so whatever these values leave in the
        // states must match as well.
        if (n == 100)
            l = std::numeric_limits<float>::quiet_NaN();
        if (n == 200)
            r = std::numeric_limits<float>::infinity();
        if (n == 300)
            l = r = 1.0e6f;
        const float expectedLeft = processAllpassChain (singleLeft, l);
        const float expectedRight = processAllpassChain (singleRight, r);
        // The pair function writes its results back into l and r, which are then compared bit for
        // bit with the single chains' outputs.
        processAllpassChainPair (pairLeft, pairRight, l, r);
        ASSERT_EQ (bitsOf (l), bitsOf (expectedLeft)) << n;
        ASSERT_EQ (bitsOf (r), bitsOf (expectedRight)) << n;
    }
}
