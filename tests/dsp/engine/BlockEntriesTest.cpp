// The block entries the engine drives its stages through give exactly the bits of the per-sample
// calls they stand for: the tidal network's processBlock and idleBlock, Harmony's process.

#include "dsp/harmony/HarmonyResonatorBank.h"
#include "dsp/tidal/TidalNetwork.h"
#include "FloatBits.h"
#include "Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace quenor::dsp;

namespace
{
// A run of samples: processed or idled, cut into blocks of the given sizes.
struct TidalRun
{
    // True sends the run through processBlock on one network and process on the other; false sends
    // it through idleBlock against the same number of idle() calls.
    bool active;
    size_t length;
};

// The runs mix one-sample blocks, long idle stretches and active lengths that no cut divides
// evenly, so block edges land at varied offsets inside runs and across active/idle switches.
const TidalRun tidalRuns[] { { true, 37 }, { false, 1 }, { true, 5 }, { false, 613 }, { true, 1 }, { true, 300 },
                        { false, 3 }, { true, 250 }, { false, 1500 }, { true, 999 } };
// The cut index keeps counting across runs (and restarts per test), so each run starts partway
// through this cycle rather than at 64.
const size_t cuts[] { 64, 7, 1, 33, 128 };
} // namespace

TEST (BlockEntries, TidalNetworkBlocksMatchPerSampleCalls)
{
    // Each variant and rate gets two fresh networks with identical parameters, so any later
    // difference comes from the entry used.
    for (int variant : { 0, 1, 2 })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            TidalNetwork single, block;
            for (auto* n : { &single, &block })
            {
                TidalParameters p;
                p.evolution = 0.6f;
                p.preDelaySeconds = 0.01f;
                n->setVariant (variant);
                n->setParameters (p);
                n->prepare (rate);
            }

            quenor::test::Noise noise { 99u };
            size_t cut = 0, sample = 0;
            std::vector<float> l, r, outL, outR;
            for (const TidalRun& run : tidalRuns)
            {
                // Each pass takes the next cut, trimmed to what remains of the run.
                for (size_t done = 0; done < run.length;)
                {
                    // For example, the first run of 37 takes min(64, 37) = 37, the idle run of 1
                    // takes min(7, 1) = 1, and the active run of 5 then takes min(1, 5) = 1 and
                    // min(33, 4) = 4.
                    const size_t count = std::min (cuts[cut++ % std::size (cuts)], run.length - done);
                    if (run.active)
                    {
                        l.resize (count);
                        r.resize (count);
                        // Outputs are zeroed per block so values left from a longer earlier block
                        // cannot stand in for unwritten ones.
                        outL.assign (count, 0.0f);
                        outR.assign (count, 0.0f);
                        for (size_t i = 0; i < count; ++i)
                        {
                            l[i] = noise.next (0.5f);
                            r[i] = noise.next (0.5f);
                        }
                        // The block runs first on its own network; the same inputs are then
                        // replayed sample by sample on the other, and every output must match bit
                        // for bit.
                        block.processBlock (l.data(), r.data(), outL.data(), outR.data(), count);
                        for (size_t i = 0; i < count; ++i)
                        {
                            const StereoPair y = single.process (l[i], r[i]);
                            ASSERT_TRUE (sameBits (y.left, outL[i]) && sameBits (y.right, outR[i]))
                                << "variant " << variant << " at " << rate << " Hz, sample " << sample + i;
                        }
                    }
                    else
                    {
                        block.idleBlock (count);
                        for (size_t i = 0; i < count; ++i)
                            single.idle();
                    }
                    // Tick counts are compared after every block, idle or active, so an idle block
                    // must advance the count exactly as count idle() calls do.
                    ASSERT_EQ (single.getInternalTicks(), block.getInternalTicks());
                    done += count;
                    sample += count;
                }
            }
        }
}

TEST (BlockEntries, TidalNetworkBlocksDoNothingBeforePrepareOrWhenEmpty)
{
    TidalNetwork network;
    // Outputs start at 5, so the zero check below shows processBlock before prepare writes zeros
    // rather than leaving them.
    float l[3] { 1, 1, 1 }, r[3] { 1, 1, 1 }, outL[3] { 5, 5, 5 }, outR[3] { 5, 5, 5 };
    network.idleBlock (3);
    network.processBlock (l, r, outL, outR, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (outL[i] == 0.0f && outR[i] == 0.0f);

    network.prepare (48000.0);
    // A zero-length idle block must add no ticks to a freshly prepared network.
    network.idleBlock (0);
    EXPECT_EQ (network.getInternalTicks(), 0u);
}

// The amount rises from 0, falls back, rests at 0 long enough for the waiting glides to run on
// their own, while retunes and Freeze change between blocks.
TEST (BlockEntries, HarmonyProcessMatchesTicks)
{
    PitchClassProfile a {}, b {};
    a.weights[0] = 1.0f;
    a.weights[4] = 0.6f;
    a.weights[7] = 0.8f;
    a.strength = 0.9f;
    b.weights[2] = 1.0f;
    b.weights[9] = 0.7f;
    b.strength = 0.5f;

    HarmonyResonatorBank single, block;
    single.prepare (48000.0, a, a.strength);
    block.prepare (48000.0, a, a.strength);

    const size_t total = 6000;
    std::vector<float> amounts (total, 0.0f);
    for (size_t i = 0; i < total; ++i)
    {
        // The amount ramps from 0 at sample 100 to 1 at 500, holds to 900, falls back to 0 at 1300
        // (0.5 at 1100), rests at 0 until 4000, sits at 0.7 until 4500, then stays 0.
        if (i >= 100 && i < 900)
            amounts[i] = std::min (1.0f, static_cast<float> (i - 100) / 400.0f);
        else if (i >= 900 && i < 1300)
            amounts[i] = static_cast<float> (1300 - i) / 400.0f;
        else if (i >= 4000 && i < 4500)
            amounts[i] = 0.7f;
    }

    quenor::test::Noise noise { 5u };
    size_t cut = 0, blocks = 0;
    bool everActive = false, everFrozen = false;
    std::vector<float> l, r, outL, outR;
    for (size_t start = 0; start < total; ++blocks)
    {
        const size_t count = std::min (cuts[cut++ % std::size (cuts)], total - start);
        // Freeze covers whole blocks: blocks 27 to 35, 63 to 71 and so on, where blocks / 9 leaves
        // 3 mod 4.
        const float freeze = (blocks / 9) % 4 == 3 ? 1.0f : 0.0f;
        // Retunes land between blocks 5, 16, 27, ..., alternating b, a, b, so both banks see each
        // change at the same sample.
        if (blocks % 11 == 5)
        {
            const auto& p = (blocks / 11) % 2 == 0 ? b : a;
            single.retune (p, p.strength);
            block.retune (p, p.strength);
        }
        l.resize (count);
        r.resize (count);
        for (size_t i = 0; i < count; ++i)
        {
            l[i] = noise.next (0.5f);
            r[i] = noise.next (0.5f);
        }
        outL.assign (count, 0.0f);
        outR.assign (count, 0.0f);
        block.process (l.data(), r.data(), amounts.data() + start, freeze, outL.data(), outR.data(), count);
        for (size_t i = 0; i < count; ++i)
        {
            const StereoPair y = single.tick (l[i], r[i], amounts[start + i], freeze);
            ASSERT_TRUE (sameBits (y.left, outL[i]) && sameBits (y.right, outR[i])) << "sample " << start + i;
        }
        // Activity must agree at every block end, so the block path switches on and off at the
        // same samples as the ticks.
        ASSERT_EQ (single.isActive(), block.isActive()) << "block ending at " << start + count;
        everActive = everActive || block.isActive();
        everFrozen = everFrozen || (freeze > 0.0f && block.isActive());
        start += count;
    }
    // Without an active and a frozen-active block, the bit checks could pass with the bank idle
    // throughout.
    EXPECT_TRUE (everActive && everFrozen);
    // The glide state must match too, not only the outputs, so later blocks would keep agreeing.
    for (size_t k = 0; k < 12; ++k)
        EXPECT_TRUE (sameBits (single.getSmoothedWeights()[k], block.getSmoothedWeights()[k])) << k;
    EXPECT_TRUE (sameBits (single.getSmoothedStrength(), block.getSmoothedStrength()));

    // In place, as the engine may call it.
    float inPlaceL[5] { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f }, inPlaceR[5] { -0.1f, -0.2f, -0.3f, -0.4f, -0.5f };
    const float zeros[5] {};
    // Input and output arrays are the same here, at amount 0; the checked samples must keep their
    // input values.
    block.process (inPlaceL, inPlaceR, zeros, 0.0f, inPlaceL, inPlaceR, 5);
    EXPECT_EQ (inPlaceL[4], 0.5f);
    EXPECT_EQ (inPlaceR[0], -0.1f);
}

// Long enough at amount 0 for the glides to come to rest (a float step short of their targets or on
// them), with Freeze toggled on the way; then active, where the resting values are read.
TEST (BlockEntries, HarmonyProcessMatchesTicksWithSettledGlides)
{
    PitchClassProfile a {}, b {};
    a.weights[0] = 1.0f;
    a.weights[5] = 0.3f;
    a.strength = 0.8f;
    b.weights[3] = 0.9f;
    b.weights[10] = 0.45f;
    b.strength = 0.6f;

    const double rate = 8000.0; // short glides, so they settle within the test
    HarmonyResonatorBank single, block;
    for (auto* bank : { &single, &block })
    {
        bank->prepare (rate, a, a.strength);
        bank->retune (b, b.strength);
    }

    quenor::test::Noise noise { 11u };
    // 64000 samples at amount 0 let the glides settle; the last 3000 are active and read the
    // settled values.
    const size_t total = 64000 + 3000;
    std::vector<float> l (128), r (128), outL (128), outR (128), amounts (128);
    size_t cut = 0;
    for (size_t start = 0; start < total;)
    {
        const size_t count = std::min (cuts[cut++ % std::size (cuts)], total - start);
        const float amount = start < 64000 ? 0.0f : 1.0f;
        // Freeze spans the blocks starting between samples 20000 and 20999, during the rest.
        const float freeze = start >= 20000 && start < 21000 ? 1.0f : 0.0f;
        // Only the first count entries are filled; 128, the largest cut, fits the buffers.
        std::fill (amounts.begin(), amounts.begin() + static_cast<std::ptrdiff_t> (count), amount);
        for (size_t i = 0; i < count; ++i)
        {
            l[i] = noise.next (0.5f);
            r[i] = noise.next (0.5f);
        }
        block.process (l.data(), r.data(), amounts.data(), freeze, outL.data(), outR.data(), count);
        for (size_t i = 0; i < count; ++i)
        {
            const StereoPair y = single.tick (l[i], r[i], amount, freeze);
            ASSERT_TRUE (sameBits (y.left, outL[i]) && sameBits (y.right, outR[i])) << "sample " << start + i;
        }
        start += count;
    }
    // The active tail must have switched the bank on, or the settled values would never have been
    // read.
    EXPECT_TRUE (block.isActive());
    for (size_t k = 0; k < 12; ++k)
        EXPECT_TRUE (sameBits (single.getSmoothedWeights()[k], block.getSmoothedWeights()[k])) << k;
    EXPECT_TRUE (sameBits (single.getSmoothedStrength(), block.getSmoothedStrength()));
}
