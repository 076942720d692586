/*
 * Tests what prepare and setParameters accept and store. The sizes prepared at each rate must
 * match a recorded table, and any rate the engine cannot use must give the 48 kHz sizes and the 48
 * kHz sound. A second prepare must play like a new engine. Parameter tests check that an unknown
 * character falls back to 0, that each float field is clamped while a non-finite value keeps the
 * stored one, and that profile weights are clamped one by one. The feedbackGainForDecay tests
 * check its limits, the slower decay of odd lines, and that no gain rises above 0.999.
 */
#include "EngineTestSupport.h"

#include "dsp/engine/FeedbackGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
// Used as a non-finite input that setParameters and feedbackGainForDecay must not store or pass
// through.
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();

// Sizes expected after prepare at one rate: eight delay lines, each with a length and a buffer
// size, four input diffuser stages per channel, and one pre-delay buffer size that both channels
// share.
struct PreparedSizes
{
    double rate;
    float lineLengths[8];
    size_t lineBuffers[8];
    size_t diffusersLeft[4], diffusersRight[4];
    size_t preDelay;
};

// The order of the rows matters: row 1 (48 kHz) is the expected fallback for unusable rates, and
// row 0 (44.1 kHz) is the expected result after re-preparing from 96 kHz.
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

// requestedRate only labels failures, because for an unusable rate it differs from s.rate.
// getSampleRate must then equal 48000 exactly, so the engine must store the substituted rate, not
// the requested one.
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

// 1000 Hz is finite and positive but must still be refused, like zero, a negative rate, NaN and
// infinity.
TEST (EnginePreparation, ImpossibleRatesRunAs48k)
{
    for (double rate : { 0.0, -44100.0, 1000.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        ReverbEngine engine;
        engine.prepare (rate);
        expectSizes (engine, preparedSizes[1], rate);
    }
}

// Besides the sizes, the output must match a 48 kHz reference bit for bit on the same noise.
TEST (EnginePreparation, ImpossibleRateSoundsLike48k)
{
    ReverbEngine reference;
    reference.prepare (48000.0);
    auto expected = Stereo::noise (9600, 0.5f);
    // The input is copied first because run processes expected in place.
    const auto input = expected;
    run (reference, expected);
    for (double rate : { 0.0, 1000.0, -1.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        ReverbEngine engine;
        engine.prepare (rate);
        auto x = input;
        run (engine, x);
        EXPECT_EQ (x.left, expected.left) << "prepared at " << rate;
        EXPECT_EQ (x.right, expected.right) << "prepared at " << rate;
    }
}

// A second prepare rebuilds everything from the stored parameters: nothing of the earlier rate,
// settings or sound is left, and nothing ramps.
TEST (EnginePreparation, RepreparingStartsAfresh)
{
    EngineParameters p;
    p.mix = 0.8f;
    p.decay = 2.0f;
    p.width = 1.4f;

    // other differs from p in nearly every field, including character, rate-dependent sizes,
    // Freeze and Mono Safe, so any state left over from it would show up in the output.
    EngineParameters other;
    other.character = static_cast<int32_t> (ReverbCharacter::Fathom);
    other.mix = 0.1f;
    other.decay = 25.0f;
    other.sizeFactor = 0.3f;
    other.preDelay = 200.0f;
    other.lowCut = 900.0f;
    other.highDamping = 1500.0f;
    other.evolution = 1.0f;
    other.width = 0.0f;
    other.monoSafe = true;
    other.freeze = true;

    ReverbEngine fresh, reused;
    prepareWith (fresh, p);
    prepareWith (reused, other, 96000.0);
    auto noise = Stereo::noise (9600, 0.5f, 3);
    // Plays sound at 96 kHz so the buffers hold something that a faulty prepare would leave
    // audible.
    run (reused, noise);
    // Setting other and then p leaves p stored with ramps still heading toward it; the prepare
    // below must apply p at once, so y matches the unramped fresh engine.
    reused.setParameters (other);
    reused.setParameters (p);
    reused.prepare (48000.0);

    auto x = Stereo::noise (static_cast<size_t> (0.3 * 48000.0), 0.5f), y = x;
    run (fresh, x);
    run (reused, y);
    EXPECT_EQ (x.left, y.left);
    EXPECT_EQ (x.right, y.right);
}

TEST (EnginePreparation, RepreparingChangesSizes)
{
    ReverbEngine engine;
    engine.prepare (96000.0);
    // Preparing at 96 kHz first means 44.1 kHz needs smaller buffers, so the sizes must shrink
    // rather than keep the larger allocation.
    engine.prepare (44100.0);
    expectSizes (engine, preparedSizes[0], 44100.0);
}

TEST (EngineParameters, CharacterOutsideTheListIsDefault)
{
    ReverbEngine engine;
    EngineParameters p;
    // Unlike the float fields, an out-of-range character does not keep the previous value: the
    // engine is reused, so { 7, 7 } is followed by { 8, 0 }, and 8 must store 0, not 7.
    const struct { int32_t character; int32_t expected; } cases[] { { 0, 0 }, { 1, 1 }, { 7, 7 }, { 8, 0 }, { -1, 0 }, { 1000, 0 } };
    for (const auto& c : cases)
    {
        p.character = c.character;
        engine.setParameters (p);
        EXPECT_EQ (engine.getParameters().character, c.expected) << "character " << c.character;
    }
}

// Every float field is limited to its range; a non-finite value leaves the stored one in force.
TEST (EngineParameters, FloatFieldsAreClampedAndNonFiniteKeepsThePrevious)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Each entry gives the field's accepted range [lo, hi] and an ordinary value inside it.
    const struct { const char* name; float EngineParameters::*field; float lo, hi, inside; } fields[] {
        { "mix", &EngineParameters::mix, 0.0f, 1.0f, 0.6f },
        { "decay", &EngineParameters::decay, 0.2f, 30.0f, 2.0f },
        { "sizeFactor", &EngineParameters::sizeFactor, 0.15f, 2.0f, 0.7f },
        { "preDelay", &EngineParameters::preDelay, 0.0f, 250.0f, 40.0f },
        { "lowCut", &EngineParameters::lowCut, 20.0f, 1000.0f, 150.0f },
        { "highDamping", &EngineParameters::highDamping, 1000.0f, 20000.0f, 5000.0f },
        { "evolution", &EngineParameters::evolution, 0.0f, 1.0f, 0.8f },
        { "width", &EngineParameters::width, 0.0f, 2.0f, 1.3f },
        { "focus", &EngineParameters::focus, 0.0f, 1.0f, 0.4f },
        { "harmony", &EngineParameters::harmony, 0.0f, 1.0f, 0.2f },
    };
    // Runs both without and with prepare, so the clamping must happen in setParameters whether or
    // not the engine is prepared.
    for (bool prepared : { false, true })
        for (const auto& f : fields)
        {
            ReverbEngine engine;
            if (prepared)
                engine.prepare (48000.0);
            EngineParameters p;
            // Traced for decay: 2.0 is stored, and NaN, +inf and -inf keep 2.0. Then -0.8 becomes
            // 0.2, and NaN keeps 0.2. Then 300 becomes 30, and -inf keeps 30 rather than being
            // clamped to 0.2.
            const struct { float in, expected; } steps[] {
                { f.inside, f.inside }, { nanF, f.inside }, { inf, f.inside }, { -inf, f.inside },
                { f.lo - 1.0f, f.lo }, { nanF, f.lo }, { f.hi * 10.0f, f.hi }, { -inf, f.hi },
            };
            for (const auto& step : steps)
            {
                p.*f.field = step.in;
                engine.setParameters (p);
                EXPECT_EQ (engine.getParameters().*f.field, step.expected)
                    << f.name << " set to " << step.in << (prepared ? ", prepared" : ", not prepared");
            }
        }
}

TEST (EngineParameters, ManualProfileIsClampedPerValue)
{
    ReverbEngine engine;
    EngineParameters p;
    for (int i = 0; i < 12; ++i)
        p.manualProfile.weights[i] = 0.05f * static_cast<float> (i);
    p.manualProfile.strength = 0.5f;
    // Stores the weights 0.05 * i and strength 0.5 as the values that the bad inputs below must
    // fall back to.
    engine.setParameters (p);

    p.manualProfile.weights[3] = nanF;
    p.manualProfile.weights[4] = 2.0f;
    p.manualProfile.weights[5] = -1.0f;
    p.manualProfile.strength = std::numeric_limits<float>::infinity();
    p.autoHarmony = true;
    p.freeze = true;
    p.monoSafe = true;
    engine.setParameters (p);
    const auto& stored = engine.getParameters();
    // Weight 3 was NaN, so it keeps 0.05 * 3. Weights 4 and 5 are clamped to 1 and 0, weight 6 was
    // not changed, and the infinite strength keeps 0.5. The three flags are stored as given.
    EXPECT_EQ (stored.manualProfile.weights[3], 0.15f);
    EXPECT_EQ (stored.manualProfile.weights[4], 1.0f);
    EXPECT_EQ (stored.manualProfile.weights[5], 0.0f);
    EXPECT_EQ (stored.manualProfile.weights[6], 0.3f);
    EXPECT_EQ (stored.manualProfile.strength, 0.5f);
    EXPECT_TRUE (stored.autoHarmony);
    EXPECT_TRUE (stored.freeze);
    EXPECT_TRUE (stored.monoSafe);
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
    const float plain = std::log (feedbackGainForDecay (loop, decay, 0, 1.0f, 0.0f));
    // From these cases, odd lines divide the log gain by 1 + 0.14 · clamp(width / 2, 0, 1) ·
    // clamp(evolution, 0, 1), which makes their decay that much longer; a NaN width gives 1.
    // Example: width 1, evolution 0.5 gives 1 + 0.14 · 0.5 · 0.5 = 1.035.
    const struct { float width, evolution, oddStretch; } cases[] {
        { 2.0f, 1.0f, 1.14f }, { 0.0f, 1.0f, 1.0f }, { 2.0f, 0.0f, 1.0f }, { 5.0f, 3.0f, 1.14f },
        { 1.0f, 0.5f, 1.0f + 0.14f * 0.5f * 0.5f }, { nanF, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
        for (uint64_t line = 0; line < 8; ++line)
        {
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
                        // The loop time is the prepared line length scaled by size, at 48 kHz.
                        const float g = feedbackGainForDecay (engine.getLineLength (line) * size / 48000.0f, decay, line, width, evolution);
                        EXPECT_LE (g, 0.999f);
                        EXPECT_GT (g, 0.0f);
                        largest = std::max (largest, g);
                    }
    // Requiring a gain above 0.998 shows the sweep really comes near the ceiling. Below, the loop
    // is 1423 · 0.15 / 48000 ≈ 0.004447 s, and 0.001^(0.004447 / 30) ≈ 0.99898: the formula, not
    // the 0.999 cap, sets that gain.
    EXPECT_GT (largest, 0.998f);
    // Line 0 at the longest decay and the smallest size.
    EXPECT_NEAR (feedbackGainForDecay (1423.0f * 0.15f / 48000.0f, 30.0f, 0, 1.0f, 0.0f), 0.99898f, 5e-6f);
}
