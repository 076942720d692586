/*
 * Unit tests for the stereo decoders (plain, mono-safe and their rotated forms), the two width
 * stages, SubAnchor, softClip and inputGainCompensation, each checked against hand-worked numbers.
 * Where an input is out of range or not finite, the test instead checks that it gives the same
 * result as the value it should count as. Line builds a frame with a single active line so a
 * decoder's output shows that line's own weights. expectPair compares within float tolerance, and
 * expectSame compares exactly for cases where two calls must agree.
 */
#include "dsp/engine/InputGainCompensation.h"
#include "dsp/engine/OutputStages.h"
#include "dsp/engine/StereoDecoders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenor::dsp;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// An eight-value frame with only line i set to value; i must be 0..7.
struct Line
{
    float raw[8] {};
    explicit Line (int i, float value = 1.0f) { raw[i] = value; }
};

// EXPECT_FLOAT_EQ allows a few units in the last place, for expected values worked out by hand.
void expectPair (StereoPair got, float left, float right, const char* what)
{
    EXPECT_FLOAT_EQ (got.left, left) << what;
    EXPECT_FLOAT_EQ (got.right, right) << what;
}

// Exact == comparison, so two calls that should be the same operation must match fully; a NaN
// result would never compare equal.
void expectSame (StereoPair a, StereoPair b, const char* what)
{
    EXPECT_EQ (a.left, b.left) << what;
    EXPECT_EQ (a.right, b.right) << what;
}
} // namespace

TEST (StereoDecoders, SingleLines)
{
    expectPair (decodePlain (Line (0).raw), 0.35355338f, 0.35355338f, "plain, line 0");
    expectPair (decodePlain (Line (1).raw), 0.35355338f, -0.35355338f, "plain, line 1");
    expectPair (decodeMonoSafe (Line (0).raw), 0.493844181f, 0.0782172307f, "mono-safe, line 0");
    expectPair (decodeMonoSafe (Line (5).raw), 0.0f, -0.5f, "mono-safe, line 5");
}

TEST (StereoDecoders, MonoSafeNeverCancelsALine)
{
    const float rotation[8] { 1, -1, 0.5f, -0.5f, 1, -1, 0.3f, -0.8f };
    for (float strength : { 0.0f, 0.4f, 1.0f })
        for (int i = 0; i < 8; ++i)
        {
            const auto p = decodeMonoSafeRotated (Line (i).raw, rotation, strength);
            // For a unit line, |left + right| is its mono sum, which must stay at or above 0.49
            // for each line at every strength tried, 0 included.
            EXPECT_GE (std::fabs (p.left + p.right), 0.49f) << "line " << i << ", strength " << strength;
        }
}

TEST (StereoDecoders, RotatedWithoutStrengthIsPlain)
{
    const float raw[8] { 0.1f, -0.4f, 0.9f, 0.3f, -0.2f, 0.7f, -0.6f, 0.5f };
    const float rotation[8] { 1, 1, 1, 1, -1, -1, -1, -1 };
    // Zero, negative, NaN and even infinite strength all give the unrotated decoder exactly,
    // whereas a finite 5 counts as 1 (checked further down).
    for (float strength : { 0.0f, -1.0f, nanF, inf })
    {
        expectSame (decodePlainRotated (raw, rotation, strength), decodePlain (raw), "plain");
        expectSame (decodeMonoSafeRotated (raw, rotation, strength), decodeMonoSafe (raw), "mono-safe");
    }
}

TEST (StereoDecoders, RotationIsLimited)
{
    const float raw[8] { 0.1f, -0.4f, 0.9f, 0.3f, -0.2f, 0.7f, -0.6f, 0.5f };
    const float big[8] { 3, -3, 3, -3, 3, -3, 3, -3 };
    const float unit[8] { 1, -1, 1, -1, 1, -1, 1, -1 };
    const float bad[8] { nanF, inf, -inf, nanF, nanF, nanF, nanF, nanF };
    const float zero[8] {};
    // Rotation values beyond ±1 act as ±1, and NaN or infinite rotation values act as 0.
    expectSame (decodePlainRotated (raw, big, 0.7f), decodePlainRotated (raw, unit, 0.7f), "plain");
    expectSame (decodeMonoSafeRotated (raw, big, 0.7f), decodeMonoSafeRotated (raw, unit, 0.7f), "mono-safe");
    expectSame (decodePlainRotated (raw, bad, 0.7f), decodePlainRotated (raw, zero, 0.7f), "plain, non-finite");
    // Strength above 1 counts as 1.
    expectSame (decodePlainRotated (raw, unit, 5.0f), decodePlainRotated (raw, unit, 1.0f), "strength");
}

TEST (StereoDecoders, PlainRotationKeepsEnergyOfEachLine)
{
    const float rotation[8] { 1, -1, 0.5f, -0.5f, 1, -1, 0.3f, -0.8f };
    for (int i = 0; i < 8; ++i)
    {
        const auto p = decodePlainRotated (Line (i).raw, rotation, 1.0f);
        // With full strength each single unit line keeps the 0.25 total power whatever its angle,
        // so rotation only moves it between left and right.
        EXPECT_NEAR (p.left * p.left + p.right * p.right, 0.25f, 1e-6f) << "line " << i;
    }
}

TEST (StereoDecoders, MonoSafeRotationStaysInQuadrant)
{
    const float positive[8] { 1, 1, 1, 1, 1, 1, 1, 1 };
    const float negative[8] { -1, -1, -1, -1, -1, -1, -1, -1 };
    // Line 1 has weights (0.5, 0): turned positive it spreads to both sides, turned negative it
    // stays at (0.5, 0).
    const auto up = decodeMonoSafeRotated (Line (1, 2.0f).raw, positive, 1.0f);
    EXPECT_GT (up.left, 0.0f);
    EXPECT_GT (up.right, 0.0f);
    // With input 2 and a negative angle the output is twice the (0.5, 0) weights, unmoved.
    expectPair (decodeMonoSafeRotated (Line (1, 2.0f).raw, negative, 1.0f), 1.0f, 0.0f, "line 1, negative angle");
}

TEST (WidthStages, MsWidth)
{
    // Input (1, 0) has mid 0.5 and side 0.5; width scales the side, so width 2 gives 0.5 + 1 = 1.5
    // and 0.5 - 1 = -0.5. Width is limited to at most 2, and NaN counts as 1.
    expectPair (msWidth (1.0f, 0.0f, 0.0f), 0.5f, 0.5f, "width 0 is mono");
    expectPair (msWidth (1.0f, 0.0f, 1.0f), 1.0f, 0.0f, "width 1 unchanged");
    expectPair (msWidth (1.0f, 0.0f, 2.0f), 1.5f, -0.5f, "width 2 doubles the side");
    expectPair (msWidth (1.0f, 0.0f, 5.0f), 1.5f, -0.5f, "width above 2 counts as 2");
    expectPair (msWidth (1.0f, 0.0f, nanF), 1.0f, 0.0f, "NaN width counts as 1");
}

TEST (WidthStages, EnergyPreservingWidth)
{
    const StereoPair in { 0.3f, -0.7f };
    expectSame (energyPreservingWidth (in, 1.0f), in, "width 1 is exact");
    expectSame (energyPreservingWidth (in, nanF), in, "NaN width counts as 1");
    const float mono = static_cast<float> ((0.3 - 0.7) / std::sqrt (2.0));
    // At width 0 both channels carry (l + r) / √2: here -0.4 / 1.4142 ≈ -0.2828.
    expectPair (energyPreservingWidth (in, 0.0f), mono, mono, "width 0");
    // Width 2: gain 0.81649661 on the mid and twice that on the side.
    const double g = std::sqrt (2.0 / 3.0);
    const double mid = (0.3 - 0.7) * 0.5 * g, side = (0.3 + 0.7) * 0.5 * g * 2.0;
    // Worked: mid = -0.2 × 0.8165 ≈ -0.1633 and side = 0.5 × 0.8165 × 2 ≈ 0.8165, giving left ≈
    // 0.6532 and right ≈ -0.9798.
    expectPair (energyPreservingWidth (in, 2.0f), static_cast<float> (side + mid), static_cast<float> (mid - side), "width 2");
}

TEST (WidthStages, SubAnchorCentresTheLowSide)
{
    OnePole filter;
    filter.prepare (48000.0);
    StereoPair out;
    // One second at 48 kHz lets the one-pole settle, so the final sample shows the steady result
    // for a constant side.
    for (int n = 0; n < 48000; ++n)
        out = SubAnchor (filter, 1.0f, -1.0f, 1.0f); // a steady side of 1, no mid
    EXPECT_NEAR (out.left, 0.84f, 1e-5f);
    EXPECT_NEAR (out.right, -0.84f, 1e-5f);

    // clear() resets the filter state so the second run starts from rest; with a third argument of
    // 0 every sample, the first included, must give the mean (0.6 + 0.2) / 2 = 0.4 on both
    // channels.
    filter.clear();
    for (int n = 0; n < 1000; ++n)
    {
        out = SubAnchor (filter, 0.6f, 0.2f, 0.0f);
        ASSERT_FLOAT_EQ (out.left, 0.4f);
        ASSERT_FLOAT_EQ (out.right, 0.4f);
    }
}

TEST (SoftClip, Table)
{
    // Identity holds up to 2.5 in magnitude and the curve is odd. Infinities give the same result
    // as ±6, and NaN gives 0.
    const struct { float x, expected; } cases[] {
        { 0.0f, 0.0f }, { 2.0f, 2.0f }, { 2.5f, 2.5f }, { -2.5f, -2.5f }, { 3.0f, 2.959458f },
        { 4.0f, 3.6231785f }, { 5.0f, 3.9465744f }, { 6.0f, 3.9810717f }, { -6.0f, -3.9810717f },
        { inf, 3.9810717f }, { -inf, -3.9810717f }, { nanF, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (softClip (c.x), c.expected) << "x = " << c.x;
}

TEST (InputGainCompensation, Table)
{
    EXPECT_EQ (inputGainCompensation (0.0f, 0.0f), 1.0f);
    // Veil alone at 1 leaves the gain at 1, while bloom alone at 1 raises it to about 1.1176. NaN
    // amounts count as none.
    EXPECT_FLOAT_EQ (inputGainCompensation (1.0f, 0.0f), std::pow (0.641060948f, -0.25f));
    EXPECT_FLOAT_EQ (inputGainCompensation (0.0f, 1.0f), 1.0f);
    EXPECT_EQ (inputGainCompensation (nanF, nanF), 1.0f);
    // Worked through the power estimate q and the exponent -(r / 12 + 0.25) by hand, in double.
    const struct { float bloom, veil; float expected; } cases[] {
        { 0.3f, 0.0f, 1.0539121f }, { 0.5f, 0.0f, 1.0843923f }, { 0.0f, 0.5f, 1.2463573f },
        { 0.25f, 0.25f, 1.2101945f }, { 0.8f, 0.1f, 1.1763744f }, { 0.1f, 0.8f, 1.1344456f },
        { 0.5f, 0.5f, 1.25f }, // 1.287 before the limit
        { 2.0f, -1.0f, 1.1175711f }, // amounts outside 0..1 count as their nearest end
    };
    for (const auto& c : cases)
        EXPECT_NEAR (inputGainCompensation (c.bloom, c.veil), c.expected, 2e-6f) << "bloom " << c.bloom << ", veil " << c.veil;
    // A step of 0.125 is exact in float, so both loops reach 1.0 and cover a 9 × 9 grid of 81
    // points, all within 0.75..1.25.
    for (float a = 0.0f; a <= 1.0f; a += 0.125f)
        for (float c = 0.0f; c <= 1.0f; c += 0.125f)
        {
            const float g = inputGainCompensation (a, c);
            EXPECT_GE (g, 0.75f);
            EXPECT_LE (g, 1.25f);
        }
}
