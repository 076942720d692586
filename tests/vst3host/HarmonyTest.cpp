#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LoadedPlugin.h"
#include "SignalMeasures.h"

// Harmony through the built VST3 bundle, as a DAW drives it: with Harmony at full the plug-in adds
// energy on the pitch classes of its input, and not between them.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A fresh instance with Mix 100 %, Focus 0 and the given Harmony (0..1 of its range), fed the
// input in both channels; returns the left output.
std::vector<float> render(float harmony, const std::vector<float>& input)
{
    auto plugin = vst3host::createInstance(sampleRate, blockSize);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << "no instance";
        return {};
    }

    const std::pair<const char*, float> settings[] { { "Mix", 1.0f }, { "Focus", 0.0f }, { "Harmony", harmony } };
    for (const auto& [name, value] : settings)
    {
        bool found = false;
        for (auto* p : plugin->getParameters())
            if (p->getName(100) == name)
            {
                p->setValueNotifyingHost(value);
                found = true;
            }
        EXPECT_TRUE(found) << name;
    }

    std::vector<float> out(input.size());
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start + blockSize <= input.size(); start += blockSize)
    {
        buffer.copyFrom(0, 0, input.data() + start, blockSize);
        buffer.copyFrom(1, 0, input.data() + start, blockSize);
        plugin->processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), blockSize, out.begin() + long(start));
    }
    plugin->releaseResources();
    return out;
}
} // namespace

TEST(Vst3Harmony, HarmonyAddsEnergyAtTheInputsPitchClasses)
{
    const size_t n = 150 * blockSize; // 1.6 s
    const size_t from = n / 2;
    const auto input = quenor::test::chordOverNoise(n, sampleRate);
    const auto off = render(0.0f, input);
    const auto on = render(1.0f, input);
    ASSERT_EQ(off.size(), n);
    ASSERT_EQ(on.size(), n);

    std::vector<float> added(n);
    for (size_t i = 0; i < n; ++i)
    {
        ASSERT_TRUE(std::isfinite(on[i])) << "sample " << i;
        added[i] = on[i] - off[i];
    }

    const std::vector<double> onChord { 130.8128, 261.6256, 329.6276, 391.9954, 523.2511, 659.2551 };
    const std::vector<double> offChord { 138.5913, 277.1826, 369.9944, 466.1638, 554.3653, 739.9888 };
    const double addedOn = quenor::test::meanPower(added, onChord, sampleRate, from, n);
    EXPECT_GT(addedOn, 30.0 * quenor::test::meanPower(added, offChord, sampleRate, from, n));
    EXPECT_GT(addedOn, 0.01 * quenor::test::meanPower(off, onChord, sampleRate, from, n)); // above -20 dB of what was there
}
