#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LoadedPlugin.h"
#include "SignalMeasures.h"

// The tidal characters through the built VST3 bundle: a click gives a tail whose RT60 follows Decay.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

class TidalCharacterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = vst3host::createInstance(sampleRate, blockSize);
        ASSERT_NE(plugin, nullptr);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    void set(const juce::String& name, const juce::String& text)
    {
        for (auto* p : plugin->getParameters())
            if (p->getName(100) == name)
            {
                p->setValueNotifyingHost(p->getValueForText(text));
                return;
            }
        ADD_FAILURE() << "no parameter named " << name;
    }

    // The left output for a click at the start, after a second of silence that lets the character
    // change and the parameter ramps settle.
    std::vector<double> clickResponse(double seconds)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < static_cast<int>(sampleRate) / blockSize; ++i)
        {
            buffer.clear();
            plugin->processBlock(buffer, midi);
        }

        std::vector<double> out;
        const auto total = static_cast<size_t>(seconds * sampleRate);
        while (out.size() < total)
        {
            buffer.clear();
            if (out.empty())
            {
                buffer.setSample(0, 0, 0.5f);
                buffer.setSample(1, 0, 0.5f);
            }
            plugin->processBlock(buffer, midi);
            for (int i = 0; i < blockSize; ++i)
                out.push_back(buffer.getSample(0, i));
        }
        out[0] = 0.0; // the dry click
        return out;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

}  // namespace

// Fathom runs at Evolution 0, where its per-instance random seed does not change the sound;
// Spume keeps the default Evolution (its seed is fixed). Spume's diffuser swells for about a second and rings at about 28 dB a second, so its tail is
// measured from 2.5 s on, where what is left is the model's decay (the model's shelving takes a
// little more at long decays).
TEST_F(TidalCharacterTest, TailRt60FollowsDecay)
{
    struct Case
    {
        const char* character;
        const char* decay;
        const char* evolution;
        double seconds, fromSeconds, low, high;
    };
    for (const auto& c : { Case { "Fathom", "1.0", "0", 1.5, 0.0, 0.9, 1.1 }, Case { "Fathom", "2.0", "0", 2.6, 0.0, 1.7, 2.2 },
                           Case { "Spume", "4.0", "35", 7.2, 2.5, 3.0, 4.4 } })
    {
        plugin->releaseResources();
        plugin = vst3host::createInstance(sampleRate, blockSize);
        ASSERT_NE(plugin, nullptr);
        set("Character", c.character);
        set("Mix", "100");
        set("Decay", c.decay);
        set("Evolution", c.evolution);
        set("Pre-delay", "0");
        set("Low Cut", "20");
        set("High Damping", "20000");
        const auto response = clickResponse(c.seconds);
        for (double x : response)
            ASSERT_TRUE(std::isfinite(x));
        const double measured = quenor::test::rt60(quenor::test::octaveBand(response, 1000.0, sampleRate), c.fromSeconds, sampleRate);
        std::printf("[ RT60     ] %s, decay %s s: %.3f s\n", c.character, c.decay, measured);
        EXPECT_GE(measured, c.low) << c.character << ", decay " << c.decay;
        EXPECT_LE(measured, c.high) << c.character << ", decay " << c.decay;
    }
}
