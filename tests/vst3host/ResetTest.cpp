// Hosts silence a VST3 plug-in through IAudioProcessor::setProcessing (false) when the transport
// stops or jumps, keeping it active, or through IComponent::setActive (false) and (true). Through
// the built bundle, either way: nothing of the old tail sounds afterwards, whatever the character
// and with Freeze holding it, and what follows is exactly what a fresh activation gives.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

#include "LoadedPlugin.h"
#include "ResetScene.h"

namespace
{
constexpr int blockSize = 256;

// How the host silences the plug-in. (JUCE's own AudioPluginInstance::reset does both in a row,
// so it would hide a plug-in that only clears on activation.)
enum class HostReset
{
    stopProcessing,   // setProcessing (false), then (true): the plug-in stays active
    reactivate        // setProcessing (false), setActive (false), setActive (true), setProcessing (true)
};

const char* nameOf(HostReset how) { return how == HostReset::stopProcessing ? "setProcessing" : "setActive"; }

using quenor::test::Audio;
using quenor::test::firstSound;
using quenor::test::framesFor;

// Noise over [from, from + burstFrames), silence elsewhere; the length in whole blocks.
Audio noiseAt(size_t from, size_t burstFrames, size_t totalFrames, uint32_t seed)
{
    const size_t frames = (totalFrames + blockSize - 1) / blockSize * blockSize;
    Audio a { std::vector<float>(frames), std::vector<float>(frames) };
    juce::Random random(seed);
    for (size_t i = from; i < from + burstFrames && i < frames; ++i)
    {
        a.left[i] = random.nextFloat() - 0.5f;
        a.right[i] = random.nextFloat() - 0.5f;
    }
    return a;
}

class Vst3ResetTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    bool load(double rate)
    {
        if (plugin != nullptr)
            plugin->releaseResources();
        sampleRate = rate;
        plugin = vst3host::createInstance(sampleRate, blockSize);
        return plugin != nullptr;
    }

    // Takes effect in the plug-in with the next block, as a host's automation does.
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

    Audio render(const Audio& input)
    {
        Audio output = input;
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < input.left.size(); start += blockSize)
        {
            std::copy_n(input.left.begin() + static_cast<long>(start), blockSize, buffer.getWritePointer(0));
            std::copy_n(input.right.begin() + static_cast<long>(start), blockSize, buffer.getWritePointer(1));
            plugin->processBlock(buffer, midi);
            std::copy_n(buffer.getReadPointer(0), blockSize, output.left.begin() + static_cast<long>(start));
            std::copy_n(buffer.getReadPointer(1), blockSize, output.right.begin() + static_cast<long>(start));
        }
        return output;
    }

    void reset(HostReset how)
    {
        auto* component = vst3host::componentOf(*plugin);
        ASSERT_NE(component, nullptr);
        Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> audio(component);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->setProcessing(false), Steinberg::kResultTrue);
        if (how == HostReset::reactivate)
        {
            EXPECT_EQ(component->setActive(false), Steinberg::kResultOk);
            EXPECT_EQ(component->setActive(true), Steinberg::kResultOk);
        }
        EXPECT_EQ(audio->setProcessing(true), Steinberg::kResultTrue);
    }

    // What the host does to start afresh: deactivate, then prepare again.
    void reactivateThroughTheHost()
    {
        plugin->releaseResources();
        plugin->prepareToPlay(sampleRate, blockSize);
    }

    double sampleRate = 48000.0;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

// Excite, let the tail ring (held by Freeze where asked), reset, then feed silence: not one sample
// of the old tail may come out, on any character, at any rate, whichever way the host resets.
TEST_F(Vst3ResetTest, ResetSilencesTheTail)
{
    struct Case
    {
        double sampleRate;
        int character;
        bool freeze;
        HostReset how;
    };
    std::vector<Case> cases;
    for (auto how : { HostReset::stopProcessing, HostReset::reactivate })
        for (int character = 0; character < 8; ++character)
            for (bool freeze : { false, true })
                cases.push_back({ 48000.0, character, freeze, how });
    for (double rate : { 8000.0, 384000.0 })
        for (int character : { 0, 5, 6, 7 })
            cases.push_back({ rate, character, true, HostReset::stopProcessing });

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "character " << c.character << ", freeze " << c.freeze << " at "
                                          << c.sampleRate << " Hz, through " << nameOf(c.how));
        ASSERT_TRUE(load(c.sampleRate));
        set("Character", juce::String(c.character));
        set("Mix", "100");
        set("Decay", "10");
        set("Pre-delay", "0");

        // 0.1 s of noise, then 0.1 s of its tail; Freeze comes on in the tail.
        render(noiseAt(0, framesFor(0.1, sampleRate), framesFor(0.1, sampleRate), 1));
        set("Freeze", c.freeze ? "1" : "0");
        const auto tail = render(noiseAt(0, 0, framesFor(0.1, sampleRate), 0));
        ASSERT_TRUE(quenor::test::soundsInLastBlock(tail, blockSize));

        reset(c.how);
        EXPECT_TRUE(quenor::test::isSilent(render(noiseAt(0, 0, framesFor(0.5, sampleRate), 0))));
    }
}

// A reset in the middle of parameter ramps (the automation of a jump arrives with the block before
// it) leaves the plug-in where a fresh activation with those parameters starts: the next audio
// matches, to the bit, what the same instance gives after the host deactivates and prepares it
// again. (The comparison stays within one instance: each instance seeds Fathom's random tides
// differently.)
TEST_F(Vst3ResetTest, AudioAfterResetMatchesAFreshActivation)
{
    for (auto how : { HostReset::stopProcessing, HostReset::reactivate })
        for (int character = 0; character < 8; ++character)
            for (bool freeze : { false, true })
            {
                SCOPED_TRACE(::testing::Message() << "character " << character << ", freeze " << freeze << ", through "
                                                  << nameOf(how));
                ASSERT_TRUE(load(48000.0));
                set("Character", juce::String((character + 3) % 8));
                set("Mix", "50");
                set("Harmony", "30");
                render(noiseAt(0, framesFor(0.3, sampleRate), framesFor(0.3, sampleRate), 2));

                // The character and every continuous parameter move: all ramps run.
                set("Character", juce::String(character));
                set("Mix", "100");
                set("Decay", "8");
                set("Size", "60");
                set("Pre-delay", "30");
                set("Evolution", "80");
                set("Width", "160");
                set("Harmony", "60");
                set("Freeze", freeze ? "1" : "0");
                render(noiseAt(0, blockSize, blockSize, 3));
                reset(how);

                // Silence and a burst; then Freeze lets go where it was on, and a second burst rings out.
                const auto play = [&]
                {
                    return quenor::test::playAfterRampReset(sampleRate, blockSize, freeze, noiseAt,
                                                            [&](const Audio& input, std::optional<bool> freezeOn)
                                                            {
                                                                if (freezeOn)
                                                                    set("Freeze", *freezeOn ? "1" : "0");
                                                                return render(input);
                                                            });
                };

                const auto afterReset = play();
                EXPECT_GE(firstSound(afterReset), quenor::test::burstAfterResetAt(sampleRate));
                ASSERT_LT(firstSound(afterReset), afterReset.left.size());

                reactivateThroughTheHost();
                EXPECT_TRUE(quenor::test::sameAudio(afterReset, play()));
            }
}

// A host may stop processing before it has ever activated the plug-in: nothing happens, and the
// first activation starts from silence.
TEST_F(Vst3ResetTest, StopProcessingBeforeActivationIsHarmless)
{
    juce::VST3PluginFormat format;
    const auto found = vst3host::scanBundle();
    ASSERT_FALSE(found.isEmpty());
    juce::String error;
    plugin = format.createInstanceFromDescription(*found[0], 48000.0, blockSize, error);
    ASSERT_NE(plugin, nullptr) << error;
    plugin->enableAllBuses();

    reset(HostReset::stopProcessing);
    plugin->prepareToPlay(48000.0, blockSize);
    set("Mix", "100");
    const auto first = render(noiseAt(0, 0, 4 * blockSize, 0));
    EXPECT_EQ(firstSound(first), first.left.size());
    const auto excited = render(noiseAt(0, blockSize, 32 * blockSize, 5)); // past the pre-delay and the lines
    EXPECT_LT(firstSound(excited, blockSize), excited.left.size());
}
