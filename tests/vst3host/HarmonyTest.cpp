#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LoadedPlugin.h"

// Harmony through the built VST3 bundle, as a DAW drives it: with Harmony at full the plug-in adds
// energy on the pitch classes of its input, and not between them.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double twoPi = 6.283185307179586;

// A C major chord over a little noise, the same in both channels.
std::vector<float> chordOverNoise(size_t n)
{
    std::vector<float> x(n);
    uint32_t state = 7u;
    for (size_t i = 0; i < n; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double t = double(i) / sampleRate;
        x[i] = float(0.05 * (double(state >> 8) / 8388608.0 - 1.0) + 0.15 * std::sin(twoPi * 261.6256 * t)
                     + 0.15 * std::sin(twoPi * 329.6276 * t) + 0.15 * std::sin(twoPi * 391.9954 * t));
    }
    return x;
}

// Power at one frequency over [from, to), Hann-windowed.
double powerAt(const std::vector<float>& x, double hz, size_t from, size_t to)
{
    const double n = double(to - from);
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double t = double(i - from);
        const double w = 0.5 - 0.5 * std::cos(twoPi * t / n);
        re += w * x[i] * std::cos(twoPi * hz * t / sampleRate);
        im += w * x[i] * std::sin(twoPi * hz * t / sampleRate);
    }
    return (re * re + im * im) / (n * n);
}

double meanPower(const std::vector<float>& x, const std::vector<double>& hz, size_t from, size_t to)
{
    double sum = 0.0;
    for (double f : hz)
        sum += powerAt(x, f, from, to);
    return sum / double(hz.size());
}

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
    const auto input = chordOverNoise(n);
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
    const double addedOn = meanPower(added, onChord, from, n);
    EXPECT_GT(addedOn, 30.0 * meanPower(added, offChord, from, n));
    EXPECT_GT(addedOn, 0.01 * meanPower(off, onChord, from, n)); // above -20 dB of what was there
}
