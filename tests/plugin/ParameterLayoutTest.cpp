/*
 * Fixes the parameter layout that hosts see. A table gives each parameter's id, name, kind, range,
 * step, default and unit in host order, and one test checks the processor's parameters against it
 * row by row. Further tables fix where knob positions land on the logarithmic and skewed ranges,
 * what text each value shows, and how out-of-range or non-finite values normalise. Each test gets
 * a fresh fixture, so values set in one test never reach another. positionAtOrAbove lets the text
 * checks start from a position that does not round below the intended value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ProcessorFixture.h"

namespace
{
namespace ids = quenor::parameterIds;

// Names the JUCE parameter class that a row must be, which the test checks with dynamic_cast.
enum class Kind { floating, choice, toggle };

struct ParameterRow
{
    const char* id;
    const char* name;
    Kind kind;
    // An interval of 0 marks a continuous range with no step, as for decay and lowCut.
    float start, end, interval, defaultValue;
    const char* label;
};

// The host-visible table, in the order hosts list the parameters.
const ParameterRow parameterTable[] {
    { "algorithm", "Character", Kind::choice, 0.0f, 7.0f, 1.0f, 0.0f, "" },
    { "mix", "Mix", Kind::floating, 0.0f, 100.0f, 0.1f, 35.0f, "%" },
    { "decay", "Decay", Kind::floating, 0.2f, 30.0f, 0.0f, 5.0f, "s" },
    { "size", "Size", Kind::floating, 0.0f, 200.0f, 0.1f, 100.0f, "%" },
    { "preDelay", "Pre-delay", Kind::floating, 0.0f, 250.0f, 0.1f, 20.0f, "ms" },
    { "lowCut", "Low Cut", Kind::floating, 20.0f, 1000.0f, 0.0f, 80.0f, "Hz" },
    { "highDamping", "High Damping", Kind::floating, 1000.0f, 20000.0f, 1.0f, 9000.0f, "Hz" },
    { "evolution", "Evolution", Kind::floating, 0.0f, 100.0f, 0.1f, 35.0f, "%" },
    { "width", "Width", Kind::floating, 0.0f, 200.0f, 0.1f, 100.0f, "%" },
    { "focus", "Focus", Kind::floating, 0.0f, 100.0f, 0.1f, 100.0f, "%" },
    { "freeze", "Freeze", Kind::toggle, 0.0f, 1.0f, 1.0f, 0.0f, "" },
    { "harmony", "Harmony", Kind::floating, 0.0f, 100.0f, 0.1f, 0.0f, "%" },
    { "monoSafe", "Mono Safe", Kind::toggle, 0.0f, 1.0f, 1.0f, 0.0f, "" },
};

class ParameterLayoutTest : public ::testing::Test, protected ProcessorFixture
{
};

TEST_F(ParameterLayoutTest, ParametersMatchTheTableInOrder)
{
    const auto& parameters = processor.getParameters();
    // The count is checked with ASSERT first, so the indexed loop below never reads past the
    // table.
    ASSERT_EQ(parameters.size(), static_cast<int>(std::size(parameterTable)));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE(row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(p, nullptr);

        EXPECT_EQ(p->getParameterID(), row.id);
        // A limit of 100 characters is longer than any name, so the full name is compared.
        EXPECT_EQ(p->getName(100), row.name);
        EXPECT_EQ(p->getLabel(), row.label);
        EXPECT_EQ(p->getVersionHint(), 1);
        // ids::all must list the ids in the same order as the layout.
        EXPECT_STREQ(quenor::parameterIds::all[static_cast<size_t>(i)], row.id);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, row.start);
        EXPECT_FLOAT_EQ(range.end, row.end);
        EXPECT_FLOAT_EQ(range.interval, row.interval);
        // The default is checked twice: once as the normalised default mapped back, and once as
        // the live raw value of the fresh processor.
        EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ(rawValue(row.id), row.defaultValue);
        EXPECT_TRUE(p->isAutomatable());

        switch (row.kind)
        {
            case Kind::floating: EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(p), nullptr); break;
            case Kind::choice: EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(p), nullptr); break;
            case Kind::toggle: EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(p), nullptr); break;
        }
    }
}

TEST_F(ParameterLayoutTest, CharacterChoicesAreTheEightCharactersInOrder)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter(ids::algorithm));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->choices, juce::StringArray({ "Default", "Bloom", "Drift", "Veil", "Current", "Fathom",
                                                   "Undertow", "Spume" }));
    // A fresh instance starts at index 0, whose text is Default.
    EXPECT_EQ(choice->getIndex(), 0);
    EXPECT_EQ(choice->getCurrentValueAsText(), "Default");
}

TEST_F(ParameterLayoutTest, TogglesUseJuceOnOffTexts)
{
    EXPECT_EQ(parameter(ids::freeze).getText(0.0f, 0), "Off");
    EXPECT_EQ(parameter(ids::monoSafe).getText(1.0f, 0), "On");
}

// A tolerance of 0 demands the exact float. highDamping can meet that because its interval of 1
// snaps to whole hertz.
struct MappingCase
{
    const char* id;
    float normalised;
    float value;
    float tolerance;
};

// The smooth logarithmic ranges and the skewed "highDamping": where a knob position lands.
const MappingCase mappingCases[] {
    { "decay", 0.0f, 0.2f, 1e-6f },       { "decay", 0.25f, 0.815f, 1e-3f },
    { "decay", 0.5f, 3.0f, 1e-5f },       { "decay", 0.6037f, 5.0f, 2e-3f },
    { "decay", 0.7504f, 10.0f, 3e-3f },   { "decay", 0.75f, 9.98f, 5e-3f },
    { "decay", 1.0f, 30.0f, 1e-5f },      { "lowCut", 0.0f, 20.0f, 1e-5f },
    { "lowCut", 0.25f, 47.0f, 0.05f },    { "lowCut", 0.3945f, 80.0f, 0.02f },
    { "lowCut", 0.5f, 120.0f, 1e-4f },    { "lowCut", 0.75f, 332.5f, 0.1f },
    { "lowCut", 1.0f, 1000.0f, 1e-3f },   { "highDamping", 0.5f, 7000.0f, 0.0f },
    { "highDamping", 0.0f, 1000.0f, 0.0f }, { "highDamping", 1.0f, 20000.0f, 0.0f },
};

// Tolerances differ because stepped ranges snap to exact values, while the smooth ranges only come
// near round numbers.
TEST_F(ParameterLayoutTest, NormalisedPositionsMapToValues)
{
    for (const auto& c : mappingCases)
    {
        SCOPED_TRACE(juce::String(c.id) + " at " + juce::String(c.normalised));
        EXPECT_NEAR(parameter(c.id).convertFrom0to1(c.normalised), c.value, c.tolerance);
    }
}

TEST_F(ParameterLayoutTest, SmoothLogarithmicRangesRoundTrip)
{
    for (const char* id : { ids::decay, ids::lowCut })
    {
        SCOPED_TRACE(id);
        auto& p = parameter(id);
        // Steps of 0.01 cover the interior of each range; 2e-6 allows for float rounding on the
        // way there and back.
        for (float t = 0.01f; t < 1.0f; t += 0.01f)
            EXPECT_NEAR(p.convertTo0to1(p.convertFrom0to1(t)), t, 2e-6f);
    }

    // The inverse direction gives the positions used in mappingCases: 5 s of decay sits at about
    // 0.6037.
    EXPECT_NEAR(parameter(ids::decay).convertTo0to1(5.0f), 0.6037f, 1e-4f);
    EXPECT_NEAR(parameter(ids::decay).convertTo0to1(10.0f), 0.7504f, 1e-4f);
    EXPECT_NEAR(parameter(ids::lowCut).convertTo0to1(80.0f), 0.3945f, 1e-4f);
}

TEST_F(ParameterLayoutTest, OutOfRangeAndNonFiniteValuesNormaliseToTheEnds)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> cases[] { { 0.2f, 0.0f }, { 0.1f, 0.0f }, { -3.0f, 0.0f }, { nan, 0.0f },
                                            { inf, 0.0f },  { -inf, 0.0f }, { 30.0f, 1.0f }, { 31.0f, 1.0f } };
    for (const auto& [value, expected] : cases)
    {
        SCOPED_TRACE(value);
        // Values at or below 0.2, NaN and both infinities are expected to give exactly 0, and
        // values at or above 30 exactly 1.
        EXPECT_EQ(parameter(ids::decay).getNormalisableRange().convertTo0to1(value), expected);
    }
}

TEST_F(ParameterLayoutTest, HighDampingMovesInWholeHertzWithTheCentreSkew)
{
    auto& p = parameter(ids::highDamping);
    // A step of 0.0137 samples odd positions; each must land on a whole hertz because of the
    // interval of 1.
    for (float t = 0.0f; t <= 1.0f; t += 0.0137f)
    {
        const float hz = p.convertFrom0to1(t);
        EXPECT_EQ(hz, std::round(hz));
    }
    // With this skew, 0.5 maps to 1000 + 19000 × 0.5^(1/0.60133553) ≈ 1000 + 19000 × 0.3158 ≈
    // 7000.3, which the interval snaps to the 7000 in mappingCases.
    EXPECT_FLOAT_EQ(p.getNormalisableRange().skew, 0.60133553f);
    EXPECT_FALSE(p.getNormalisableRange().symmetricSkew);
}

// A normalised position whose value is at least `value`, so a text test is not at the mercy of rounding.
float positionAtOrAbove(juce::RangedAudioParameter& p, float value)
{
    // Starts from the inverse mapping, then moves t up one float at a time until the forward
    // mapping reaches value. If 80 came back as 79.99998, a step or two lifts it to at least 80.
    float t = p.convertTo0to1(value);
    while (p.convertFrom0to1(t) < value)
        t = std::nextafter(t, 2.0f);
    return t;
}

struct TextCase
{
    const char* id;
    float value;
    // Passed straight to getText: 0 and -1 leave the text whole, and 2 cuts it, as "5." and "10"
    // show.
    int maximumLength;
    const char* text;
};

// Decay shows two decimals below 10 s and one from 10 s up; lowCut and highDamping show whole
// hertz, so 80.4 shows "80".
const TextCase textCases[] {
    { "decay", 9.5f, 0, "9.50" },     { "decay", 10.0f, 0, "10.0" },  { "decay", 0.2f, 0, "0.20" },
    { "decay", 30.0f, 0, "30.0" },    { "decay", 5.0f, 2, "5." },     { "decay", 5.0f, 0, "5.00" },
    { "decay", 5.0f, -1, "5.00" },    { "lowCut", 80.4f, 0, "80" },   { "lowCut", 1000.0f, 0, "1000" },
    { "lowCut", 1000.0f, 2, "10" },   { "mix", 35.0f, 0, "35.0" },    { "preDelay", 12.3f, 0, "12.3" },
    { "highDamping", 9000.0f, 0, "9000" }, { "size", 100.0f, 0, "100.0" },
};

TEST_F(ParameterLayoutTest, ValueTexts)
{
    for (const auto& c : textCases)
    {
        SCOPED_TRACE(juce::String(c.id) + " " + juce::String(c.value) + " max " + juce::String(c.maximumLength));
        auto& p = parameter(c.id);
        EXPECT_EQ(p.getText(positionAtOrAbove(p, c.value), c.maximumLength), c.text);
    }
}

TEST_F(ParameterLayoutTest, TextToValueStaysJuces)
{
    // Parsing is checked only as a round trip: the text goes to a normalised position and back to
    // its value.
    EXPECT_NEAR(parameter(ids::decay).convertFrom0to1(parameter(ids::decay).getValueForText("7.5")), 7.5f, 1e-4f);
    EXPECT_NEAR(parameter(ids::lowCut).convertFrom0to1(parameter(ids::lowCut).getValueForText("200")), 200.0f, 1e-3f);
}
} // namespace
