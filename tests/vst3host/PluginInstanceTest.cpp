#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

#include "LoadedPlugin.h"

// One instance of the built plug-in at a time, driven the way a DAW drives it.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct StereoSignal
{
    std::vector<float> left, right;
};

class PluginInstanceTest : public ::testing::Test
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

    juce::AudioProcessorParameter* parameterNamed(const juce::String& name)
    {
        for (auto* p : plugin->getParameters())
            if (p->getName(100) == name)
                return p;
        ADD_FAILURE() << "no parameter named " << name;
        return nullptr;
    }

    // Runs the signal through the plug-in block by block and returns what came out.
    StereoSignal process(StereoSignal signal)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        const size_t length = signal.left.size();
        for (size_t start = 0; start < length; start += blockSize)
        {
            const int n = static_cast<int>(std::min<size_t>(blockSize, length - start));
            buffer.setSize(2, n, false, false, true);
            buffer.copyFrom(0, 0, signal.left.data() + start, n);
            buffer.copyFrom(1, 0, signal.right.data() + start, n);
            plugin->processBlock(buffer, midi);
            std::copy_n(buffer.getReadPointer(0), n, signal.left.begin() + static_cast<long>(start));
            std::copy_n(buffer.getReadPointer(1), n, signal.right.begin() + static_cast<long>(start));
        }
        return signal;
    }

    void processSilence(double seconds)
    {
        const auto n = static_cast<size_t>(seconds * sampleRate);
        process({ std::vector<float>(n), std::vector<float>(n) });
    }

    Steinberg::uint32 tailSamples()
    {
        auto* component = vst3host::componentOf(*plugin);
        if (component == nullptr)
        {
            ADD_FAILURE() << "no IComponent";
            return 0;
        }
        Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> audioProcessor(component);
        if (! audioProcessor)
        {
            ADD_FAILURE() << "no IAudioProcessor";
            return 0;
        }
        return audioProcessor->getTailSamples();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

double energy(const StereoSignal& s, double fromSeconds, double toSeconds)
{
    double sum = 0.0;
    const auto from = static_cast<size_t>(fromSeconds * sampleRate);
    const auto to = std::min(s.left.size(), static_cast<size_t>(toSeconds * sampleRate));
    for (size_t i = from; i < to; ++i)
        sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
    return sum;
}

struct HostParameter
{
    const char* name;
    Steinberg::Vst::ParamID vst3Id;
};

// The IDs hosts store in projects and automation: JUCE's string hash of each parameter ID with bit 31
// cleared, and the wrapper's own bypass ("byps").
const HostParameter hostParameters[] {
    { "Character", 0x0D70B46F },   { "Mix", 0x0001A65C },       { "Decay", 0x05B097BA },
    { "Size", 0x0035E001 },        { "Pre-delay", 0x315144A0 }, { "Low Cut", 0x3E9EB64E },
    { "High Damping", 0x42ED3D00 }, { "Evolution", 0x0F909F7B }, { "Width", 0x06BE2DC6 },
    { "Focus", 0x05D154D8 },       { "Freeze", 0x34843A97 },    { "Harmony", 0x2987D906 },
    { "Mono Safe", 0x6CAC4510 },   { "Bypass", 0x62797073 },
};

TEST_F(PluginInstanceTest, HostSeesFourteenParametersWithTheirIds)
{
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ(parameters.size(), 14);

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& expected = hostParameters[i];
        SCOPED_TRACE(expected.name);
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameters[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getName(100), expected.name);
        EXPECT_EQ(p->getParameterID(), juce::String(expected.vst3Id));
    }

    ASSERT_NE(plugin->getBypassParameter(), nullptr);
    EXPECT_EQ(plugin->getBypassParameter()->getName(100), "Bypass");
}

TEST_F(PluginInstanceTest, ParametersShowTheirDefaultsAsText)
{
    const std::pair<const char*, const char*> defaults[] { { "Character", "Default" }, { "Decay", "5.00" },
                                                           { "Low Cut", "80" },        { "Mix", "35.0" },
                                                           { "High Damping", "9000" } };
    for (const auto& [name, text] : defaults)
    {
        if (auto* p = parameterNamed(name))
        {
            EXPECT_EQ(p->getCurrentValueAsText(), text) << name;
        }
    }
}

TEST_F(PluginInstanceTest, StereoInAndOutAndNoMonoLayout)
{
    EXPECT_EQ(plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ(plugin->getMainBusNumOutputChannels(), 2);
    EXPECT_EQ(plugin->getLatencySamples(), 0);
    EXPECT_FALSE(plugin->acceptsMidi());

    plugin->releaseResources();
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    EXPECT_FALSE(plugin->checkBusesLayoutSupported(mono));
    EXPECT_FALSE(plugin->setBusesLayout(mono));
    EXPECT_EQ(plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ(plugin->getMainBusNumOutputChannels(), 2);
    plugin->prepareToPlay(sampleRate, blockSize);
}

TEST_F(PluginInstanceTest, SilenceStaysSilent)
{
    const auto n = static_cast<size_t>(2.0 * sampleRate);
    const auto out = process({ std::vector<float>(n), std::vector<float>(n) });
    float peak = 0.0f;
    for (size_t i = 0; i < n; ++i)
        peak = std::max({ peak, std::abs(out.left[i]), std::abs(out.right[i]) });
    EXPECT_LT(peak, 1e-6f);
}

// The reverb's whole point: a click comes back as a tail that is there well after the click and dies
// away. With the default 5 s decay the tail three seconds on is far quieter than in its first half
// second, but not gone.
TEST_F(PluginInstanceTest, ImpulseGivesADecayingTail)
{
    const auto n = static_cast<size_t>(3.5 * sampleRate);
    StereoSignal impulse { std::vector<float>(n), std::vector<float>(n) };
    impulse.left[0] = impulse.right[0] = 1.0f;

    const auto out = process(impulse);
    for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "sample " << i;

    const double early = energy(out, 0.05, 0.55);
    const double late = energy(out, 3.0, 3.5);
    EXPECT_GT(early, 1e-4);
    EXPECT_GT(late, 0.0);
    EXPECT_LT(late, early * 0.5);
}

struct FixedTempo : juce::AudioPlayHead
{
    explicit FixedTempo(double bpmToReport) : bpm(bpmToReport) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setPpqPosition(0.0);
        return info;
    }
    double bpm;
};

TEST_F(PluginInstanceTest, ReportsTheTailInSamples)
{
    // The default decay is stored as 5 s plus its range's rounding, far below half a sample.
    EXPECT_EQ(tailSamples(), 264000u);
    EXPECT_NEAR(plugin->getTailLengthSeconds(), 5.5, 1.0 / sampleRate);

    auto* character = parameterNamed("Character");
    ASSERT_NE(character, nullptr);

    character->setValueNotifyingHost(1.0f); // Spume: 4 s more
    processSilence(0.02);
    EXPECT_EQ(tailSamples(), 456000u);

    FixedTempo tempo(60.0);
    plugin->setPlayHead(&tempo);
    character->setValueNotifyingHost(6.0f / 7.0f); // Undertow at 60 BPM: 800 / 60 s more
    processSilence(0.02);
    EXPECT_EQ(tailSamples(), 904000u);
    plugin->setPlayHead(nullptr);
}

// Moves every parameter but the bypass somewhere else and processes a block so both halves of the
// wrapper have seen the change.
void changeEveryParameter(juce::AudioPluginInstance& instance)
{
    float t = 0.2f;
    for (auto* p : instance.getParameters())
    {
        p->setValueNotifyingHost(p == instance.getBypassParameter() ? 1.0f : std::fmod(p->getDefaultValue() + t, 1.0f));
        t += 0.05f;
    }
}

// Compared as the host shows the values: the host keeps the normalised value it sent, which the
// plug-in may have snapped (a choice, a toggle, whole hertz), while a restored instance reports the
// snapped one. The continuous smooth-log parameters are compared as numbers too.
TEST_F(PluginInstanceTest, StateRoundTripsThroughTheWrapper)
{
    changeEveryParameter(*plugin);
    processSilence(0.02);

    juce::MemoryBlock state;
    plugin->getStateInformation(state);

    auto restored = vst3host::createInstance(sampleRate, blockSize);
    ASSERT_NE(restored, nullptr);
    const auto& before = plugin->getParameters();
    const auto& after = restored->getParameters();
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i)
        ASSERT_NE(after[i]->getCurrentValueAsText(), before[i]->getCurrentValueAsText()) << before[i]->getName(100);

    restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    for (int i = 0; i < after.size(); ++i)
    {
        const auto name = before[i]->getName(100);
        EXPECT_EQ(after[i]->getCurrentValueAsText(), before[i]->getCurrentValueAsText()) << name;
        if (name == "Decay" || name == "Low Cut")
        {
            EXPECT_NEAR(after[i]->getValue(), before[i]->getValue(), 1e-6f) << name;
        }
    }
    restored->releaseResources();
}

// The component's own state, as a host stores it in a project.
juce::MemoryBlock componentStateOf(const juce::MemoryBlock& hostState)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    juce::MemoryBlock component;
    if (head != nullptr)
        if (auto* child = head->getChildByName("IComponent"))
            component.fromBase64Encoding(child->getAllSubText());
    return component;
}

TEST_F(PluginInstanceTest, ComponentStateIsTheBinaryXmlWithTheWrapperTrailer)
{
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    const auto component = componentStateOf(state);
    ASSERT_GT(component.getSize(), 8u);

    EXPECT_EQ(std::memcmp(component.getData(), "VC2!", 4), 0);
    // The wrapper's trailer follows the zero that ends the XML text.
    const std::string bytes(static_cast<const char*>(component.getData()), component.getSize());
    const auto xmlEnd = bytes.find('\0', 8);
    ASSERT_NE(xmlEnd, std::string::npos);
    EXPECT_NE(bytes.find("<QuenorNimbraState>"), std::string::npos);
    EXPECT_LT(bytes.find("<QuenorNimbraState>"), xmlEnd);
    EXPECT_GT(bytes.find("JUCEPrivateData"), xmlEnd);
    EXPECT_NE(bytes.find("JUCEPrivateData"), std::string::npos);
}

// A project whose saved decay reads "nan" (JUCE parses it as a number) must not give the host a tail
// it cannot turn into samples.
TEST_F(PluginInstanceTest, NonFiniteSavedValueLeavesAFiniteTail)
{
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    auto head = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(head, nullptr);
    auto* componentXml = head->getChildByName("IComponent");
    ASSERT_NE(componentXml, nullptr);

    const auto component = componentStateOf(state);
    const auto inner = juce::AudioProcessor::getXmlFromBinary(component.getData(), static_cast<int>(component.getSize()));
    ASSERT_NE(inner, nullptr);
    for (auto* param : inner->getChildIterator())
        if (param->getStringAttribute("id") == "decay")
            param->setAttribute("value", "nan");

    // Keep the wrapper's trailer, which follows the XML block.
    const auto innerLength = juce::ByteOrder::littleEndianInt(static_cast<const char*>(component.getData()) + 4);
    juce::MemoryBlock poisoned;
    juce::AudioProcessor::copyXmlToBinary(*inner, poisoned);
    poisoned.append(static_cast<const char*>(component.getData()) + 8 + innerLength + 1,
                    component.getSize() - (8 + innerLength + 1));

    componentXml->deleteAllTextElements();
    componentXml->addTextElement(poisoned.toBase64Encoding());
    juce::MemoryBlock poisonedState;
    juce::AudioProcessor::copyXmlToBinary(*head, poisonedState);

    plugin->setStateInformation(poisonedState.getData(), static_cast<int>(poisonedState.getSize()));
    processSilence(0.02);
    EXPECT_EQ(tailSamples(), 264000u);
    EXPECT_EQ(parameterNamed("Decay")->getCurrentValueAsText(), "5.00");
}
} // namespace
