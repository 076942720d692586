// The wrapper around a probe processor that records what the wrapper asks of it: the calls a
// processor sees cannot be watched through the built module, so these tests put the wrapper
// together with the probe in-process and drive it through the same CLAP ABI a host uses.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstring>

#include "ClapTestHost.h"
#include "clap/ClapPluginInstance.h"

namespace quenor::clap::test
{
namespace
{

// One processBlock call as the probe saw it. When hasPosition is true, a value of -1 in ppq, bpm
// or timeInSamples marks a value the play head left empty.
struct BlockRecord
{
    int numSamples = 0;
    float gain = 0.0f;
    bool hasPosition = false;
    double ppq = 0.0;
    double bpm = 0.0;
    int64_t timeInSamples = 0;
    bool playing = false;
};

class ProbeEditor final : public juce::AudioProcessorEditor
{
public:
    explicit ProbeEditor(juce::AudioProcessor& p) : AudioProcessorEditor(p)
    {
        // Resizable by the host, but with no corner resizer of its own. The limits 100×50 to
        // 800×400 are what adjust_size in EditorSizeFollowsItsConstrainerAndTheHost clamps to; for
        // example, 1000×10 becomes 800×50.
        setResizable(true, false);
        setResizeLimits(100, 50, 800, 400);
        setSize(200, 100);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkslateblue); }
};

class ProbeProcessor final : public juce::AudioProcessor
{
public:
    ProbeProcessor()
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        // Gain runs from 0 to 10 with a default of 5, so a normalised 0.8 is 8.0 in the host's
        // units. Mode is a two-entry choice, so its host value is the index.
        addParameter(gain = new juce::AudioParameterFloat(juce::ParameterID { "gain", 1 }, "Gain",
                                                          juce::NormalisableRange<float>(0.0f, 10.0f), 5.0f));
        addParameter(mode = new juce::AudioParameterChoice(juce::ParameterID { "mode", 1 }, "Mode",
                                                           juce::StringArray { "Soft", "Hard" }, 0));
        latest = this;
    }

    ~ProbeProcessor() override { latest = nullptr; }

    static inline ProbeProcessor* latest = nullptr;

    const juce::String getName() const override { return "Probe"; }

    // Stores the values it was given and counts calls, so the tests can check each activation
    // reaches prepareToPlay exactly once.
    void prepareToPlay(double rate, int block) override
    {
        preparedRate = rate;
        preparedBlock = block;
        ++prepareCalls;
    }

    void releaseResources() override { ++releaseCalls; }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // The index is read first, and recordCount is advanced only after the record is written.
        // takeRecords, on the test thread, then sees only complete records. Once all 64 slots are
        // full, further blocks are dropped.
        const auto index = recordCount.load();

        if (index >= records.size())
            return;

        BlockRecord record;
        record.numSamples = buffer.getNumSamples();
        // Gives the value in gain's own 0..10 units as it stood when this sub-block began. This
        // shows which events the wrapper applied before the call.
        record.gain = gain->get();

        if (auto* head = getPlayHead())
        {
            if (auto position = head->getPosition())
            {
                record.hasPosition = true;
                record.ppq = position->getPpqPosition().orFallback(-1.0);
                record.bpm = position->getBpm().orFallback(-1.0);
                record.timeInSamples = position->getTimeInSamples().orFallback(-1);
                record.playing = position->getIsPlaying();
            }
        }

        records[index] = record;
        recordCount = index + 1;
    }

    // At 48 kHz, 0.25 s is 12000 samples, the value the TailInSamples test expects.
    double getTailLengthSeconds() const override { return 0.25; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new ProbeEditor(*this); }
    // Returning true lets gui->create build a ProbeEditor through createEditor.
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    // An opaque state of the probe's own: "PROBE" and the gain as a float.
    void getStateInformation(juce::MemoryBlock& block) override
    {
        const auto value = gain->get();
        // The state is 5 marker bytes followed by the 4-byte float, 9 bytes in all.
        block.append("PROBE", 5);
        block.append(&value, sizeof(value));
    }

    void setStateInformation(const void* data, int size) override
    {
        float value = 0.0f;

        // Any other size or marker is ignored and leaves gain unchanged. The state test expects
        // the load of "JUNK" to report false and gain to stay at 2.5.
        if (size != 9 || std::memcmp(data, "PROBE", 5) != 0)
            return;

        // Uses memcpy rather than a pointer cast, because data + 5 need not be aligned for a
        // float.
        std::memcpy(&value, static_cast<const char*>(data) + 5, sizeof(value));
        *gain = value;
    }

    // Keeps only the name. The track-info test compares it with the name the test host reports.
    void updateTrackProperties(const TrackProperties& properties) override { trackName = properties.name; }

    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterChoice* mode = nullptr;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    int prepareCalls = 0;
    int releaseCalls = 0;
    juce::String trackName;
    std::array<BlockRecord, 64> records {};
    // Atomic because processBlock writes it on whatever thread the wrapper processes on, while
    // takeRecords reads and resets it from the test.
    std::atomic<size_t> recordCount { 0 };
};

juce::AudioProcessor* makeProbe() { return new ProbeProcessor(); }

const clap_plugin_descriptor_t probeDescriptor { CLAP_VERSION_1_2_7, "test.probe", "Probe", "Test", "", "", "", "1",
                                                 "", nullptr };

const clap_id gainId = (clap_id) juce::String("gain").hashCode();

}  // namespace

class ClapWrapperProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SetUp does not activate. Each test activates with its own rate and block sizes, or not
        // at all.
        plugin = ClapPluginInstance::create(host.getHost(), &probeDescriptor, &makeProbe);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->init(plugin));
        probe = ProbeProcessor::latest;
        ASSERT_NE(probe, nullptr);
        // Used by the gesture test to flush without processing.
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->destroy(plugin);
    }

    std::vector<BlockRecord> takeRecords()
    {
        std::vector<BlockRecord> taken(probe->records.begin(), probe->records.begin() + (ptrdiff_t) probe->recordCount.load());
        // Resetting lets the next process call record from slot 0, so each batch holds one block's
        // sub-blocks.
        probe->recordCount = 0;
        return taken;
    }

    void process(uint32_t frames, const InputEvents* events, const clap_event_transport_t* transport = nullptr,
                 OutputEvents* out = nullptr)
    {
        StereoBlock block(frames, true);
        auto p = block.makeProcess(events, out, transport);
        ASSERT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_CONTINUE);
    }

    TestHost host;
    const clap_plugin_t* plugin = nullptr;
    ProbeProcessor* probe = nullptr;
    const clap_plugin_params_t* params = nullptr;
};

TEST_F(ClapWrapperProbeTest, ActivationPreparesAndDeactivationNeverReleases)
{
    // Activation should reach prepareToPlay with the maximum frame count, 256, as the block size.
    ASSERT_TRUE(plugin->activate(plugin, 44100.0, 1, 256));
    EXPECT_EQ(probe->prepareCalls, 1);
    EXPECT_EQ(probe->preparedRate, 44100.0);
    EXPECT_EQ(probe->preparedBlock, 256);
    EXPECT_EQ(probe->getSampleRate(), 44100.0);
    EXPECT_EQ(probe->getBlockSize(), 256);

    plugin->deactivate(plugin);
    // A second activation must prepare again with the new rate, even though no releaseResources
    // came between.
    ASSERT_TRUE(plugin->activate(plugin, 96000.0, 1, 1024));
    EXPECT_EQ(probe->prepareCalls, 2);
    EXPECT_EQ(probe->preparedRate, 96000.0);
    plugin->deactivate(plugin);
}

TEST_F(ClapWrapperProbeTest, ReleaseResourcesIsNeverCalled)
{
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 128));
        plugin->deactivate(plugin);
    }

    // Three activate and deactivate cycles, and releaseResources is never called.
    EXPECT_EQ(probe->releaseCalls, 0);
}

TEST_F(ClapWrapperProbeTest, ProcessesOneSubBlockPerStretchBetweenParameterEvents)
{
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));

    struct Case
    {
        const char* name;
        std::vector<std::pair<uint32_t, double>> events;  // frame, gain
        std::vector<int> sizes;
        std::vector<float> gains;
    };

    // Gain carries over from case to case, so each case's first expected gain is the last value of
    // the case before it. In "two inside", frames 0..99 play at 5, 100..299 at 2.5 and 300..511 at
    // 7.5. Two events at frame 200 make no empty sub-block, and the later value wins. An event at
    // 900 leaves one 512-frame call and applies afterwards.
    const Case cases[] = {
        // Gains whose tenth is a binary fraction, so they survive normalising exactly.
        { "none", {}, { 512 }, { 5.0f } },
        { "two inside", { { 100, 2.5 }, { 300, 7.5 } }, { 100, 200, 212 }, { 5.0f, 2.5f, 7.5f } },
        { "at frame zero", { { 0, 1.25 } }, { 512 }, { 1.25f } },
        { "two at one frame", { { 200, 3.75 }, { 200, 6.25 } }, { 200, 312 }, { 1.25f, 6.25f } },
        { "at the last frame", { { 511, 8.75 } }, { 511, 1 }, { 6.25f, 8.75f } },
        { "past the end", { { 900, 2.5 } }, { 512 }, { 8.75f } },
    };

    for (const auto& c : cases)
    {
        InputEvents events;

        for (const auto& [frame, value] : c.events)
            events.addParameterValue(frame, gainId, value);

        process(512, &events);
        const auto records = takeRecords();
        std::vector<int> sizes;
        std::vector<float> gains;

        for (const auto& r : records)
        {
            sizes.push_back(r.numSamples);
            gains.push_back(r.gain);
        }

        EXPECT_EQ(sizes, c.sizes) << c.name;
        EXPECT_EQ(gains, c.gains) << c.name;
    }

    EXPECT_EQ(probe->gain->get(), 2.5f) << "an event past the end still applies, at the end";
}

TEST_F(ClapWrapperProbeTest, BlocksBeyondTheActivatedMaximumArriveInPieces)
{
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 128));
    InputEvents events;
    events.addParameterValue(300, gainId, 1.0);
    process(600, &events);

    std::vector<int> sizes;

    for (const auto& r : takeRecords())
        sizes.push_back(r.numSamples);

    // The event at 300 splits first. Each 300-frame side is then cut to the maximum of 128, giving
    // 128 + 128 + 44.
    EXPECT_EQ(sizes, (std::vector<int> { 128, 128, 44, 128, 128, 44 }));
}

TEST_F(ClapWrapperProbeTest, PlayHeadMovesOnWithEachSubBlock)
{
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    auto transport = makePlayingTransport(120.0, 8.0, 4.0);
    InputEvents events;
    events.addParameterValue(100, gainId, 1.0);
    events.addParameterValue(300, gainId, 2.0);
    // The events at 100 and 300 give sub-blocks starting at frames 0, 100 and 300. Each
    // sub-block's position is the block's transport moved on by that many frames.
    process(512, &events, &transport);

    const auto records = takeRecords();
    ASSERT_EQ(records.size(), 3u);
    const double beatsPerFrame = 2.0 / 48000.0;  // 120 BPM

    for (size_t i = 0; i < 3; ++i)
    {
        const auto frame = i == 0 ? 0 : (i == 1 ? 100 : 300);
        EXPECT_TRUE(records[i].hasPosition && records[i].playing);
        EXPECT_NEAR(records[i].ppq, 8.0 + frame * beatsPerFrame, 1e-9) << i;
        // 4 s at 48 kHz is 192000 samples, plus the sub-block's start frame.
        EXPECT_EQ(records[i].timeInSamples, 4 * 48000 + frame) << i;
        EXPECT_EQ(records[i].bpm, 120.0);
    }

    // A transport event inside the block starts the position afresh from its own values.
    InputEvents jump;
    auto moved = makePlayingTransport(90.0, 32.0, 10.0);
    moved.header.time = 256;
    jump.addTransport(moved);
    jump.addParameterValue(384, gainId, 3.0);
    // The sub-blocks start at 0, 256 and 384. From 256 the position is the event's own 32 beats at
    // 90 BPM; 128 frames later at 1.5 beats per second it is 32.004 beats, and time is 480000 +
    // 128 samples.
    process(512, &jump, &transport);

    const auto afterJump = takeRecords();
    ASSERT_EQ(afterJump.size(), 3u);
    EXPECT_NEAR(afterJump[1].ppq, 32.0, 1e-9);
    EXPECT_EQ(afterJump[1].bpm, 90.0);
    EXPECT_NEAR(afterJump[2].ppq, 32.0 + 128 * 1.5 / 48000.0, 1e-9);
    EXPECT_EQ(afterJump[2].timeInSamples, 10 * 48000 + 128);
}

TEST_F(ClapWrapperProbeTest, StoppedOrMissingTransport)
{
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    auto stopped = makePlayingTransport(100.0, 4.0, 2.0);
    stopped.flags &= ~CLAP_TRANSPORT_IS_PLAYING;
    InputEvents events;
    events.addParameterValue(200, gainId, 1.0);
    process(512, &events, &stopped);

    auto records = takeRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[1].playing);
    // The second sub-block starts 200 frames in, but a stopped transport keeps ppq at 4.0.
    EXPECT_EQ(records[1].ppq, 4.0) << "a stopped transport stays where it is";

    // With no events and no transport there is one sub-block, and the play head gives no position.
    process(512, nullptr, nullptr);
    records = takeRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].hasPosition);
}

TEST_F(ClapWrapperProbeTest, InputReachesTheProcessorWhenBuffersAreSeparate)
{
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
    StereoBlock block(256, false);
    block.fillInput(5);
    auto p = block.makeProcess(nullptr, nullptr);
    ASSERT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_CONTINUE);
    // The probe writes nothing, so output equal to input shows the wrapper put the separate input
    // samples into the buffer the processor works on.
    EXPECT_EQ(block.outLeft, block.inLeft) << "the probe passes its buffer through untouched";
    EXPECT_EQ(block.outRight, block.inRight);
}

TEST_F(ClapWrapperProbeTest, EditsFromTheEditorReachTheHostAsGestures)
{
    auto& gain = *probe->gain;
    gain.beginChangeGesture();
    // 0.8 normalised is 8.0 on gain's 0..10 range. Outside processing, the edit waits for a flush.
    gain.setValueNotifyingHost(0.8f);
    gain.endChangeGesture();
    EXPECT_GE(host.flushRequests, 1) << "the host is asked for a flush";

    OutputEvents out;
    params->flush(plugin, nullptr, out.get());
    ASSERT_EQ(out.events.size(), 3u);
    EXPECT_EQ(out.events[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(out.events[1].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(out.events[2].type, CLAP_EVENT_PARAM_GESTURE_END);

    for (const auto& e : out.events)
        EXPECT_EQ(e.parameterId, gainId);

    EXPECT_NEAR(out.events[1].value, 8.0, 1e-5) << "in the host's units";

    // While processing, the edits leave with the block; a full host list keeps the rest queued.
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
    probe->mode->beginChangeGesture();
    *probe->mode = 1;
    probe->mode->endChangeGesture();

    OutputEvents narrow;
    narrow.capacity = 2;
    // With room for only two events, begin and value are sent. The gesture end stays queued and
    // leaves with the next block, as the next process call checks.
    process(256, nullptr, nullptr, &narrow);
    ASSERT_EQ(narrow.events.size(), 2u);
    EXPECT_EQ(narrow.events[1].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(narrow.events[1].value, 1.0);

    OutputEvents rest;
    process(256, nullptr, nullptr, &rest);
    ASSERT_EQ(rest.events.size(), 1u);
    EXPECT_EQ(rest.events[0].type, CLAP_EVENT_PARAM_GESTURE_END);
}

TEST_F(ClapWrapperProbeTest, OpaqueStateIsJudgedByWhetherItTook)
{
    const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    MemoryOutputStream saved;
    ASSERT_TRUE(state->save(plugin, &saved.stream));
    juce::MemoryBlock direct;
    probe->getStateInformation(direct);
    ASSERT_EQ(saved.bytes, std::vector<uint8_t>(static_cast<const uint8_t*>(direct.getData()),
                                                static_cast<const uint8_t*>(direct.getData()) + direct.getSize()))
        << "the processor's bytes, unchanged";

    MemoryInputStream same(saved.bytes);
    EXPECT_TRUE(state->load(plugin, &same.stream)) << "the current state, loaded again";

    auto other = saved.bytes;
    const float value = 2.5f;
    // Overwrites the float after the 5-byte marker, giving a well-formed state with gain 2.5.
    std::memcpy(other.data() + 5, &value, sizeof(value));
    MemoryInputStream changed(other);
    EXPECT_TRUE(state->load(plugin, &changed.stream));
    EXPECT_EQ(probe->gain->get(), 2.5f);
    EXPECT_TRUE(host.flushRequests == 0) << "a state load is not an edit to echo";

    MemoryInputStream garbage(std::vector<uint8_t> { 'J', 'U', 'N', 'K' });
    EXPECT_FALSE(state->load(plugin, &garbage.stream));
    EXPECT_EQ(probe->gain->get(), 2.5f);
}

TEST_F(ClapWrapperProbeTest, ProgramChangeAsksTheHostToRescanOnItsMainThread)
{
    // No rescan is made here. The change is only marked, and the host is asked for a main-thread
    // callback.
    probe->updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withProgramChanged(true));
    EXPECT_GE(host.callbackRequests, 1);
    // The loop calls the plug-in's on_main_thread. That is where the rescan with the values flag
    // is expected.
    host.runMainLoop(plugin, std::chrono::milliseconds(20));
    ASSERT_FALSE(host.rescans.empty());
    EXPECT_NE(host.rescans.back() & CLAP_PARAM_RESCAN_VALUES, 0u);
}

TEST_F(ClapWrapperProbeTest, RenderModeAndTrackInfoReachTheProcessor)
{
    const auto* render = static_cast<const clap_plugin_render_t*>(plugin->get_extension(plugin, CLAP_EXT_RENDER));
    ASSERT_TRUE(render->set(plugin, CLAP_RENDER_OFFLINE));
    EXPECT_TRUE(probe->isNonRealtime());
    ASSERT_TRUE(render->set(plugin, CLAP_RENDER_REALTIME));
    EXPECT_FALSE(probe->isNonRealtime());

    const auto* trackInfo = static_cast<const clap_plugin_track_info_t*>(plugin->get_extension(plugin, CLAP_EXT_TRACK_INFO));
    trackInfo->changed(plugin);
    EXPECT_EQ(probe->trackName, "Reverb bus");
}

TEST_F(ClapWrapperProbeTest, TailInSamples)
{
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
    const auto* tail = static_cast<const clap_plugin_tail_t*>(plugin->get_extension(plugin, CLAP_EXT_TAIL));
    // 0.25 s of tail at the activated 48 kHz.
    EXPECT_EQ(tail->get(plugin), 12000u);
}

TEST_F(ClapWrapperProbeTest, EditorSizeFollowsItsConstrainerAndTheHost)
{
    const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    auto* editor = probe->getActiveEditor();
    ASSERT_NE(editor, nullptr);

    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));
    EXPECT_EQ(width, 200u);
    EXPECT_EQ(height, 100u);
    EXPECT_TRUE(gui->can_resize(plugin));

    struct Case { uint32_t width, height, expectedWidth, expectedHeight; };

    // Each side is clamped on its own to the editor's 100..800 by 50..400 limits. 300×200 lies
    // inside and passes unchanged.
    for (const auto& c : { Case { 1000, 10, 800, 50 }, Case { 10, 1000, 100, 400 }, Case { 300, 200, 300, 200 } })
    {
        auto w = c.width, h = c.height;
        ASSERT_TRUE(gui->adjust_size(plugin, &w, &h));
        EXPECT_EQ(w, c.expectedWidth);
        EXPECT_EQ(h, c.expectedHeight);
    }

    // The set_size call does not go back to the host as a resize request; the later request count
    // starting at one checks that.
    ASSERT_TRUE(gui->set_size(plugin, 300, 200));
    EXPECT_EQ(editor->getWidth(), 300);
    EXPECT_EQ(editor->getHeight(), 200);

    // The editor resizing itself asks the host; accepted, the new size stands.
    editor->setSize(400, 300);
    ASSERT_EQ(host.resizeRequests.size(), 1u);
    EXPECT_EQ(host.resizeRequests[0].width, 400u);
    EXPECT_EQ(host.resizeRequests[0].height, 300u);
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));
    EXPECT_EQ(width, 400u);

    // Refused, the editor goes back to the size the host holds.
    host.acceptResizeRequests = false;
    // The host refuses this request, yet it is still recorded, so the count becomes two.
    editor->setSize(500, 350);
    EXPECT_EQ(host.resizeRequests.size(), 2u);
    EXPECT_EQ(editor->getWidth(), 400);
    EXPECT_EQ(editor->getHeight(), 300);

    // At twice the scale the host's pixels are twice the editor's.
    ASSERT_TRUE(gui->set_scale(plugin, 2.0));
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));
    // The editor's 400×300 doubled gives 800×600 host pixels.
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    uint32_t w = 2000, h = 100;
    ASSERT_TRUE(gui->adjust_size(plugin, &w, &h));
    // 2000×100 host pixels is 1000×50 in editor units. Clamped to 800×50, it doubles back to
    // 1600×100.
    EXPECT_EQ(w, 1600u);
    EXPECT_EQ(h, 100u);

    gui->destroy(plugin);
    EXPECT_EQ(probe->getActiveEditor(), nullptr);
}

}  // namespace quenor::clap::test
