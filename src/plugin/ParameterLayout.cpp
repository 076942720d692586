/*
 * Builds the processor's parameter layout: one character choice, ten float parameters and two
 * switches. The float helpers supply one of three range shapes: linear, a skewed JUCE range, or a
 * logarithmic curve bent through a chosen midpoint. Decay and Low Cut also get their own
 * value-to-text functions. The order of the layout.add calls is the order hosts list the
 * parameters. Together with the ranges, that order fixes how saved normalised automation maps back
 * to values, so neither should shift.
 */
#include "plugin/QuenorNimbraAudioProcessor.h"

#include <cmath>
#include <memory>

namespace
{
namespace ids = quenor::parameterIds;

// A range whose value follows v(t) = start * exp(a t^2 + b t): logarithmic, bent so that t = 0.5 lands
// on the given centre (v(0) = start, v(0.5) = centre, v(1) = end). Continuous: interval 0, no snapping.
juce::NormalisableRange<float> smoothLogarithmicRange(float start, float end, float centre)
{
    // With these a and b, a + b = d, so v(1) = end, and a/4 + b/2 = e/4, so v(0.5) = centre. For
    // Decay (0.2, 30, 3) they come to d ≈ 5.011, e ≈ 10.832, a ≈ -0.811 and b ≈ 5.822.
    const double d = std::log(static_cast<double>(end / start));
    const double e = 4.0 * std::log(static_cast<double>(centre / start));
    const double a = 2.0 * d - e;
    const double b = e - d;

    auto fromNormalised = [a, b](float rangeStart, float rangeEnd, float t) -> float
    {
        // The endpoints are returned directly, so t = 1 gives end exactly whatever exp rounds to.
        if (t <= 0.0f)
            return rangeStart;
        if (t >= 1.0f)
            return rangeEnd;
        const double td = t;
        return static_cast<float>(static_cast<double>(rangeStart) * std::exp(a * td * td + b * td));
    };

    // Inverts the quadratic a t^2 + b t - D = 0 in the form 2D / (r + b), which also holds for a = 0.
    auto toNormalised = [a, b](float rangeStart, float rangeEnd, float v) -> float
    {
        // NaN and infinities map to 0, like any value at or below start.
        if (! std::isfinite(v) || v <= rangeStart)
            return 0.0f;
        if (v >= rangeEnd)
            return 1.0f;
        const double logRatio = std::log(static_cast<double>(v) / static_cast<double>(rangeStart));
        // The max keeps a discriminant that rounds just below zero from becoming NaN. For Decay at
        // 3 s, D ≈ 2.708, r ≈ 5.011 and t ≈ 5.416 / 10.833 = 0.5.
        const double r = std::sqrt(std::max(0.0, 4.0 * a * logRatio + b * b));
        return r + b > 1e-12 ? static_cast<float>(2.0 * logRatio / (r + b)) : 0.0f;
    };

    return { start, end, std::move(fromNormalised), std::move(toNormalised) };
}

juce::String truncateValueText(juce::String text, int maximumStringLength)
{
    // A maximum of 0 or less keeps the whole text; otherwise the text is cut to that many
    // characters.
    return maximumStringLength > 0 ? text.substring(0, maximumStringLength) : text;
}

// Two decimals below 10 s, where a hundredth of a second is still audible in the tail, one above.
juce::String decayValueText(float value, int maximumStringLength)
{
    // Exactly 10 takes one decimal: 9.99 shows "9.99", 12.34 shows "12.3".
    const int decimals = 10.0f > value ? 2 : 1;
    return truncateValueText(juce::String(value, decimals), maximumStringLength);
}

juce::String lowCutValueText(float value, int maximumStringLength)
{
    // Whole hertz only: 79.6 shows "80".
    return truncateValueText(juce::String(juce::roundToInt(value)), maximumStringLength);
}

juce::NormalisableRange<float> linearRange(float start, float end, float interval)
{
    // Skew 1 keeps the mapping linear; interval snaps values to steps of that size, such as 0.1 %.
    return { start, end, interval, 1.0f };
}

// The skew that puts normalised 0.5 at 7000 Hz, computed in float as hosts' saved automation assumes.
float highDampingSkew()
{
    // 6000 / 19000 ≈ 0.316. JUCE maps t to start + (end - start) * t^(1/skew), so skew = ln 0.5 /
    // ln 0.316 ≈ 0.601 sends t = 0.5 to 7000 Hz.
    const float centreProportion = (7000.0f - 1000.0f) / (20000.0f - 1000.0f);
    return std::log(0.5f) / std::log(centreProportion);
}

juce::AudioParameterFloatAttributes withLabel(const char* label)
{
    return juce::AudioParameterFloatAttributes().withLabel(label);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout QuenorNimbraAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Every float and switch is registered under version 1 of its ID string.
    auto addFloat = [&layout](const char* id, const char* name, juce::NormalisableRange<float> range,
                              float defaultValue, juce::AudioParameterFloatAttributes attributes)
    {
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, 1 }, name,
                                                               std::move(range), defaultValue, attributes));
    };
    auto addBool = [&layout](const char* id, const char* name)
    {
        // Both switches start off.
        layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { id, 1 }, name, false));
    };

    // Choice index i is characterNames[i], so index 0 (Default) is the default, and the list order
    // must match the characters' order.
    juce::StringArray characterChoices;
    for (const auto* name : quenor::characterNames)
        characterChoices.add(name);
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { ids::algorithm, 1 }, "Character",
                                                            characterChoices, 0));

    // These adds follow parameterIds::all, the order hosts list parameters in.
    addFloat(ids::mix, "Mix", linearRange(0.0f, 100.0f, 0.1f), 35.0f, withLabel("%"));
    addFloat(ids::decay, "Decay", smoothLogarithmicRange(0.2f, 30.0f, 3.0f), 5.0f,
             withLabel("s").withStringFromValueFunction(decayValueText));
    addFloat(ids::size, "Size", linearRange(0.0f, 200.0f, 0.1f), 100.0f, withLabel("%"));
    addFloat(ids::preDelay, "Pre-delay", linearRange(0.0f, 250.0f, 0.1f), 20.0f, withLabel("ms"));
    // The 80 Hz default sits near t ≈ 0.40 on this curve (a ≈ 0.657, b ≈ 3.255).
    addFloat(ids::lowCut, "Low Cut", smoothLogarithmicRange(20.0f, 1000.0f, 120.0f), 80.0f,
             withLabel("Hz").withStringFromValueFunction(lowCutValueText));
    // This four-value form gives 1 Hz steps with the skew computed above.
    addFloat(ids::highDamping, "High Damping", { 1000.0f, 20000.0f, 1.0f, highDampingSkew() }, 9000.0f,
             withLabel("Hz"));
    addFloat(ids::evolution, "Evolution", linearRange(0.0f, 100.0f, 0.1f), 35.0f, withLabel("%"));
    addFloat(ids::width, "Width", linearRange(0.0f, 200.0f, 0.1f), 100.0f, withLabel("%"));
    addFloat(ids::focus, "Focus", linearRange(0.0f, 100.0f, 0.1f), 100.0f, withLabel("%"));
    addBool(ids::freeze, "Freeze");
    addFloat(ids::harmony, "Harmony", linearRange(0.0f, 100.0f, 0.1f), 0.0f, withLabel("%"));
    addBool(ids::monoSafe, "Mono Safe");

    return layout;
}
