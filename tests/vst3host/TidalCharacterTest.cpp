#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LoadedPlugin.h"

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

// One octave around 1 kHz (RBJ band-pass, 0 dB at the centre).
std::vector<double> octaveAt1k(const std::vector<double>& x)
{
    const double w0 = 2.0 * 3.141592653589793 * 1000.0 / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * 1.41421356);
    const double a0 = 1.0 + alpha, b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        y[n] = b0 * x[n] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

// Schroeder's backward integration from `fromSeconds` on, T20 (-5 to -25 dB) extended to 60 dB.
double rt60(const std::vector<double>& h, double fromSeconds)
{
    const auto from = static_cast<size_t>(fromSeconds * sampleRate);
    std::vector<double> energy(h.size());
    double sum = 0.0;
    for (size_t n = h.size(); n-- > from;)
        energy[n] = (sum += h[n] * h[n]);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (size_t n = from; n < h.size(); ++n)
    {
        const double db = 10.0 * std::log10(energy[n] / energy[from]);
        if (db > -5.0)
            continue;
        if (db < -25.0)
            break;
        const double t = static_cast<double>(n) / sampleRate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        count += 1.0;
    }
    return -60.0 / ((count * sxy - sx * sy) / (count * sxx - sx * sx));
}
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
        const double measured = rt60(octaveAt1k(response), c.fromSeconds);
        std::printf("[ RT60     ] %s, decay %s s: %.3f s\n", c.character, c.decay, measured);
        EXPECT_GE(measured, c.low) << c.character << ", decay " << c.decay;
        EXPECT_LE(measured, c.high) << c.character << ", decay " << c.decay;
    }
}
