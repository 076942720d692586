// Harmony's resonator bank from outside: exact bypass, the normalisations against the resonators
// stepped one by one, the glides, Freeze, the limiter and the designs at low rates.

#include "dsp/harmony/HarmonyResonatorBank.h"
#include "FloatBits.h"
#include "Noise.h"
#include "dsp/blocks/SvfBandPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace quenor::dsp;

namespace
{
constexpr double rate = 48000.0;
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

PitchClassProfile profileOf (std::initializer_list<int> classes, float weight = 1.0f)
{
    PitchClassProfile p;
    for (int k : classes)
        p.weights[k] = weight;
    p.strength = 1.0f;
    return p;
}

PitchClassProfile allClasses()
{
    PitchClassProfile p;
    for (float& w : p.weights)
        w = 1.0f;
    p.strength = 1.0f;
    return p;
}

// The soft limiter, straight from its definition.
float saturate (float x)
{
    if (! std::isfinite (x))
        return 0.0f;
    const float m = std::fabs (x);
    if (m <= 2.0f)
        return x;
    const float y = 2.0f + (m - 2.0f) / (1.0f + 0.5f * (m - 2.0f));
    return x < 0.0f ? -y : y;
}

constexpr float octaveWeights[3] { 0.72f, 1.0f, 0.82f };
} // namespace

TEST (HarmonyResonatorBank, UnpreparedPassesThrough)
{
    HarmonyResonatorBank bank;
    const auto out = bank.tick (100.0f, nanF, 1.0f, 0.0f);
    EXPECT_EQ (out.left, 100.0f);
    EXPECT_TRUE (std::isnan (out.right));
}

// Bypassed, the bank returns its input bit for bit: no flushing, no clamping.
TEST (HarmonyResonatorBank, BypassIsExact)
{
    struct Case
    {
        const char* name;
        PitchClassProfile profile;
        float strength;
        float amount;
    };
    const Case cases[] { { "amount 0", profileOf ({ 9 }), 1.0f, 0.0f },
                         { "amount NaN", profileOf ({ 9 }), 1.0f, nanF },
                         { "strength 0", profileOf ({ 9 }), 0.0f, 1.0f },
                         { "empty profile", PitchClassProfile {}, 1.0f, 1.0f } };
    const float inputs[] { 0.25f, 100.0f, -1.0e30f, 1.0e-25f, 1.0e-40f, -0.0f, inf, nanF };
    for (const auto& c : cases)
    {
        HarmonyResonatorBank bank;
        bank.prepare (rate, c.profile, c.strength);
        for (int n = 0; n < 200; ++n)
            for (float x : inputs)
            {
                const auto out = bank.tick (x, -x, c.amount, 0.0f);
                ASSERT_EQ (bitsOf (out.left), bitsOf (x)) << c.name;
                ASSERT_EQ (bitsOf (out.right), bitsOf (-x)) << c.name;
            }
        EXPECT_FALSE (bank.isActive()) << c.name;
    }
}

// A strength that falls to 0 turns the bank off once the smoothed strength is down to 1e-6; from
// then on the output is the input again, and the resonators were cleared on the way out.
TEST (HarmonyResonatorBank, FallingStrengthEndsInExactBypass)
{
    HarmonyResonatorBank bank;
    bank.prepare (rate, profileOf ({ 9 }), 1.0f);
    quenor::test::Noise noise { 2024u };
    for (int n = 0; n < 4800; ++n)
        bank.tick (noise.next (0.5f), noise.next (0.5f), 1.0f, 0.0f);
    EXPECT_TRUE (bank.isActive());

    PitchClassProfile none = profileOf ({ 9 });
    bank.retune (none, 0.0f);
    int n = 0;
    while (bank.getSmoothedStrength() > 1.0e-6f && n < 10 * 48000)
    {
        bank.tick (noise.next (0.5f), noise.next (0.5f), 1.0f, 0.0f);
        ++n;
    }
    // 0.30 s release: from 1 to 1e-6 takes ln(1e6) x 0.3 s = 4.1 s.
    EXPECT_NEAR (n, 4.14 * rate, 0.02 * rate);

    const float x = 0.3f;
    const auto out = bank.tick (x, -x, 1.0f, 0.0f);
    EXPECT_EQ (out.left, x);
    EXPECT_EQ (out.right, -x);
    EXPECT_FALSE (bank.isActive());
    const auto& lanes = bank.getLeftResonators();
    for (size_t i = 0; i < HarmonyResonatorBank::numResonators; ++i)
    {
        ASSERT_EQ (lanes.ic1eq[i], 0.0f);
        ASSERT_EQ (lanes.ic2eq[i], 0.0f);
    }
}

// With all weights at 1 or 0 and full strength and amount, the output is the input plus
// saturate(sum over resonators of octave weight x N x resonator output) x 0.28 x P. One class:
// S = 1, N = 1, P = 1. Three classes: S = 3, N = 1, P = 1. All twelve: S = 12, N = 0.5, P = 1.
// The reference steps 72 single resonators; the bank must give the same bits.
TEST (HarmonyResonatorBank, NormalisationsMatchSingleResonators)
{
    struct Case
    {
        const char* name;
        PitchClassProfile profile;
        float normalisation;
        float presence;
    };
    const Case cases[] { { "one class", profileOf ({ 9 }), 1.0f, 1.0f },
                         { "C E G", profileOf ({ 0, 4, 7 }), 1.0f, 1.0f },
                         { "all twelve", allClasses(), 0.5f, 1.0f } };
    for (const auto& c : cases)
    {
        HarmonyResonatorBank bank;
        bank.prepare (rate, c.profile, 1.0f);

        std::vector<SvfBandPass> left (HarmonyResonatorBank::numResonators), right (HarmonyResonatorBank::numResonators);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i].design (rate, HarmonyResonatorBank::centreHz (i), 16.0f);
            right[i] = left[i];
        }

        quenor::test::Noise noise { 2024u };
        const float level = 0.28f * c.presence;
        for (int n = 0; n < 9600; ++n)
        {
            // The second half is loud, so the limiter bends the sum.
            const float amplitude = n < 4800 ? 0.5f : 4.0f;
            const float xL = noise.next (amplitude);
            const float xR = noise.next (amplitude);
            float accL = 0.0f, accR = 0.0f;
            for (size_t i = 0; i < left.size(); ++i)
            {
                const float w = c.profile.weights[i % 12];
                const float gain = w * octaveWeights[i / 12] * c.normalisation;
                accL += gain * left[i].process (xL);
                accR += gain * right[i].process (xR);
            }
            const auto out = bank.tick (xL, xR, 1.0f, 0.0f);
            ASSERT_EQ (bitsOf (out.left), bitsOf (saturate (accL) * level + xL)) << c.name << ", sample " << n;
            ASSERT_EQ (bitsOf (out.right), bitsOf (saturate (accR) * level + xR)) << c.name << ", sample " << n;
        }
    }
}

// Resonator 21 sits on 440 Hz with unit gain: a steady 440 Hz sine settles at its own amplitude.
TEST (HarmonyResonatorBank, UnitGainAtAResonatorCentre)
{
    HarmonyResonatorBank bank;
    bank.prepare (rate, profileOf ({ 9 }), 1.0f);
    auto resonator = bank.getLeftResonators().get<SvfBandPass> (21);
    float peak = 0.0f;
    for (int n = 0; n < 48000; ++n)
    {
        const float y = resonator.process (0.5f * static_cast<float> (std::sin (6.283185307179586 * 440.0 * n / rate)));
        if (n > 36000)
            peak = std::max (peak, std::fabs (y));
    }
    EXPECT_NEAR (peak, 0.5f, 0.002f);
}

TEST (HarmonyResonatorBank, GlideTimes)
{
    struct Case
    {
        const char* name;
        PitchClassProfile from, to;
        bool strength;
        double seconds;
        float expected;
    };
    const float rise = 1.0f - std::exp (-1.0f), fall = std::exp (-1.0f);
    const Case cases[] { { "weight rises", profileOf ({ 2 }), profileOf ({ 2, 9 }), false, 0.08, rise },
                         { "weight falls", profileOf ({ 2, 9 }), profileOf ({ 2 }), false, 0.24, fall },
                         { "strength rises", PitchClassProfile {}, PitchClassProfile {}, true, 0.10, rise },
                         { "strength falls", PitchClassProfile {}, PitchClassProfile {}, true, 0.30, fall } };
    for (const auto& c : cases)
    {
        HarmonyResonatorBank bank;
        const bool rising = c.expected > 0.5f;
        bank.prepare (rate, c.from, c.strength ? (rising ? 0.0f : 1.0f) : 1.0f);
        bank.retune (c.to, c.strength ? (rising ? 1.0f : 0.0f) : 1.0f);
        const auto n = static_cast<int> (std::lround (c.seconds * rate));
        for (int i = 0; i < n; ++i)
            bank.tick (0.1f, 0.1f, 0.0f, 0.0f);
        const float value = c.strength ? bank.getSmoothedStrength() : bank.getSmoothedWeights()[9];
        EXPECT_NEAR (value, c.expected, 2.0e-4f) << c.name;
        if (! c.strength)
        {
            EXPECT_EQ (bank.getSmoothedWeights()[2], 1.0f) << c.name;
        }
    }
}

// While frozen the weights and strength stand still: retuning changes nothing until Freeze is off.
TEST (HarmonyResonatorBank, RetuningWhileFrozenChangesNothing)
{
    HarmonyResonatorBank kept, retuned;
    kept.prepare (rate, profileOf ({ 9 }), 0.8f);
    retuned.prepare (rate, profileOf ({ 9 }), 0.8f);
    quenor::test::Noise noise { 2024u };
    for (int n = 0; n < 4800; ++n)
    {
        const float x = noise.next (0.5f);
        kept.tick (x, -x, 1.0f, 1.0f);
        retuned.tick (x, -x, 1.0f, 1.0f);
        if (n == 100)
            retuned.retune (profileOf ({ 0, 4, 7 }), 0.2f);
    }
    for (int n = 0; n < 4800; ++n)
    {
        const float x = noise.next (0.5f);
        const auto a = kept.tick (x, -x, 1.0f, 1.0f);
        const auto b = retuned.tick (x, -x, 1.0f, 1.0f);
        ASSERT_EQ (bitsOf (a.left), bitsOf (b.left)) << n;
        ASSERT_EQ (bitsOf (a.right), bitsOf (b.right)) << n;
    }
    EXPECT_EQ (retuned.getSmoothedWeights()[9], 1.0f);
    EXPECT_EQ (retuned.getSmoothedWeights()[0], 0.0f);
    EXPECT_EQ (retuned.getSmoothedStrength(), 0.8f);

    // Freeze off: the new tuning glides in (0.5 s, past the slowest glide's time constant).
    for (int n = 0; n < 24000; ++n)
        retuned.tick (0.0f, 0.0f, 1.0f, 0.0f);
    EXPECT_GT (retuned.getSmoothedWeights()[0], 0.5f);
    EXPECT_LT (retuned.getSmoothedWeights()[9], 0.5f);
    EXPECT_LT (retuned.getSmoothedStrength(), 0.5f);
}

TEST (HarmonyResonatorBank, NonFiniteRetuneKeepsThePreviousTargets)
{
    HarmonyResonatorBank bank;
    bank.prepare (rate, profileOf ({ 9 }), 0.7f);
    PitchClassProfile bad = profileOf ({ 9 });
    bad.weights[9] = nanF;
    bad.weights[3] = inf;
    bad.weights[4] = 2.0f; // clamped to 1
    bank.retune (bad, nanF);
    bank.reset();
    EXPECT_EQ (bank.getSmoothedWeights()[9], 1.0f);
    EXPECT_EQ (bank.getSmoothedWeights()[3], 0.0f);
    EXPECT_EQ (bank.getSmoothedWeights()[4], 1.0f);
    EXPECT_EQ (bank.getSmoothedStrength(), 0.7f);
}

// The resonator sum passes a soft limiter below +-4, so the bank never adds more than 4 x 0.28;
// the output stays finite and within +-16 whatever comes in.
TEST (HarmonyResonatorBank, LoudInputStaysWithinTheLimiter)
{
    HarmonyResonatorBank bank;
    bank.prepare (rate, allClasses(), 1.0f);
    float largestAdded = 0.0f;
    for (int n = 0; n < 48000; ++n)
    {
        // Full-scale square waves on two resonator centres drive the sum hard.
        const float x = ((n / 55) % 2 == 0 ? 4.0f : -4.0f) * ((n / 2400) % 2 == 0 ? 1.0f : 0.5f);
        const auto out = bank.tick (x, -x, 1.0f, 0.0f);
        ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right));
        largestAdded = std::max ({ largestAdded, std::fabs (out.left - x), std::fabs (out.right + x) });
    }
    EXPECT_LT (largestAdded, 4.0f * 0.28f);
    EXPECT_GT (largestAdded, 2.0f * 0.28f); // the limiter was reached

    const float bad[] { 1.0e30f, -1.0e30f, inf, -inf, nanF, 20.0f };
    for (int n = 0; n < 600; ++n)
    {
        const float x = bad[n % 6];
        const auto out = bank.tick (x, x, 1.0f, 0.0f);
        ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << n;
        ASSERT_LE (std::fabs (out.left), 16.0f);
        ASSERT_LE (std::fabs (out.right), 16.0f);
    }
    const auto out = bank.tick (0.1f, 0.1f, 1.0f, 0.0f);
    EXPECT_TRUE (std::isfinite (out.left));
}

// Centres are limited to 0.45 x rate: at 2000 Hz resonators 34 (932.3 Hz) and 35 (987.8 Hz) both
// sit on 900 Hz; at 44.1 kHz every resonator keeps its own centre.
TEST (HarmonyResonatorBank, CentresAtLowRates)
{
    HarmonyResonatorBank low;
    low.prepare (2000.0, PitchClassProfile {}, 0.0f);
    const auto& lanes = low.getLeftResonators();
    EXPECT_EQ (lanes.a2[34], lanes.a2[35]);
    EXPECT_NE (lanes.a2[33], lanes.a2[34]);
    SvfBandPass at900;
    at900.design (2000.0, 900.0f, 16.0f);
    EXPECT_EQ (lanes.a2[35], at900.a2);

    HarmonyResonatorBank normal;
    normal.prepare (44100.0, PitchClassProfile {}, 0.0f);
    for (size_t i = 1; i < HarmonyResonatorBank::numResonators; ++i)
        EXPECT_LT (normal.getLeftResonators().a2[i - 1], normal.getLeftResonators().a2[i]) << i;
}
