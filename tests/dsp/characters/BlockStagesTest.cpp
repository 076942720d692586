// The input stages' block forms must give, bit for bit, what their per-sample forms give, on every
// lane path, whatever the block length (shorter and longer than their rings), the rate (down to
// rings of a few samples) and the input (loud, tiny and non-finite values included).

#include "EngineTestSupport.h"
#include "FloatBits.h"
#include "PathSuite.h"

#include "dsp/blocks/AllpassStage.h"
#include "dsp/blocks/DelayLine.h"
#include "dsp/characters/BloomStage.h"
#include "dsp/characters/VeilDisperser.h"
#include "dsp/engine/DelayLengths.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/Stamp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

QN_SIMD_KERNEL_FILE

using namespace quenor::dsp;
using simd::Path;

using namespace enginetest;

namespace
{
// 1001 Hz is just above the 1000 Hz that the Bloom tests treat as an impossible rate, so it is the
// lowest rate here that gives a stage really prepared at that rate, with rings of only a few
// samples.
constexpr double rates[] { 1001.0, 8000.0, 44100.0, 48000.0, 192000.0 };
// Lengths 1, 3, 4 and 5 sit around a four-lane width. 333 leaves a short last block: 4000 = 12 ×
// 333 + 4. 1000 divides 4000 evenly.
constexpr size_t blockLengths[] { 1, 3, 4, 5, 64, 333, 1000 };

// Mostly noise of amplitude 1.5, with a 60 burst wherever i % 97 == 13, plus one NaN, one infinity
// and one 1e-30. For n = 4000 these land at 1333, 1338 and 2000. n must exceed 15 so that n / 3 +
// 5 stays inside the vector.
std::vector<float> testInput (uint32_t seed, size_t n)
{
    Noise noise (seed);
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = noise.next (i % 97 == 13 ? 60.0f : 1.5f);
    x[n / 3] = std::numeric_limits<float>::quiet_NaN();
    x[n / 3 + 5] = std::numeric_limits<float>::infinity();
    x[n / 2] = 1.0e-30f;
    return x;
}

// Runs both forms of a stage side by side over the same input, in blocks of the given length, the
// block form prepared on path.
template <typename Stage, typename Prepare>
void expectBlocksMatchTicks (Path path, Prepare prepare)
{
    for (double rate : rates)
    {
        for (size_t blockLength : blockLengths)
        {
            // A fresh pair for every rate and block length, so no state carries over from the
            // previous case.
            Stage perSample, perBlock;
            prepare (perSample, rate);
            {
                // Only the block form's prepare runs under the forced path; the block processing
                // below runs after the scope has ended.
                const simd::ScopedPath force { path };
                prepare (perBlock, rate);
            }
            const size_t n = 4000;
            const auto left = testInput (1u, n), right = testInput (2u, n);
            std::vector<float> expectedLeft (n), expectedRight (n), gotLeft (n), gotRight (n);
            for (size_t i = 0; i < n; ++i)
            {
                const StereoPair y = perSample.tick (left[i], right[i]);
                expectedLeft[i] = y.left;
                expectedRight[i] = y.right;
            }
            // The last block takes whatever remains, so every sample is processed exactly once.
            for (size_t start = 0; start < n; start += blockLength)
            {
                const size_t count = std::min (blockLength, n - start);
                perBlock.tickBlock (left.data() + start, right.data() + start, gotLeft.data() + start, gotRight.data() + start, count);
            }
            // The comparison is by bit pattern, so NaN outputs must match too, not just the finite
            // values.
            EXPECT_TRUE (sameBits (expectedLeft, gotLeft) && sameBits (expectedRight, gotRight))
                << "rate " << rate << ", blocks of " << blockLength;
        }
    }
}

// A plain function wrapping allpass::block, so that StampEach can take one address per lane type.
template <AllpassSanitiser kind, class F>
QN_SIMD_INLINE void stageBlock (AllpassStage& stage, float* x, size_t count) noexcept
{
    allpass::block<kind, F> (stage, x, count);
}

// As the stages stamp their blocks: four lanes on the baseline, eight on the wider paths.
template <AllpassSanitiser kind>
using StageBlock = simd::StampEach<&stageBlock<kind, simd::float4>, &stageBlock<kind, simd::float8>, &stageBlock<kind, simd::float8>>;

// One stage run one step at a time on floats and in blocks on the lanes of path, over the same
// input.
template <AllpassSanitiser kind>
bool blocksMatchSteps (Path path, size_t length, size_t blockLength, float g)
{
    // single is stepped by hand below, while lanes goes through the stamped block kernel; both
    // start from the same prepare.
    AllpassStage single, lanes;
    single.prepare (length, g);
    lanes.prepare (length, g);
    auto x = testInput (5u, 2000);
    auto y = x;
    for (float& v : x)
    {
        float stored = 0.0f;
        // Each step reads the ring cell at writeIndex, writes the new cell value into stored and
        // replaces v in place with the output.
        allpass::step<kind> (single.buffer[single.writeIndex], v, single.coefficient, stored, v);
        single.buffer[single.writeIndex] = stored;
        // The write position wraps at the ring's end: with a ring of 37, index 36 goes to 0.
        single.writeIndex = single.writeIndex + 1 == single.buffer.size() ? 0 : single.writeIndex + 1;
    }
    for (size_t start = 0; start < y.size(); start += blockLength)
    {
        const size_t n = std::min (blockLength, y.size() - start); // never more than the ring holds
        StageBlock<kind>::run (path, lanes, y.data() + start, n);
    }
    // Besides the outputs, the ring contents and the write position must agree, so that later
    // blocks would continue alike.
    return sameBits (x, y) && sameBits (single.buffer, lanes.buffer) && single.writeIndex == lanes.writeIndex;
}

// The block forms on each lane path.
class BlockStagesOnPath : public testing::TestWithParam<Path>
{
protected:
    void SetUp() override
    {
        // Skips any path this machine cannot run instead of failing.
        QN_SKIP_UNLESS_RUNS (GetParam());
    }
};
} // namespace

TEST_P (BlockStagesOnPath, BloomInputStageMatchesItsTicks)
{
    expectBlocksMatchTicks<BloomStage> (GetParam(), [] (BloomStage& s, double rate) { s.prepare (rate); });
}

TEST_P (BlockStagesOnPath, VeilMatchesItsTicks)
{
    expectBlocksMatchTicks<VeilDisperser> (GetParam(), [] (VeilDisperser& s, double rate) { s.prepare (rate); });
}


TEST_P (BlockStagesOnPath, AllpassChainPairMatchesItsSteps)
{
    // Unlike expectBlocksMatchTicks, the path stays forced for the whole test, preparation and
    // processing alike.
    const simd::ScopedPath force { GetParam() };
    for (double rate : rates)
    {
        for (size_t blockLength : blockLengths)
        {
            // chains[0] is run per sample and chains[1] in blocks. Each holds a left and a right
            // chain of four stages.
            std::array<AllpassStage, 4> chains[2][2];
            // Ring lengths come from 1.31 + 0.9k + 0.17c ms, so every stage differs. For example,
            // the right chain's last stage (k = 3, c = 1) gets 4.18 ms.
            for (auto& pair : chains)
                for (size_t c = 0; c < 2; ++c)
                    for (size_t k = 0; k < 4; ++k)
                        pair[c][k].prepare (static_cast<size_t> (primeLengthForMilliseconds (rate, 1.31 + 0.9 * static_cast<double> (k) + 0.17 * static_cast<double> (c))), 0.55f);
            const size_t n = 3000;
            auto expectedLeft = testInput (3u, n), expectedRight = testInput (4u, n);
            auto gotLeft = expectedLeft, gotRight = expectedRight;
            for (size_t i = 0; i < n; ++i)
                processAllpassChainPair (chains[0][0], chains[0][1], expectedLeft[i], expectedRight[i]);
            for (size_t start = 0; start < n; start += blockLength)
                processAllpassChainPairBlock (chains[1][0], chains[1][1], gotLeft.data() + start, gotRight.data() + start, std::min (blockLength, n - start));
            EXPECT_TRUE (sameBits (expectedLeft, gotLeft) && sameBits (expectedRight, gotRight))
                << "rate " << rate << ", blocks of " << blockLength;
        }
    }
}

TEST_P (BlockStagesOnPath, AllpassBlocksMatchSingleSteps)
{
    // The block lengths include 8 (a full eight-lane block), odd sizes that leave remainders, and
    // a block equal to the smallest ring.
    for (size_t length : { 37, 64, 101 })
    {
        for (size_t blockLength : { 1, 7, 8, 23, 37 })
        {
            SCOPED_TRACE (::testing::Message() << "ring " << length << ", blocks of " << blockLength);
            // Each sanitiser kind gets its own coefficient, one of them negative.
            EXPECT_TRUE (blocksMatchSteps<AllpassSanitiser::clampFinite8> (GetParam(), length, blockLength, 0.55f));
            EXPECT_TRUE (blocksMatchSteps<AllpassSanitiser::flushAfter4> (GetParam(), length, blockLength, 0.47f));
            EXPECT_TRUE (blocksMatchSteps<AllpassSanitiser::flushBefore4> (GetParam(), length, blockLength, -0.63f));
        }
    }
}

// One instance per entry of simd::allPaths, each named after its path.
INSTANTIATE_TEST_SUITE_P (EveryPath, BlockStagesOnPath, testing::ValuesIn (simd::allPaths), quenor::test::pathName);

TEST (BlockStages, UnpreparedStagesMatchTheirTicks)
{
    // The empty prepare lambdas leave both forms unprepared, so the blocks must match the ticks
    // even with no rings set up.
    expectBlocksMatchTicks<BloomStage> (simd::activePath(), [] (BloomStage&, double) {});
    expectBlocksMatchTicks<VeilDisperser> (simd::activePath(), [] (VeilDisperser&, double) {});
}

TEST (BlockStages, DelayLinePairBlockMatchesSingleTaps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The delays cover zero, fractional values, values near and past the 100-sample ring, and NaN.
    for (float delay : { 0.0f, 0.5f, 1.0f, 1.25f, 37.7f, 90.0f, 97.5f, 98.0f, 200.0f, nan })
    {
        for (size_t blockLength : { 1, 5, 9, 64 })
        {
            DelayLine singleA, singleB, pairA, pairB;
            for (auto* line : { &singleA, &singleB, &pairA, &pairB })
                line->prepare (100);
            const auto xa = testInput (6u, 1000), xb = testInput (7u, 1000);
            std::vector<float> expectedA (xa.size()), expectedB (xa.size()), gotA (xa.size()), gotB (xa.size());
            for (size_t i = 0; i < xa.size(); ++i)
            {
                expectedA[i] = singleA.writeAndRead (xa[i], delay);
                expectedB[i] = singleB.writeAndRead (xb[i], delay);
            }
            // The pair call applies one delay to both lines, as the two single lines above do.
            for (size_t start = 0; start < xa.size(); start += blockLength)
                DelayLine::writeAndReadPairBlock (pairA, pairB, xa.data() + start, xb.data() + start, delay, gotA.data() + start,
                                                  gotB.data() + start, std::min (blockLength, xa.size() - start));
            EXPECT_TRUE (sameBits (expectedA, gotA) && sameBits (expectedB, gotB)) << "delay " << delay << ", blocks of " << blockLength;
        }
    }
}
