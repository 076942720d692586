// Harmony's resonators stepped as lanes, on both every lane path, against each
// resonator stepped alone and its gain-weighted outputs added in resonator order: the same bits for
// every state, output and sum, with and without the limits acting.

#include "dsp/harmony/HarmonyResonatorBank.h"
#include "FloatBits.h"
#include "PathSuite.h"
#include "dsp/blocks/SvfBandPass.h"
#include "dsp/harmony/HarmonyResonatorLanes.h"

#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace quenor::dsp;

namespace
{
struct Case
{
    const char* name;
    std::vector<float> left, right;
};

std::vector<Case> cases (double rate)
{
    // A fixed seed makes every case the same on every run and every path, so a mismatch can be
    // reproduced at its sample.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<Case> out;

    Case quiet { "noise", {}, {} };
    for (int t = 0; t < 4000; ++t)
    {
        // The left channel gets noise of amplitude 0.3 and the right only 0.01, so neither drives
        // the states near their limits.
        quiet.left.push_back (0.3f * noise (rng));
        quiet.right.push_back (0.01f * noise (rng));
    }
    out.push_back (quiet);

    // Full scale at a resonator's centre drives its states into their bound.
    Case loud { "loud square on a resonator", {}, {} };
    // centreHz returns float; it is widened to double so that the phase of the square wave is
    // computed in double.
    const double hz = static_cast<double> (HarmonyResonatorBank::centreHz (9));
    for (int t = 0; t < 4000; ++t)
    {
        // A ±4 square wave at resonator 9's own centre, fed only to the right channel, while the
        // left channel stays near-silent noise.
        const float s = std::sin (6.283185307179586 * hz * t / rate) >= 0.0 ? 4.0f : -4.0f;
        loud.left.push_back (0.01f * noise (rng));
        loud.right.push_back (s);
    }
    out.push_back (loud);

    // A burst, then silence until the states flush through 1e-20 to 0.
    Case tail { "burst then silence", std::vector<float> (150000, 0.0f), std::vector<float> (150000, 0.0f) };
    // Only the first four of the 150000 samples are nonzero, at amplitude 1e-3, so the rest of the
    // case is pure decay.
    for (int t = 0; t < 4; ++t)
    {
        tail.left[static_cast<size_t> (t)] = 1.0e-3f * noise (rng);
        tail.right[static_cast<size_t> (t)] = 1.0e-3f * noise (rng);
    }
    out.push_back (tail);
    return out;
}

// Parameterised over simd::Path, so each lane path runs as its own test instance.
class HarmonyResonatorLanesOnPath : public ::testing::TestWithParam<simd::Path>
{
};

TEST_P (HarmonyResonatorLanesOnPath, StepsAndSumsGiveTheBitsOfEachResonatorAlone)
{
    const simd::Path path = GetParam();
    QN_SKIP_UNLESS_RUNS (path);
    const double rate = 48000.0;
    // 36 resonators, each with a gain in [0, 1.2) from a second fixed seed.
    std::array<float, 36> gains {};
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> unit (0.0f, 1.2f);
    for (auto& g : gains)
        g = unit (rng);
    // Resonator 7 gets gain 0, so it adds only zero products to the sums. Its states are still
    // compared below, so the lanes must keep stepping it all the same.
    gains[7] = 0.0f;
    std::array<float, HarmonyResonatorLanes::numLanes> laneGains {};
    // laneOf (i, 0) and laneOf (i, 1) are resonator i's left and right lanes; both get gains[i],
    // so laneGains holds the same weights as the scalar loop in lane layout.
    for (size_t i = 0; i < 36; ++i)
        laneGains[HarmonyResonatorLanes::laneOf (i, 0)] = laneGains[HarmonyResonatorLanes::laneOf (i, 1)] = gains[i];

    bool limitedSeen = false, plainSeen = false;
    for (const auto& c : cases (rate))
    {
        // Fresh filters and lanes for each case, so no state carries over from the previous case.
        std::array<SvfBandPass, 36> left, right;
        HarmonyResonatorLanes lanes;
        for (size_t i = 0; i < 36; ++i)
        {
            left[i].design (rate, HarmonyResonatorBank::centreHz (i), 16.0f);
            // The right filter is a copy of the designed left one, so both channels start with
            // identical coefficients and states.
            right[i] = left[i];
            lanes.set (i, left[i]);
        }
        {
            // The path is forced only around prepare; process below runs without the scope, on
            // whatever prepare set up with this path in force.
            const simd::ScopedPath force { path };
            lanes.prepare();
        }

        size_t mismatches = 0;
        // The loop stops at the first mismatching sample, so a failing case reports one sample
        // rather than thousands.
        for (size_t t = 0; t < c.left.size() && mismatches == 0; ++t)
        {
            // The reference adds gain times output in resonator order 0 to 35, starting from +0;
            // the lane sums must match the rounding of this exact order.
            float sumL = 0.0f, sumR = 0.0f;
            for (size_t i = 0; i < 36; ++i)
            {
                sumL = sumL + gains[i] * left[i].process (c.left[t]);
                sumR = sumR + gains[i] * right[i].process (c.right[t]);
            }
            const auto sums = lanes.process (c.left[t], c.right[t], laneGains.data());
            (lanes.lastStepLimited() ? limitedSeen : plainSeen) = true;
            // A bool added to the size_t count: any differing bit in either channel's sum counts
            // as one mismatch.
            mismatches += bitsOf (sums.left) != bitsOf (sumL) || bitsOf (sums.right) != bitsOf (sumR);
            for (size_t i = 0; i < 36; ++i)
            {
                // Channel 0 of the lanes is compared with the left filters and channel 1 with the
                // right ones, both states of every resonator, after every sample.
                const auto l = lanes.get (i, 0), r = lanes.get (i, 1);
                mismatches += bitsOf (l.ic1eq) != bitsOf (left[i].ic1eq) || bitsOf (l.ic2eq) != bitsOf (left[i].ic2eq)
                              || bitsOf (r.ic1eq) != bitsOf (right[i].ic1eq) || bitsOf (r.ic2eq) != bitsOf (right[i].ic2eq);
            }
            EXPECT_EQ (mismatches, 0u) << c.name << " (" << simd::nameOf (path) << ")" << " at sample " << t;
        }
    }
    EXPECT_TRUE (limitedSeen);
    EXPECT_TRUE (plainSeen);
}

// Every lane path the processor runs, the bank prepared with it forced.
INSTANTIATE_TEST_SUITE_P (EveryPath, HarmonyResonatorLanesOnPath, ::testing::ValuesIn (simd::allPaths), quenor::test::pathName);
} // namespace
