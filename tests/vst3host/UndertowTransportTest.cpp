#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "LoadedPlugin.h"

// The host's transport through the VST3 wrapper into the Undertow character, whose voices start
// on the host's beats. A restart of the voices shows in the output: a host that processes in
// smaller blocks must get the very output of one with large blocks, and a loop restarts once.
namespace
{
constexpr double sampleRate = 48000.0;

// A host's transport: playing from a start beat at a tempo, its position moved on by each block,
// optionally looping back by some beats once a given time is reached.
class HostTransport final : public juce::AudioPlayHead
{
public:
    bool withTempo = true;
    double bpm = 120.0;
    double startBeats = 3.0;
    int64_t loopAtSample = -1;
    double loopBackBeats = 8.0;
    int64_t samples = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (withTempo)
            info.setBpm(bpm);
        double beats = startBeats + (double) samples / sampleRate * bpm / 60.0;
        if (loopAtSample >= 0 && samples >= loopAtSample)
            beats -= loopBackBeats;
        info.setPpqPosition(beats);
        info.setTimeInSamples(samples);
        info.setTimeInSeconds((double) samples / sampleRate);
        info.setIsPlaying(true);
        info.setIsLooping(loopAtSample >= 0);
        return info;
    }
};

struct Output
{
    std::vector<float> left, right;
};

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(100) == name)
            return p;
    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}

// Undertow, fully wet, only its direct voice (Evolution 30 %), on reproducible noise for the given
// seconds in blocks of blockSize under the transport.
Output render(HostTransport transport, int blockSize, double seconds)
{
    Output out;
    auto plugin = vst3host::createInstance(sampleRate, blockSize);
    if (plugin == nullptr)
        return out;

    for (const auto& [name, value] : { std::pair { "Character", 6.0f / 7.0f }, std::pair { "Mix", 1.0f },
                                       std::pair { "Evolution", 0.3f } })
        if (auto* p = parameterNamed(*plugin, name))
            p->setValueNotifyingHost(value);

    plugin->setPlayHead(&transport);
    const auto total = (int64_t) (seconds * sampleRate);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    uint32_t noise = 12345u;

    for (transport.samples = 0; transport.samples < total; transport.samples += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                noise = noise * 1664525u + 1013904223u;
                buffer.setSample(ch, i, (float) ((int32_t) noise) / 2147483648.0f * 0.5f);
            }
        plugin->processBlock(buffer, midi);
        out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
        out.right.insert(out.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + blockSize);
    }

    plugin->setPlayHead(nullptr);
    plugin->releaseResources();
    return out;
}

double largestDifference(const Output& a, const Output& b, size_t from = 0, size_t to = SIZE_MAX)
{
    double d = 0.0;
    for (size_t i = from; i < to && i < a.left.size() && i < b.left.size(); ++i)
        d = std::max({ d, std::fabs((double) a.left[i] - b.left[i]), std::fabs((double) a.right[i] - b.right[i]) });
    return d;
}

double peak(const Output& a, size_t from)
{
    double p = 0.0;
    for (size_t i = from; i < a.left.size(); ++i)
        p = std::max({ p, std::fabs((double) a.left[i]), std::fabs((double) a.right[i]) });
    return p;
}

constexpr double seconds = 9.0;
} // namespace

TEST(UndertowTransportTest, BlockSizeMakesNoDifferenceToAPlayingHost)
{
    for (const bool withTempo : { true, false })
    {
        HostTransport transport;
        transport.withTempo = withTempo;
        const auto large = render(transport, 512, seconds);
        const auto small = render(transport, 64, seconds);

        ASSERT_GT(peak(large, (size_t) (2 * sampleRate)), 0.01) << "the character must sound for the comparison to mean anything";
        EXPECT_LT(largestDifference(large, small), 1e-6) << (withTempo ? "with tempo" : "beats without tempo");
    }
}

TEST(UndertowTransportTest, ALoopJumpRestartsTheVoicesOnce)
{
    HostTransport straightTransport;
    HostTransport loopTransport;
    loopTransport.loopAtSample = 469 * 512; // about 5 s, where blocks of both sizes begin

    const auto straight = render(straightTransport, 512, seconds);
    const auto looped = render(loopTransport, 512, seconds);
    const auto loopedSmall = render(loopTransport, 64, seconds);

    EXPECT_EQ(largestDifference(straight, looped, 0, (size_t) loopTransport.loopAtSample), 0.0);
    EXPECT_GT(largestDifference(straight, looped, (size_t) loopTransport.loopAtSample), 0.01);
    EXPECT_LT(largestDifference(looped, loopedSmall), 1e-6);
}
