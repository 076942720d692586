#include <gtest/gtest.h>

#include <cmath>

#include "ProcessorFixture.h"

namespace
{
namespace ids = quenor::parameterIds;

// Runs the given seconds of quiet noise through the processor in 512-sample blocks.
void play(QuenorNimbraAudioProcessor& processor, double seconds)
{
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    juce::Random random(5);
    const auto blocks = static_cast<int>(seconds * 48000.0 / 512.0) + 1;
    for (int block = 0; block < blocks; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(ch, i, 0.1f * (random.nextFloat() - 0.5f));
        processor.processBlock(buffer, midi);
    }
}

float length(const CurrentTelemetry& t) { return std::hypot(t.flowX, t.flowY); }

// With Current chosen and Evolution up, the flow that the editor reads turns from block to block.
TEST(CurrentTelemetry, FlowMovesWithCurrentAndEvolutionUp)
{
    ProcessorFixture f;
    f.setRawValue(ids::algorithm, 4.0f);
    f.setRawValue(ids::evolution, 100.0f);

    play(f.processor, 0.3); // past the character ramp
    const auto first = f.processor.readTelemetry();
    EXPECT_FLOAT_EQ(first.strength, 1.0f);
    EXPECT_GE(length(first), 0.56f);
    EXPECT_LE(length(first), 1.0f + 1e-6f);

    // 0.0173 Hz turns the main component by about 0.11 rad a second.
    play(f.processor, 2.0);
    const auto later = f.processor.readTelemetry();
    EXPECT_GT(std::hypot(later.flowX - first.flowX, later.flowY - first.flowY), 0.1f);
    EXPECT_GE(length(later), 0.56f);
    EXPECT_LE(length(later), 1.0f + 1e-6f);
}

// The strength runs from 0.06 at Evolution 0 to 1 at Evolution 1, and both the strength and the
// flow return to exactly 0 once another character has faded Current out.
TEST(CurrentTelemetry, StrengthFollowsEvolutionAndFadesWithTheCharacter)
{
    for (float evolution : { 0.0f, 100.0f })
    {
        SCOPED_TRACE(evolution);
        ProcessorFixture f;
        f.setRawValue(ids::algorithm, 4.0f);
        f.setRawValue(ids::evolution, evolution);
        play(f.processor, 0.3);
        const auto t = f.processor.readTelemetry();
        EXPECT_FLOAT_EQ(t.strength, evolution == 0.0f ? 0.06f : 1.0f);
        EXPECT_GE(length(t), 0.56f);

        f.setRawValue(ids::algorithm, 2.0f); // Drift
        play(f.processor, 0.25);
        const auto faded = f.processor.readTelemetry();
        EXPECT_EQ(faded.strength, 0.0f);
        EXPECT_EQ(faded.flowX, 0.0f);
        EXPECT_EQ(faded.flowY, 0.0f);
    }
}
} // namespace
