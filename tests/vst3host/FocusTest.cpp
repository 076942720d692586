// Focus through the built VST3 bundle: it lowers the reverb where the dry is loud.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LoadedPlugin.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr size_t voiceEnd = 72000; // 1.5 s of voice, then 2.5 s of silence
constexpr size_t length = 192000;

// A steady voice with a strong 2200 Hz partial, the same in both channels.
float voice(size_t n)
{
    if (n >= voiceEnd)
        return 0.0f;
    const double t = static_cast<double>(n) / sampleRate;
    return static_cast<float>(0.35 * std::sin(6.283185307179586 * 2200.0 * t) + 0.2 * std::sin(6.283185307179586 * 630.0 * t));
}

// Power of x in an octave around centre (RBJ band-pass, 0 dB at the centre), in [from, to).
double octavePower(const std::vector<float>& x, double centre, size_t from, size_t to)
{
    const double w0 = 6.283185307179586 * centre / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * 1.41421356);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, sum = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double y = b0 * x[i] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y;
        if (i >= from && i < to)
            sum += y * y;
    }
    return sum / static_cast<double>(to - from);
}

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
            const float x = voice(start + static_cast<size_t>(i));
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
    const double whileLoudDb = 10.0 * std::log10(octavePower(on, 2200.0, 24000, voiceEnd) / octavePower(off, 2200.0, 24000, voiceEnd));
    EXPECT_LT(whileLoudDb, -2.0);
    EXPECT_GT(whileLoudDb, -9.0);

    // Once the voice has stopped and Focus has let go (its band gate and release take about a
    // second), the tail is back at its full level.
    const double tailDb = 10.0 * std::log10(octavePower(on, 2200.0, 144000, 192000) / octavePower(off, 2200.0, 144000, 192000));
    EXPECT_GT(tailDb, -0.05);
    EXPECT_LT(tailDb, 0.01);
}
