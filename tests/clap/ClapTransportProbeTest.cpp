// The host's transport through the CLAP layer, as the processor's play head reports it in each
// sub-block: a probe processor inside the wrapper, driven through the CLAP ABI.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "ClapTestHost.h"
#include "clap/ClapPluginInstance.h"

namespace quenor::clap::test
{
namespace
{
// Records the play head's position at every processBlock. Its "hold" parameter suspends
// processing while on, as a processor that reloads something would.
class TransportProbe final : public juce::AudioProcessor, private juce::AudioProcessorParameter::Listener
{
public:
    // Gives the probe one stereo input and one stereo output, both enabled. The constructor then
    // registers its two parameters, listens to hold, and publishes itself through latest so the
    // fixture can reach the instance the wrapper creates.
    TransportProbe()
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter(hold = new juce::AudioParameterBool(juce::ParameterID { "hold", 1 }, "Hold", false));
        addParameter(level = new juce::AudioParameterFloat(juce::ParameterID { "level", 1 }, "Level",
                                                           juce::NormalisableRange<float>(0.0f, 1.0f), 0.5f));
        // Without this listener, the hold events in the tests would only change a stored value;
        // the listener turns them into suspendProcessing calls.
        hold->addListener(this);
        // The wrapper builds the processor through makeTransportProbe, so the fixture has no other
        // handle on it. SetUp reads this right after init. Only one probe can be tracked at a
        // time.
        latest = this;
    }

    ~TransportProbe() override
    {
        // Detaches before the AudioProcessor base destroys the parameters it owns, which happens
        // after this body runs.
        hold->removeListener(this);
        latest = nullptr;
    }

    static inline TransportProbe* latest = nullptr;

    struct Record
    {
        int frames = 0;
        bool hasPpq = false;
        bool hasBpm = false;
        double ppq = 0.0;
    };

    // The array has a fixed size, so recording never grows storage. Blocks past the 128th are
    // silently not recorded, and count stops at 128.
    std::array<Record, 128> records {};
    size_t count = 0;

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (count >= records.size())
            return;

        Record r;
        r.frames = buffer.getNumSamples();
        // If there is no play head, or it gives no position, the record keeps its defaults: hasPpq
        // and hasBpm false, and ppq 0.
        if (auto* head = getPlayHead())
            if (auto position = head->getPosition())
            {
                r.hasPpq = position->getPpqPosition().hasValue();
                r.hasBpm = position->getBpm().hasValue();
                // A missing ppq reads as 0. Only hasPpq tells that case apart from a real position
                // at beat 0.
                r.ppq = position->getPpqPosition().orFallback(0.0);
            }
        records[count++] = r;
    }

    const juce::String getName() const override { return "Transport probe"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    juce::AudioParameterBool* hold = nullptr;
    juce::AudioParameterFloat* level = nullptr;

private:
    // A bool parameter's normalised value is 0 or 1, so 0.5 splits off and on. While suspended,
    // the tests expect the wrapper to call no processBlock at all.
    void parameterValueChanged(int, float value) override { suspendProcessing(value >= 0.5f); }
    void parameterGestureChanged(int, bool) override {}
};

juce::AudioProcessor* makeTransportProbe() { return new TransportProbe(); }

const clap_plugin_descriptor_t transportProbeDescriptor { CLAP_VERSION_1_2_7, "test.transport-probe", "Transport probe",
                                                          "Test", "", "", "", "1", "", nullptr };

// The tests address the parameters by the JUCE hash of their ID string. Events sent with these ids
// reach hold and level only if the wrapper numbers its parameters the same way.
const clap_id holdId = (clap_id) juce::String("hold").hashCode();
const clap_id levelId = (clap_id) juce::String("level").hashCode();

class ClapTransportProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = ClapPluginInstance::create(host.getHost(), &transportProbeDescriptor, &makeTransportProbe);
        ASSERT_NE(plugin, nullptr);
        // init is what creates the processor, so latest is only valid after it.
        ASSERT_TRUE(plugin->init(plugin));
        probe = TransportProbe::latest;
        // Activates at 48 kHz with blocks of 1 to 512 frames. The ppq expectations below assume
        // this 48000 rate.
        ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->destroy(plugin);
    }

    void process(uint32_t frames, const InputEvents& events, const clap_event_transport_t& transport)
    {
        // In place: input and output share one buffer, and the probe leaves it untouched.
        StereoBlock block(frames, true);
        auto p = block.makeProcess(&events, nullptr, &transport);
        ASSERT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_CONTINUE);
    }

    TestHost host;
    const clap_plugin_t* plugin = nullptr;
    TransportProbe* probe = nullptr;
};
}  // namespace

TEST_F(ClapTransportProbeTest, BeatsWithoutATempoRunAtTheProcessorsDefaultTempo)
{
    // A host that gives beats but no tempo: the processor then assumes 120 BPM, so between the
    // host's descriptions the position must move on at 120 BPM, not stand still.
    auto transport = makePlayingTransport(120.0, 16.0, 8.0);
    // Only the tempo flag is cleared. Beats and seconds stay, so the wrapper has a position but no
    // BPM.
    transport.flags &= ~CLAP_TRANSPORT_HAS_TEMPO;
    InputEvents events;
    // Produces 15 events at frames 32, 64 … 480, which split the block into 16 sub-blocks of 32
    // frames. The value 0.5 is level's default, so the events only split the block.
    for (uint32_t t = 32; t < 512; t += 32)
        events.addParameterValue(t, levelId, 0.5);
    process(512, events, transport);

    ASSERT_EQ(probe->count, 16u);
    for (size_t i = 0; i < probe->count; ++i)
    {
        const auto& r = probe->records[i];
        EXPECT_EQ(r.frames, 32);
        EXPECT_TRUE(r.hasPpq);
        EXPECT_FALSE(r.hasBpm) << "the host gave no tempo, so none is made up";
        // At 120 BPM one frame is 2/48000 beats. Sub-block 15 starts at frame 480, so it should be
        // at 16 + 0.02 = 16.02.
        EXPECT_NEAR(r.ppq, 16.0 + (double) (32 * i) * 2.0 / 48000.0, 1e-9) << i;
    }
}

TEST_F(ClapTransportProbeTest, FramesTheProcessorSkipsDoNotMoveItsPlayHead)
{
    // Processing is suspended for frames 128..255 of a playing block: the sub-block after the
    // resume continues from where the processor left off, not 128 frames later.
    const auto transport = makePlayingTransport(120.0, 4.0, 2.0);
    InputEvents events;
    // The block splits at 128 and 256. Frames 0..127 play, 128..255 are suspended, and 256..511
    // play.
    events.addParameterValue(128, holdId, 1.0);
    events.addParameterValue(256, holdId, 0.0);
    process(512, events, transport);

    // Two records, not three: the suspended stretch produces no processBlock call.
    ASSERT_EQ(probe->count, 2u);
    EXPECT_EQ(probe->records[0].frames, 128);
    EXPECT_EQ(probe->records[1].frames, 256);
    // The expected position is 4 + 128 frames, at 2/48000 beats per frame. That is where the first
    // sub-block ended, not frame 256.
    EXPECT_NEAR(probe->records[1].ppq, 4.0 + 128.0 * 2.0 / 48000.0, 1e-9);
}

}  // namespace quenor::clap::test
