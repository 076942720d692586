// Focus through the built VST3 bundle: it lowers the reverb where the dry is loud.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LoadedPlugin.h"
#include "SignalMeasures.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr size_t voiceEnd = 72000; // 1.5 s of voice, then 2.5 s of silence
constexpr size_t length = 192000;

// The voice through a fresh instance, all wet, at the given Focus (0..1 of its range).
std::vector<float> wetLeftAtFocus(float focus)
{
    auto plugin = vst3host::createInstance(sampleRate, blockSize);
    if (plugin == nullptr)
        return {};
    for (auto* p : plugin->getParameters())
    {
        if (p->getName(100) == "Mix")
            p->setValueNotifyingHost(1.0f);
        if (p->getName(100) == "Focus")
            p->setValueNotifyingHost(focus);
    }

    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < length; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const float x = quenor::test::voice(start + static_cast<size_t>(i), voiceEnd, sampleRate);
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        plugin->processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
    }
    plugin->releaseResources();
    out.resize(length);
    return out;
}
} // namespace

TEST(Vst3Focus, FocusLowersTheWetWhileTheDryIsLoud)
{
    const auto off = wetLeftAtFocus(0.0f);
    const auto on = wetLeftAtFocus(1.0f);
    ASSERT_EQ(off.size(), length);
    ASSERT_EQ(on.size(), length);
    for (size_t i = 0; i < on.size(); ++i)
        ASSERT_TRUE(std::isfinite(on[i])) << "sample " << i;

    // While the voice sounds, the reverb around its partial gives way: by at most 5.5 dB in the
    // band, a little more from its neighbours.
    const double whileLoudDb = 10.0 * std::log10(quenor::test::octavePower(on, 2200.0, sampleRate, 24000, voiceEnd) / quenor::test::octavePower(off, 2200.0, sampleRate, 24000, voiceEnd));
    EXPECT_LT(whileLoudDb, -2.0);
    EXPECT_GT(whileLoudDb, -9.0);

    // Once the voice has stopped and Focus has let go (its band gate and release take about a
    // second), the tail is back at its full level.
    const double tailDb = 10.0 * std::log10(quenor::test::octavePower(on, 2200.0, sampleRate, 144000, 192000) / quenor::test::octavePower(off, 2200.0, sampleRate, 144000, 192000));
    EXPECT_GT(tailDb, -0.05);
    EXPECT_LT(tailDb, 0.01);
}
