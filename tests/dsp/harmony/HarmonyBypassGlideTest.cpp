// While Harmony's amount is 0 its weight and strength glides still move every sample (they wait
// and run together when next read): whenever they are read, after retunes, Freeze changes and long
// bypassed stretches, they hold exactly the bits of one glide step per sample.

#include "dsp/harmony/HarmonyResonatorBank.h"
#include "FloatBits.h"
#include "HarmonyReferenceSteps.h"
#include "dsp/blocks/Sanitisers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

using namespace quenor::dsp;
using harmonyreference::coefficient;
using harmonyreference::glide;

namespace
{
TEST (HarmonyBypassGlide, WaitingGlidesGiveTheBitsOfOneStepPerSample)
{
    const double rate = 44100.0;
    const float wa = coefficient (rate, 0.08), wr = coefficient (rate, 0.24);
    const float sa = coefficient (rate, 0.10), sr = coefficient (rate, 0.30);

    std::mt19937 rng (3);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    PitchClassProfile profile;
    for (auto& w : profile.weights)
        w = unit (rng);

    HarmonyResonatorBank bank;
    bank.prepare (rate, profile, 0.7f);
    std::array<float, 12> weights {}, targets {};
    std::copy (std::begin (profile.weights), std::end (profile.weights), weights.begin());
    targets = weights;
    float strength = 0.7f, targetStrength = 0.7f;

    size_t mismatches = 0;
    for (int n = 0; n < 20000 && mismatches == 0; ++n)
    {
        // Retune now and then; Freeze on for a stretch; the amount up for short stretches.
        if (n % 997 == 0)
        {
            for (auto& w : profile.weights)
                w = unit (rng) < 0.3f ? 0.0f : unit (rng);
            const float s = unit (rng);
            bank.retune (profile, s);
            std::copy (std::begin (profile.weights), std::end (profile.weights), targets.begin());
            targetStrength = s;
        }
        const float freeze = (n / 1500) % 4 == 3 ? 1.0f : 0.0f;
        const float amount = (n / 700) % 5 == 4 ? 0.5f : 0.0f;
        const float hold = 1.0f - freeze;
        bank.tick (0.01f, -0.01f, amount, freeze);
        for (size_t k = 0; k < 12; ++k)
            weights[k] = glide (weights[k], targets[k], wa, wr, hold);
        strength = glide (strength, targetStrength, sa, sr, hold);

        if (n % 613 == 0 || amount > 0.0f)
        {
            const auto& got = bank.getSmoothedWeights();
            for (size_t k = 0; k < 12; ++k)
                mismatches += bitsOf (got[k]) != bitsOf (weights[k]);
            mismatches += bitsOf (bank.getSmoothedStrength()) != bitsOf (strength);
            EXPECT_EQ (mismatches, 0u) << "at sample " << n;
        }
    }
    const auto& got = bank.getSmoothedWeights();
    for (size_t k = 0; k < 12; ++k)
        EXPECT_EQ (bitsOf (got[k]), bitsOf (weights[k])) << k;
    EXPECT_EQ (bitsOf (bank.getSmoothedStrength()), bitsOf (strength));
}
} // namespace
