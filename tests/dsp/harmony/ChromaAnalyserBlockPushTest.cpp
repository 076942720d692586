// pushUntilEstimate against push one pair at a time: the same pairs complete the estimates, and
// the profile after each and the bands at the end hold the same bits, whatever the run lengths
// (one pair, runs across the analyser's input buffer, runs longer than a round).

#include "dsp/harmony/ChromaAnalyser.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace quenor::dsp;

namespace
{
// Builds n samples in stretches of 2500 that cycle through four kinds: quiet noise plus a sine,
// values of exactly +6 or -6, silence, and faint noise with a NaN wherever t is a multiple of 911.
// For example, t = 5000 gives (5000 / 2500) % 4 = 2, which is silence. A given seed always yields
// the same samples, so both analysers see identical input.
std::vector<float> input (uint32_t seed, size_t n)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> x (n, 0.0f);
    for (size_t t = 0; t < n; ++t)
    {
        const size_t section = (t / 2500) % 4;
        if (section == 0)
            x[t] = 0.3f * noise (rng) + 0.2f * std::sin (0.0342f * static_cast<float> (t));
        else if (section == 1)
            x[t] = noise (rng) > 0.0f ? 6.0f : -6.0f;
        else if (section == 3)
            x[t] = t % 911 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.01f * noise (rng);
        // section 2: silence
    }
    return x;
}

::testing::AssertionResult sameProfile (const PitchClassProfile& a, const PitchClassProfile& b)
{
    // Compares bit patterns rather than values, so a differing NaN payload or sign of zero still
    // fails; it reports the first differing weight by index, then the strength.
    for (int i = 0; i < 12; ++i)
        if (! sameBits (a.weights[i], b.weights[i]))
            return ::testing::AssertionFailure() << "weight " << i << ": " << a.weights[i] << " vs " << b.weights[i];
    if (! sameBits (a.strength, b.strength))
        return ::testing::AssertionFailure() << "strength " << a.strength << " vs " << b.strength;
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (ChromaAnalyserBlockPush, TakesThePairsUpToEachEstimateWithTheBitsOfPushingOneByOne)
{
    // Each rate and run length gets fresh analysers, so no state carries over between cases.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // A longest run of 1 makes every call a single pair; 5000 lets one run span several
        // estimate periods (264 pairs at 48 kHz).
        for (const size_t longestRun : { size_t { 1 }, size_t { 40 }, size_t { 700 }, size_t { 5000 } })
        {
            const auto xl = input (3, 30000), xr = input (4, 30000);
            // single is the reference, fed pair by pair with push; block gets the same pairs
            // through pushUntilEstimate.
            ChromaAnalyser single, block;
            single.prepare (rate);
            block.prepare (rate);

            std::vector<size_t> singleEstimates;
            std::vector<PitchClassProfile> singleProfiles;
            for (size_t t = 0; t < xl.size(); ++t)
            {
                // Records the index of each pair whose push completes an estimate, and the profile
                // read straight after it.
                if (single.push (xl[t], xr[t]))
                {
                    singleEstimates.push_back (t);
                    singleProfiles.push_back (single.getProfile());
                }
            }

            // Seeding from longestRun keeps each case's run pattern repeatable while making it
            // differ from the others.
            std::mt19937 rng (static_cast<uint32_t> (longestRun));
            std::vector<size_t> blockEstimates;
            for (size_t t = 0; t < xl.size();)
            {
                // Host-like runs, each pushed until it is used up.
                const size_t run = std::min (1 + rng() % longestRun, xl.size() - t);
                // pushUntilEstimate may stop at an estimate before the run is used up, so one run
                // can take several calls, each starting where the last one stopped.
                for (size_t end = t + run; t < end;)
                {
                    bool estimated = false;
                    const size_t took = block.pushUntilEstimate (xl.data() + t, xr.data() + t, end - t, estimated);
                    // These three checks are the call's contract: it takes at least one pair and
                    // never more than it is offered, and it may stop short only when an estimate
                    // has completed.
                    ASSERT_GE (took, 1u);
                    ASSERT_LE (took, end - t);
                    ASSERT_TRUE (estimated || took == end - t) << "stopped early without an estimate";
                    t += took;
                    if (estimated)
                    {
                        ASSERT_LT (blockEstimates.size(), singleProfiles.size());
                        // The estimate belongs to the last pair taken (t - 1); its profile must
                        // equal the single profile with the same ordinal, which is the count of
                        // block estimates so far.
                        EXPECT_TRUE (sameProfile (block.getProfile(), singleProfiles[blockEstimates.size()])) << rate << " Hz, pair " << t - 1;
                        blockEstimates.push_back (t - 1);
                    }
                }
            }
            // Equal index lists mean the block path neither missed nor added an estimate anywhere.
            EXPECT_EQ (blockEstimates, singleEstimates) << rate << " Hz, runs up to " << longestRun;
            EXPECT_FALSE (singleEstimates.empty());

            // Read after all input, the left band states must match too, including pairs pushed
            // after the last estimate.
            const auto& a = single.getLeftBands();
            const auto& b = block.getLeftBands();
            for (size_t i = 0; i < ChromaAnalyser::numBands; ++i)
            {
                ASSERT_TRUE (sameBits (a.ic1eq[i], b.ic1eq[i]) && sameBits (a.ic2eq[i], b.ic2eq[i])) << rate << " Hz, band " << i;
            }
        }
    }
}

// Before prepare, every pair offered is taken and estimated is set to false even though it went in
// as true. After prepare, a run of zero pairs takes nothing and reports no estimate.
TEST (ChromaAnalyserBlockPush, BeforePrepareTakesEverythingAndEstimatesNothing)
{
    ChromaAnalyser analyser;
    const float x[5] { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f };
    bool estimated = true;
    EXPECT_EQ (analyser.pushUntilEstimate (x, x, 5, estimated), 5u);
    EXPECT_FALSE (estimated);

    analyser.prepare (48000.0);
    EXPECT_EQ (analyser.pushUntilEstimate (x, x, 0, estimated), 0u);
    EXPECT_FALSE (estimated);
}
