/*
 * Prepares ReverbEngine at several sample rates and checks the exact line lengths, line buffer
 * sizes, per-channel input diffuser lengths and pre-delay buffer sizes against a table. Any rate
 * the engine rejects must give the 48 kHz table and the same output bits as 48 kHz. It also checks
 * how setParameters stores out-of-range and non-finite values. For feedbackGainForDecay it checks
 * the gain 0.001 to the power loop over decay, the limits on its inputs, a slower decay on odd
 * lines and the 0.999 ceiling.
 */
#include "EngineTestSupport.h"

#include "dsp/FeedbackGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace enginetest;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();

// Expected sizes after a prepare at one rate. lineLengths are floats but are still compared with
// EXPECT_EQ, so every field must match exactly.
struct PreparedSizes
{
    double rate;
    float lineLengths[8];
    size_t lineBuffers[8];
    size_t diffusersLeft[4], diffusersRight[4];
    size_t preDelay;
};

// Order matters: the fallback test reads entry 1 as the 48 kHz sizes, and the re-prepare test
// reads entry 0 as 44.1 kHz.
const PreparedSizes preparedSizes[] {
    { 44100.0,
      { 1307, 1471, 1721, 1913, 2203, 2467, 2767, 3169 },
      { 2668, 2996, 3496, 3880, 4460, 4988, 5588, 6392 },
      { 59, 89, 139, 193 }, { 67, 101, 151, 211 }, 11029 },
    { 48000.0,
      { 1423, 1601, 1871, 2089, 2393, 2687, 3011, 3449 },
      { 2904, 3260, 3800, 4236, 4844, 5432, 6080, 6956 },
      { 61, 101, 151, 211 }, { 71, 109, 167, 229 }, 12004 },
    { 96000.0,
      { 2843, 3203, 3739, 4177, 4787, 5381, 6029, 6899 },
      { 5791, 6511, 7583, 8459, 9679, 10867, 12163, 13903 },
      { 127, 199, 307, 421 }, { 139, 223, 331, 461 }, 24004 },
};

// The reported rate is compared with the table's rate, so a fallback must also report 48000;
// requestedRate only labels failures. Channel 0 is checked against the left diffusers and channel
// 1 against the right.
void expectSizes (const ReverbEngine& engine, const PreparedSizes& s, double requestedRate)
{
    EXPECT_EQ (engine.getSampleRate(), s.rate) << "requested " << requestedRate;
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (engine.getLineLength (i), s.lineLengths[i]) << requestedRate << " Hz, line " << i;
        EXPECT_EQ (engine.getLineBufferSize (i), s.lineBuffers[i]) << requestedRate << " Hz, line " << i;
    }
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ (engine.getInputDiffuserLength (0, k), s.diffusersLeft[k]) << requestedRate << " Hz, left stage " << k;
        EXPECT_EQ (engine.getInputDiffuserLength (1, k), s.diffusersRight[k]) << requestedRate << " Hz, right stage " << k;
    }
    EXPECT_EQ (engine.getPreDelayBufferSize (0), s.preDelay) << requestedRate << " Hz";
    EXPECT_EQ (engine.getPreDelayBufferSize (1), s.preDelay) << requestedRate << " Hz";
}
} // namespace

TEST (EnginePreparation, SizesFollowTheRate)
{
    for (const auto& s : preparedSizes)
    {
        ReverbEngine engine;
        engine.prepare (s.rate);
        expectSizes (engine, s, s.rate);
    }
}

// A finite but low rate of 1000 Hz must fall back just as NaN, infinity, zero and negative rates
// do.
TEST (EnginePreparation, ImpossibleRatesRunAs48k)
{
    for (double rate : { 0.0, -44100.0, 1000.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        ReverbEngine engine;
        engine.prepare (rate);
        expectSizes (engine, preparedSizes[1], rate);
    }
}

// run writes the output back into x and y, which start as the same noise. Equal results show that
// the NaN-prepared engine processes as a 48 kHz one, not only that it reports 48 kHz sizes.
TEST (EnginePreparation, ImpossibleRateSoundsLike48k)
{
    ReverbEngine a, b;
    a.prepare (48000.0);
    b.prepare (std::nan (""));
    auto x = Stereo::noise (4800, 0.5f), y = x;
    run (a, x);
    run (b, y);
    EXPECT_EQ (x.left, y.left);
    EXPECT_EQ (x.right, y.right);
}

// Going from 96 kHz to 44.1 kHz shrinks every size, so no size may keep its first, larger value.
TEST (EnginePreparation, RepreparingChangesSizes)
{
    ReverbEngine engine;
    engine.prepare (96000.0);
    engine.prepare (44100.0);
    expectSizes (engine, preparedSizes[0], 44100.0);
}

TEST (EngineParameters, SetParametersClampsAndKeepsOldValuesForNonFinite)
{
    ReverbEngine engine;
    EngineParameters p;
    p.decay = 2.0f;
    p.mix = 0.5f;
    // Finite decay and mix come first, so the non-finite values below have old values to keep.
    engine.setParameters (p);

    // Characters outside 0 to 7 fall to 0 rather than to the nearest end, so 8 gives 0, not 7.
    const struct { int32_t character; int32_t expected; } characters[] { { 0, 0 }, { 1, 1 }, { 7, 7 }, { 8, 0 }, { -1, 0 }, { 1000, 0 } };
    for (const auto& c : characters)
    {
        p.character = c.character;
        engine.setParameters (p);
        EXPECT_EQ (engine.getParameters().character, c.expected) << "character " << c.character;
    }

    p.decay = nanF;
    p.mix = std::numeric_limits<float>::infinity();
    p.sizeFactor = 0.0f;
    p.preDelay = 1000.0f;
    p.lowCut = 0.0f;
    p.highDamping = 1.0e9f;
    p.width = -1.0f;
    p.manualProfile.weights[3] = nanF;
    p.manualProfile.weights[4] = 2.0f;
    p.manualProfile.strength = -1.0f;
    // Non-finite decay and mix keep 2 and 0.5, but the NaN manual weight becomes 0. Finite values
    // clamp to their ranges, so preDelay 1000 becomes 250 and width -1 becomes 0.
    engine.setParameters (p);
    const auto& stored = engine.getParameters();
    EXPECT_EQ (stored.decay, 2.0f);
    EXPECT_EQ (stored.mix, 0.5f);
    EXPECT_EQ (stored.sizeFactor, 0.15f);
    EXPECT_EQ (stored.preDelay, 250.0f);
    EXPECT_EQ (stored.lowCut, 20.0f);
    EXPECT_EQ (stored.highDamping, 20000.0f);
    EXPECT_EQ (stored.width, 0.0f);
    EXPECT_EQ (stored.manualProfile.weights[3], 0.0f);
    EXPECT_EQ (stored.manualProfile.weights[4], 1.0f);
    EXPECT_EQ (stored.manualProfile.strength, 0.0f);

    p.decay = 100.0f;
    engine.setParameters (p);
    EXPECT_EQ (engine.getParameters().decay, 30.0f);
}

TEST (FeedbackGain, PlainRule)
{
    // Line 0 at 48 kHz, size 1, decay 5 s: 1423 samples, 29.6 ms.
    EXPECT_NEAR (feedbackGainForDecay (1423.0f / 48000.0f, 5.0f, 0, 1.0f, 0.35f), 0.95987f, 1e-5f);

    const struct { float loopSeconds, decay; float expected; } cases[] {
        { 0.05f, 1.0f, std::pow (0.001f, 0.05f) },
        { 0.05f, 0.1f, std::pow (0.001f, 0.05f / 0.2f) },  // decay below 0.2 s counts as 0.2 s
        { 0.05f, nanF, std::pow (0.001f, 0.05f / 5.0f) },   // non-finite decay counts as 5 s
        { nanF, 2.0f, 0.999f },                             // non-finite loop counts as 0
        { -1.0f, 2.0f, 0.999f },
        { 20.0f, 30.0f, std::pow (0.001f, 10.0f / 30.0f) }, // loop limited to 10 s
        { 0.0f, 30.0f, 0.999f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (feedbackGainForDecay (c.loopSeconds, c.decay, 0, 1.0f, 0.0f), c.expected, 1e-5f)
            << c.loopSeconds << " s loop, " << c.decay << " s decay";
}

TEST (FeedbackGain, OddLinesDecaySlowerWithWidthAndEvolution)
{
    const float loop = 0.04f, decay = 3.0f;
    // A gain of 0.001^(loop/decay) has a log proportional to 1/decay. Dividing the log by a
    // stretch therefore lengthens the decay time by that factor.
    const float plain = std::log (feedbackGainForDecay (loop, decay, 0, 1.0f, 0.0f));
    // The expected stretch is 1 + 0.14 × a width term × evolution capped at 1. The width term is 0
    // at width 0, 0.5 at 1 and 1 from 2 upward, and a NaN width means no stretch. Width 1 with
    // evolution 0.5 gives 1.035.
    const struct { float width, evolution, oddStretch; } cases[] {
        { 2.0f, 1.0f, 1.14f }, { 0.0f, 1.0f, 1.0f }, { 2.0f, 0.0f, 1.0f }, { 5.0f, 3.0f, 1.14f },
        { 1.0f, 0.5f, 1.0f + 0.14f * 0.5f * 0.5f }, { nanF, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
        for (uint64_t line = 0; line < 8; ++line)
        {
            // Even lines keep the plain gain whatever the width and evolution.
            const float stretch = line % 2 == 1 ? c.oddStretch : 1.0f;
            EXPECT_NEAR (std::log (feedbackGainForDecay (loop, decay, line, c.width, c.evolution)), plain / stretch, 1e-5f)
                << "line " << line << ", width " << c.width << ", evolution " << c.evolution;
        }
}

// Over every accepted setting the gains stay below the ceiling of 0.999.
TEST (FeedbackGain, NeverAboveCeiling)
{
    ReverbEngine engine;
    engine.prepare (48000.0);
    float largest = 0.0f;
    for (float size : { 0.15f, 0.5f, 1.0f, 2.0f })
        for (float decay : { 0.2f, 5.0f, 30.0f })
            for (float width : { 0.0f, 1.0f, 2.0f })
                for (float evolution : { 0.0f, 0.5f, 1.0f })
                    for (uint64_t line = 0; line < 8; ++line)
                    {
                        const float g = feedbackGainForDecay (engine.getLineLength (line) * size / 48000.0f, decay, line, width, evolution);
                        EXPECT_LE (g, 0.999f);
                        EXPECT_GT (g, 0.0f);
                        largest = std::max (largest, g);
                    }
    // Shows that the grid does come close to the ceiling, so the upper check is not passed
    // trivially. The largest case: 1423 × 0.15 / 48000 = 0.0044469 s, divided by 30 s gives
    // 0.00014823, and exp (-6.9078 × 0.00014823) = 0.99898.
    EXPECT_GT (largest, 0.998f);
    // Line 0 at the longest decay and the smallest size.
    EXPECT_NEAR (feedbackGainForDecay (1423.0f * 0.15f / 48000.0f, 30.0f, 0, 1.0f, 0.0f), 0.99898f, 5e-6f);
}
