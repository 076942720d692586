// processBlock reorders the work of a run of host samples (input side first, then the model, then
// the output reads, several converter windows at a time); it must give the bits of one call of
// process per sample, leave the network in the same state, and read every window from where
// one-at-a-time processing would have read it.

#include "dsp/blocks/RateConverter.h"
#include "FloatBits.h"
#include "dsp/simd/Path.h"
#include "dsp/tidal/TidalNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace quenor::dsp;

namespace
{
// Noise with a few values the network must clamp or replace.
float inputAt (std::mt19937& random)
{
    const uint32_t r = random();
    if (r % 997u == 0u)
        return std::numeric_limits<float>::quiet_NaN();
    if (r % 991u == 0u)
        return 1.0e30f;
    return static_cast<float> (static_cast<int32_t> (r >> 8) - (1 << 23)) / 8388608.0f;
}

void prepare (TidalNetwork& network, int variant, double rate, simd::Path path)
{
    TidalParameters p;
    p.evolution = 0.6f;
    p.decay = 3.0f;
    p.preDelaySeconds = 0.004f;
    network.setVariant (variant);
    network.setParameters (p);
    const simd::ScopedPath force { path };
    network.prepare (rate);
}
} // namespace

// Runs of every length from 1 to past the network's own run length, idle stretches and parameter
// changes (pre-delay fades) between them, at rates with and without converters, up- and
// down-sampling, with tables of phases and without, on both dot-product paths.
TEST (TidalNetworkBlock, SameBitsAndStateAsOneSampleAtATime)
{
    const double rates[] { 44100.0, 48000.0, 96000.0, 192000.0, 22050.0, 1001.0, 44101.0, 383999.0, 768000.0 };
    for (const simd::Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        for (const double rate : rates)
        {
            for (int variant = 0; variant < 3; ++variant)
            {
                SCOPED_TRACE (testing::Message() << "rate " << rate << ", variant " << variant << ", " << simd::nameOf (path));
                TidalNetwork single, block;
                prepare (single, variant, rate, path);
                prepare (block, variant, rate, path);

                std::mt19937 random (static_cast<uint32_t> (rate) + static_cast<uint32_t> (variant));
                const auto total = static_cast<size_t> (std::min (rate * 0.08, 6000.0)) + 600;
                std::vector<float> inLeft (total), inRight (total), outLeft (total), outRight (total);
                for (size_t i = 0; i < total; ++i)
                {
                    inLeft[i] = inputAt (random);
                    inRight[i] = inputAt (random);
                }

                size_t mismatches = 0;
                for (size_t done = 0; done < total;)
                {
                    const auto count = std::min (total - done, static_cast<size_t> (1u + random() % 700u));
                    const uint32_t what = random() % 8u;
                    if (what == 0u)
                    {
                        for (size_t i = 0; i < count; ++i)
                            single.idle();
                        block.idleBlock (count);
                    }
                    else
                    {
                        if (what == 1u)
                        {
                            TidalParameters p = block.getParameters();
                            p.preDelaySeconds = static_cast<float> (random() % 40u) * 0.001f;
                            p.evolution = static_cast<float> (random() % 100u) * 0.01f;
                            single.setParameters (p);
                            block.setParameters (p);
                        }
                        // The block's output overwrites its input, as the engine allows.
                        std::copy (inLeft.begin() + static_cast<std::ptrdiff_t> (done), inLeft.begin() + static_cast<std::ptrdiff_t> (done + count), outLeft.begin() + static_cast<std::ptrdiff_t> (done));
                        std::copy (inRight.begin() + static_cast<std::ptrdiff_t> (done), inRight.begin() + static_cast<std::ptrdiff_t> (done + count), outRight.begin() + static_cast<std::ptrdiff_t> (done));
                        block.processBlock (outLeft.data() + done, outRight.data() + done, outLeft.data() + done, outRight.data() + done, count);
                        for (size_t i = done; i < done + count; ++i)
                        {
                            const StereoPair y = single.process (inLeft[i], inRight[i]);
                            if (bitsOf (y.left) != bitsOf (outLeft[i]) || bitsOf (y.right) != bitsOf (outRight[i]))
                                ++mismatches;
                        }
                    }
                    done += count;
                }
                EXPECT_EQ (mismatches, 0u);
                EXPECT_EQ (block.getInternalTicks(), single.getInternalTicks());
                EXPECT_EQ (block.getInputConverter().samplesWritten(), single.getInputConverter().samplesWritten());
                EXPECT_EQ (block.getOutputConverter().samplesWritten(), single.getOutputConverter().samplesWritten());
                EXPECT_EQ (block.getInputConverter().readsOutsideHistory(), 0u);
                EXPECT_EQ (block.getOutputConverter().readsOutsideHistory(), 0u);
                EXPECT_EQ (single.getInputConverter().readsOutsideHistory(), 0u);
                EXPECT_EQ (single.getOutputConverter().readsOutsideHistory(), 0u);

                // Both go on alike one sample at a time: the block left no position behind.
                for (int i = 0; i < 300; ++i)
                {
                    const float x = inputAt (random);
                    const StereoPair a = single.process (x, -x);
                    const StereoPair b = block.process (x, -x);
                    ASSERT_EQ (bitsOf (a.left), bitsOf (b.left)) << i;
                    ASSERT_EQ (bitsOf (a.right), bitsOf (b.right)) << i;
                }
            }
        }
    }
}

// pullBlock against pull on a single converter: the same outputs and positions for any grouping,
// and a window that was not complete at the sample count given for it is counted as outside the
// history even though the samples are there by now.
TEST (TidalNetworkBlock, ConverterPullBlockMatchesPull)
{
    // (phases, advance): 48 kHz in and out, 96 kHz in, 2:1 both ways, and a ratio without a table.
    const int32_t ratios[][2] { { 147, 160 }, { 160, 147 }, { 147, 320 }, { 2, 1 }, { 1, 2 }, { 14700, 16001 } };
    for (const simd::Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        for (const auto& ratio : ratios)
        {
            SCOPED_TRACE (testing::Message() << ratio[0] << "/" << ratio[1] << ", " << simd::nameOf (path));
            RateConverter one, many;
            {
                const simd::ScopedPath force { path };
                one.configure (ratio[0], ratio[1], 0, ratio[0] % 2 == 0 ? 1 : -1, 600);
                many.configure (ratio[0], ratio[1], 0, ratio[0] % 2 == 0 ? 1 : -1, 600);
            }

            std::mt19937 random (11);
            std::uniform_real_distribution<double> noise (-1.0, 1.0);
            std::vector<double> left, right;
            std::vector<int64_t> writtenAt;
            for (int round = 0; round < 400; ++round)
            {
                // Push up to 40 samples, pulling one at a time on one, gathering on the other.
                writtenAt.clear();
                const auto pushes = static_cast<int> (random() % 41u);
                for (int n = 0; n < pushes; ++n)
                {
                    const double l = noise (random), r = noise (random);
                    one.push (l, r);
                    many.push (l, r);
                    while (one.canPull())
                    {
                        double a = 0.0, b = 0.0;
                        one.pull (a, b);
                        left.push_back (a);
                        right.push_back (b);
                        writtenAt.push_back (many.samplesWritten());
                    }
                }
                std::vector<double> l (writtenAt.size()), r (writtenAt.size());
                many.pullBlock (l.data(), r.data(), writtenAt.data(), writtenAt.size());
                for (size_t j = 0; j < writtenAt.size(); ++j)
                {
                    const size_t at = left.size() - writtenAt.size() + j;
                    ASSERT_EQ (bitsOf (l[j]), bitsOf (left[at])) << round << " " << j;
                    ASSERT_EQ (bitsOf (r[j]), bitsOf (right[at])) << round << " " << j;
                }
                ASSERT_EQ (many.canPull(), one.canPull());
            }
            EXPECT_EQ (one.readsOutsideHistory(), 0u);
            EXPECT_EQ (many.readsOutsideHistory(), 0u);

            // Five pulls made together after 60 pushes: with the counts of the plan they are
            // fine; claimed to run one push before the first could (a pull of an exact tie may
            // wait one sample longer than its window needs), each is counted.
            ASSERT_FALSE (many.canPull());
            const int64_t before = many.samplesWritten();
            uint32_t through[5] {};
            ASSERT_EQ (many.planRounds (5, 1000, through), 5u);
            for (int n = 0; n < 60; ++n)
                many.push (noise (random), noise (random));
            RateConverter late = many;
            int64_t planned[5] {}, early[5] {};
            for (int j = 0; j < 5; ++j)
            {
                planned[j] = before + static_cast<int64_t> (through[j]);
                early[j] = before - 1;
            }
            double l[5] {}, r[5] {};
            late.pullBlock (l, r, planned, 5);
            EXPECT_EQ (late.readsOutsideHistory(), 0u);
            many.pullBlock (l, r, early, 5);
            EXPECT_EQ (many.readsOutsideHistory(), 5u);
        }
    }
}

// The plan of rounds is the converter's own bookkeeping: push until a pull can run, then pull.
TEST (TidalNetworkBlock, PlannedRoundsFollowTheConverter)
{
    for (const auto& ratio : { std::pair<int32_t, int32_t> { 160, 147 }, { 147, 160 }, { 1, 2 }, { 6300, 143 } })
    {
        SCOPED_TRACE (testing::Message() << ratio.first << "/" << ratio.second);
        RateConverter c;
        c.configure (ratio.first, ratio.second, 3 * static_cast<int64_t> (ratio.first), 1, 0);
        uint32_t through[64] {};
        const size_t planned = c.planRounds (64, 200, through);
        ASSERT_GT (planned, 0u);

        uint32_t pushes = 0;
        for (size_t n = 0; n < planned; ++n)
        {
            while (! c.canPull())
            {
                c.push (0.0, 0.0);
                ++pushes;
            }
            ASSERT_EQ (through[n], pushes) << n;
            double a = 0.0, b = 0.0;
            c.pull (a, b);
        }
        // The round after the plan would have taken the pushes past the limit.
        if (planned < 64)
        {
            while (! c.canPull())
            {
                c.push (0.0, 0.0);
                ++pushes;
            }
            EXPECT_GT (pushes, 200u);
        }
    }
}
