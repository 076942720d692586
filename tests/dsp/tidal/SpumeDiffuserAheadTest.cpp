// Spume's diffuser run a few samples ahead (processAhead, then keepAhead) against one call of
// process a sample: whatever part of each run is kept, the outputs and everything after them keep
// the bits, so a discarded sample leaves no trace in the rings, positions, clock or levels. And the
// tidal network, whose model changes its input gain while freeze glides, gives the same bits
// through its block path as one host sample at a time.

#include "FloatBits.h"
#include "PathSuite.h"
#include "SpumeDiffuserOnPath.h"
#include "dsp/tidal/TidalNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using namespace quenor::dsp;

namespace
{
class SpumeDiffuserAheadOnPath : public testing::TestWithParam<simd::Path>
{
};
} // namespace

TEST_P (SpumeDiffuserAheadOnPath, KeptSamplesAndEverythingAfterKeepTheBits)
{
    QN_SKIP_UNLESS_RUNS (GetParam());

    auto single = makeDiffuser (GetParam());
    auto ahead = makeDiffuser (GetParam());
    std::mt19937 random (5);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    constexpr int n = SpumeDiffuser::aheadSamples;
    const int ticks = 3 * SpumeDiffuser::longestBranch;
    int aheadRuns = 0, partRuns = 0;
    for (int t = 0; t < ticks;)
    {
        if (t >= ticks / 2 && t < ticks / 2 + n)
        {
            // A new warm-up and a level glide in the middle.
            single->clear();
            ahead->clear();
            single->setEvolution (0.2, false);
            ahead->setEvolution (0.2, false);
        }
        const double scale = (t / 3000) % 3 == 0 ? 1.0e300 : ((t / 3000) % 3 == 1 ? 1.0 : 1.0e-29);
        double inLeft[n], inRight[n], outLeft[n], outRight[n];
        for (int s = 0; s < n; ++s)
        {
            inLeft[s] = noise (random) * scale;
            inRight[s] = noise (random) * scale;
        }
        const double gain = (random() % 4u == 0u) ? 0.5 : 0.9;
        const int run = ahead->processAhead (inLeft, inRight, n, gain, outLeft, outRight);
        if (run == 0)
        {
            double l = inLeft[0], r = inRight[0], a = l, b = r;
            single->process (l, r, gain);
            ahead->process (a, b, gain);
            ASSERT_EQ (bitsOf (l), bitsOf (a)) << "tick " << t;
            ASSERT_EQ (bitsOf (r), bitsOf (b)) << "tick " << t;
            ++t;
            continue;
        }
        ASSERT_EQ (run, n);
        ++aheadRuns;
        // Keep any number of the run, none included.
        const int kept = static_cast<int> (random() % static_cast<uint32_t> (n + 1));
        partRuns += kept < n ? 1 : 0;
        ahead->keepAhead (kept);
        for (int s = 0; s < kept; ++s)
        {
            double l = inLeft[s], r = inRight[s];
            single->process (l, r, gain);
            ASSERT_EQ (bitsOf (l), bitsOf (outLeft[s])) << "tick " << t + s;
            ASSERT_EQ (bitsOf (r), bitsOf (outRight[s])) << "tick " << t + s;
        }
        t += kept;
        ASSERT_EQ (single->clockPosition(), ahead->clockPosition());
        ASSERT_EQ (bitsOf (single->dryLevel()), bitsOf (ahead->dryLevel()));
        ASSERT_EQ (bitsOf (single->wetLevel()), bitsOf (ahead->wetLevel()));
    }
    EXPECT_GT (aheadRuns, 1000);
    EXPECT_GT (partRuns, 1000);
}

INSTANTIATE_TEST_SUITE_P (EveryPath, SpumeDiffuserAheadOnPath, testing::ValuesIn (simd::allPaths), quenor::test::pathName);

// Freeze switched on and off makes the model's input gain glide for 50 ms at a time: the runs
// ahead are cut short there, and the block path must still match one sample at a time, with wide
// lanes and without.
TEST (SpumeDiffuserAhead, NetworkBlocksMatchSingleSamplesWhileFreezeGlides)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        TidalParameters p;
        p.evolution = 0.8f;
        p.decay = 2.0f;
        TidalNetwork single, block;
        for (TidalNetwork* network : { &single, &block })
        {
            network->setVariant (2);
            network->setParameters (p);
            network->prepare (rate);
        }

        std::mt19937 random (static_cast<uint32_t> (rate));
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        // Past the diffuser's warm-up (0.4 s), through several freeze glides.
        const auto total = static_cast<size_t> (rate * 0.9);
        std::vector<float> left (512), right (512);
        size_t mismatches = 0;
        for (size_t done = 0; done < total;)
        {
            const size_t count = std::min<size_t> (total - done, 1u + random() % 512u);
            if (random() % 6u == 0u)
            {
                p.freeze = ! p.freeze;
                single.setParameters (p);
                block.setParameters (p);
            }
            for (size_t i = 0; i < count; ++i)
            {
                left[i] = noise (random);
                right[i] = noise (random);
            }
            std::vector<float> inLeft (left.begin(), left.begin() + static_cast<std::ptrdiff_t> (count));
            std::vector<float> inRight (right.begin(), right.begin() + static_cast<std::ptrdiff_t> (count));
            block.processBlock (left.data(), right.data(), left.data(), right.data(), count);
            for (size_t i = 0; i < count; ++i)
            {
                const StereoPair y = single.process (inLeft[i], inRight[i]);
                if (bitsOf (y.left) != bitsOf (left[i]) || bitsOf (y.right) != bitsOf (right[i]))
                    ++mismatches;
            }
            done += count;
        }
        EXPECT_EQ (mismatches, 0u);
        EXPECT_EQ (block.getInternalTicks(), single.getInternalTicks());
        EXPECT_EQ (block.getSpume().clockPosition(), single.getSpume().clockPosition());
    }
}
