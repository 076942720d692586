// The built CLAP module, driven through its C ABI as a host drives it.

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "ClapPluginFixture.h"

namespace quenor::clap::test
{
namespace
{

// The names of the defined global and weak symbols in the module's dynamic symbol table.
std::set<std::string> exportedSymbols(const std::string& path)
{
    // The whole file is read into memory; every offset below is taken from its ELF headers.
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;

    // Files too short for a header, without the ELF magic or not 64-bit give an empty set, which
    // fails the comparison with the expected set.
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return names;

    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof(header));

    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;

    // The section header table is copied from e_shoff, e_shnum entries long.
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));

    for (const auto& section : sections)
    {
        if (section.sh_type != SHT_DYNSYM)
            continue;

        // A dynamic symbol table's sh_link names the section that holds its symbol names.
        const auto& strings = sections.at(section.sh_link);

        for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym))
        {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + section.sh_offset + offset, sizeof(symbol));
            const auto binding = ELF64_ST_BIND(symbol.st_info);

            // Keeps only symbols that are defined in the module, have a name, and are bound global
            // or weak; undefined imports and local symbols are skipped.
            if (symbol.st_shndx != SHN_UNDEF && symbol.st_name != 0 && (binding == STB_GLOBAL || binding == STB_WEAK))
                names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
        }
    }

    return names;
}

}  // namespace

//==================================================================================================
// Entry, factory and descriptor

TEST(ClapModule, ExportsTheEntryAndNothingElse)
{
    // The module's only visible symbol is clap_entry, so nothing else from the build leaks into a
    // host's symbol space.
    EXPECT_EQ(exportedSymbols(clapModulePath), std::set<std::string> { "clap_entry" });
}

class ClapEntryTest : public ClapPluginFixture
{
};

TEST_F(ClapEntryTest, EntryDeclaresCompatibleVersionAndOffersOnlyThePluginFactory)
{
    const auto* entry = module().getEntry();
    EXPECT_EQ(entry->clap_version.major, 1u);
    // Major version 1 with minor at least 2.
    EXPECT_GE(entry->clap_version.minor, 2u);

    EXPECT_NE(entry->get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);

    // Near-miss ids, an empty id and a null id all get no factory; only the plug-in factory id is
    // answered.
    for (const char* other : { "clap.plugin-factory.draft/0", "clap.preset-discovery-factory/2", "", "clap" })
        EXPECT_EQ(entry->get_factory(other), nullptr) << other;

    EXPECT_EQ(entry->get_factory(nullptr), nullptr);
}

TEST_F(ClapEntryTest, FactoryOffersOneDescriptorWithThePluginIdentity)
{
    const auto* factory = module().getFactory();
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    // The one descriptor is at index 0, so index 1 is past the end.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);

    const auto* descriptor = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->clap_version.major, 1u);
    EXPECT_EQ(descriptor->clap_version.minor, 2u);
    EXPECT_EQ(descriptor->clap_version.revision, 7u);
    EXPECT_STREQ(descriptor->id, "audio.quenornimbra.reverb");
    EXPECT_STREQ(descriptor->name, "Quenor Nimbra");
    EXPECT_STREQ(descriptor->vendor, "Quenor Nimbra");
    EXPECT_STREQ(descriptor->url, "");
    EXPECT_STREQ(descriptor->manual_url, "");
    EXPECT_STREQ(descriptor->support_url, "");
    EXPECT_STREQ(descriptor->version, "0.24.0");
    EXPECT_STREQ(descriptor->description, "Experimental evolving algorithmic reverb");

    std::vector<std::string> features;

    for (auto* feature = descriptor->features; *feature != nullptr; ++feature)
        features.emplace_back(*feature);

    EXPECT_EQ(features, (std::vector<std::string> { "audio-effect", "reverb", "stereo" }));
    // The instance points at the same descriptor object the factory hands out.
    EXPECT_EQ(plugin->desc, descriptor);
}

TEST_F(ClapEntryTest, FactoryCreatesNothingForAnUnknownOrMissingIdOrHost)
{
    const auto* factory = module().getFactory();

    // The id must match exactly: a prefix, a longer id and an upper-case spelling are all refused.
    for (const char* id : { "", "audio.quenornimbra", "audio.quenornimbra.reverb.x", "AUDIO.QUENORNIMBRA.REVERB" })
        EXPECT_EQ(factory->create_plugin(factory, host.getHost(), id), nullptr) << id;

    EXPECT_EQ(factory->create_plugin(factory, host.getHost(), nullptr), nullptr);
    // A null id or a null host also creates nothing.
    EXPECT_EQ(factory->create_plugin(factory, nullptr, pluginId), nullptr);
}

TEST_F(ClapEntryTest, SeveralInstancesLiveSideBySide)
{
    TestHost otherHost;
    // A second instance with its own host is activated at another rate and destroyed; the
    // fixture's instance must still activate and process afterwards.
    const auto* other = createPlugin(otherHost);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, plugin);
    EXPECT_TRUE(other->activate(other, 44100.0, 1, 256));
    other->deactivate(other);
    other->destroy(other);

    activate();
    StereoBlock block(64, true);
    block.fillInput(1);
    auto process = block.makeProcess(nullptr, nullptr);
    EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
}

//==================================================================================================
// Lifecycle and audio

class ClapAudioTest : public ClapPluginFixture
{
};

TEST_F(ClapAudioTest, ActivationRefusesImpossibleSettings)
{
    struct Case { double rate; uint32_t minFrames, maxFrames; };

    // Refused: a rate of zero, negative, NaN or infinite, a maximum of zero frames, and a minimum
    // above the maximum.
    for (const auto& c : { Case { 0.0, 1, 512 }, Case { -48000.0, 1, 512 }, Case { std::nan(""), 1, 512 },
                           Case { INFINITY, 1, 512 }, Case { 48000.0, 1, 0 }, Case { 48000.0, 600, 512 } })
        EXPECT_FALSE(plugin->activate(plugin, c.rate, c.minFrames, c.maxFrames))
            << c.rate << " " << c.minFrames << " " << c.maxFrames;

    EXPECT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    // Activating an active instance is refused; after deactivate it activates again, here with
    // another rate and block range.
    EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 512)) << "already active";
    plugin->deactivate(plugin);
    EXPECT_TRUE(plugin->activate(plugin, 96000.0, 32, 2048)) << "reactivates at another rate";
    plugin->deactivate(plugin);
}

TEST_F(ClapAudioTest, RunsTheWholeLifecycleTwice)
{
    // Activate, 20 blocks, reset and deactivate, done twice at different rates on the same
    // instance; every output sample must stay finite.
    for (const double rate : { 44100.0, 96000.0 })
    {
        activate(rate, 256);
        StereoBlock block(256, false);

        for (uint32_t i = 0; i < 20; ++i)
        {
            block.fillInput(i);
            auto process = block.makeProcess(nullptr, nullptr);
            ASSERT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
            ASSERT_TRUE(allFinite(block.outLeft) && allFinite(block.outRight));
        }

        plugin->reset(plugin);
        deactivate();
    }
}

TEST_F(ClapAudioTest, ProcessBeforeActivationIsRefused)
{
    StereoBlock block(64, false);
    auto process = block.makeProcess(nullptr, nullptr);
    EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_ERROR);
    // A null process pointer is refused too.
    EXPECT_EQ(plugin->process(plugin, nullptr), CLAP_PROCESS_ERROR);
}

TEST_F(ClapAudioTest, SeparateBuffersGiveTheSameOutputAsInPlace)
{
    // Two fresh instances differ only in how the host hands over the audio.
    TestHost otherHost;
    const auto* other = createPlugin(otherHost);
    ASSERT_NE(other, nullptr);
    activate();
    ASSERT_TRUE(other->activate(other, 48000.0, 1, 512));

    for (uint32_t i = 0; i < 8; ++i)
    {
        // The in-place block hands the same buffers as input and output, so its result is read
        // from its in buffers.
        StereoBlock separate(512, false), inPlace(512, true);
        separate.fillInput(i);
        inPlace.fillInput(i);
        auto p1 = separate.makeProcess(nullptr, nullptr);
        auto p2 = inPlace.makeProcess(nullptr, nullptr);
        ASSERT_EQ(plugin->process(plugin, &p1), CLAP_PROCESS_CONTINUE);
        ASSERT_EQ(other->process(other, &p2), CLAP_PROCESS_CONTINUE);
        // Both instances start fresh and get the same input, so the output must be bit-identical
        // however the buffers are handed over.
        ASSERT_EQ(separate.outLeft, inPlace.inLeft) << "block " << i;
        ASSERT_EQ(separate.outRight, inPlace.inRight) << "block " << i;
    }

    other->deactivate(other);
    other->destroy(other);
}

TEST_F(ClapAudioTest, UnusableOutputIsRefusedAndSilenced)
{
    activate(48000.0, 128);
    StereoBlock block(128, false);
    block.fillInput(3);

    float* oneChannel[1] = { block.outLeft.data() };
    float* nullRight[2] = { block.outLeft.data(), nullptr };

    struct Case { const char* name; clap_audio_buffer_t output; uint32_t outputCount; };
    const Case cases[] = {
        { "no output buffer", block.output, 0 },
        { "null channel array", { nullptr, nullptr, 2, 0, 0 }, 1 },
        { "one channel", { oneChannel, nullptr, 1, 0, 0 }, 1 },
        { "null channel", { nullRight, nullptr, 2, 0, 0 }, 1 },
    };

    for (const auto& c : cases)
    {
        // Filling the left output with 5 makes it visible whether the refused call cleared the
        // buffer.
        std::fill(block.outLeft.begin(), block.outLeft.end(), 5.0f);
        auto output = c.output;
        auto process = block.makeProcess(nullptr, nullptr);
        // The "no output buffer" case passes no output array and a count of zero.
        process.audio_outputs = c.outputCount > 0 ? &output : nullptr;
        process.audio_outputs_count = c.outputCount;
        EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_ERROR) << c.name;

        // The left channel can be checked only where the case hands over a channel array; there it
        // must be all zeros.
        if (c.outputCount > 0 && output.data32 != nullptr)
        {
            EXPECT_TRUE(std::all_of(block.outLeft.begin(), block.outLeft.end(), [](float s) { return s == 0.0f; }))
                << c.name;
        }
    }

    // A good block afterwards still works.
    auto process = block.makeProcess(nullptr, nullptr);
    // A refused block leaves the instance usable: the next good block continues.
    EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
}

TEST_F(ClapAudioTest, MissingOrShortInputCountsAsSilence)
{
    TestHost otherHost;
    const auto* reference = createPlugin(otherHost);
    ASSERT_NE(reference, nullptr);
    ASSERT_TRUE(reference->activate(reference, 48000.0, 1, 256));
    activate(48000.0, 256);

    // Declared outside the loop and pointed at each iteration's input before use.
    float* oneChannel[1] {};
    float* nullRight[2] {};

    for (uint32_t i = 0; i < 4; ++i)
    {
        // silent keeps its unfilled input and goes to the reference instance; broken gets audio
        // that the plug-in must not see through a damaged input.
        StereoBlock silent(256, false), broken(256, false);
        broken.fillInput(i + 10);
        oneChannel[0] = broken.inLeft.data();
        nullRight[0] = broken.inLeft.data();

        auto reference_process = silent.makeProcess(nullptr, nullptr);
        ASSERT_EQ(reference->process(reference, &reference_process), CLAP_PROCESS_CONTINUE);

        auto process = broken.makeProcess(nullptr, nullptr);
        clap_audio_buffer_t input = broken.input;

        // Case 0 has no input port, 1 a null channel array, 2 a single channel and 3 a null right
        // channel; each must sound exactly like silence.
        switch (i)
        {
            case 0: process.audio_inputs = nullptr; process.audio_inputs_count = 0; break;
            case 1: input.data32 = nullptr; process.audio_inputs = &input; break;
            case 2: input.data32 = oneChannel; input.channel_count = 1; process.audio_inputs = &input; break;
            default: input.data32 = nullRight; process.audio_inputs = &input; break;
        }

        ASSERT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE) << "case " << i;
        EXPECT_EQ(broken.outLeft, silent.outLeft) << "case " << i;
        EXPECT_EQ(broken.outRight, silent.outRight) << "case " << i;
    }

    reference->deactivate(reference);
    reference->destroy(reference);
}

TEST_F(ClapAudioTest, BlockLongerThanTheActivatedMaximumIsProcessedInPieces)
{
    // A 1000-frame block against a 64-frame activated maximum must be accepted and give finite
    // output.
    activate(48000.0, 64);
    StereoBlock block(1000, false);
    block.fillInput(7);
    auto process = block.makeProcess(nullptr, nullptr);
    EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(allFinite(block.outLeft) && allFinite(block.outRight));
    EXPECT_EQ(std::count(block.outLeft.begin(), block.outLeft.end(), 123.0f), 0) << "every frame written";
}

TEST_F(ClapAudioTest, ZeroFramesAndMalformedEventsAreHarmless)
{
    activate(48000.0, 128);

    // Header fields are size, time, space id, type and flags: a parameter value only 8 bytes long,
    // one in a foreign event space, a transport event only 20 bytes long, and a MIDI event.
    clap_event_header_t shortValue { 8, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    clap_event_header_t foreignSpace { sizeof(clap_event_param_value_t), 0, 77, CLAP_EVENT_PARAM_VALUE, 0 };
    clap_event_header_t shortTransport { 20, 5, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    clap_event_header_t midi { 24, 3, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
    InputEvents events;

    for (const auto& header : { shortValue, foreignSpace, shortTransport, midi })
    {
        // Each raw event is large enough for either struct, with 0xFF after the header, so
        // anything read past the header is garbage.
        std::vector<uint8_t> bytes(sizeof(clap_event_param_value_t) + sizeof(clap_event_transport_t), 0xFF);
        std::memcpy(bytes.data(), &header, sizeof(header));
        events.addRaw(bytes);
    }

    events.addParameterValue(200, 0x12345678, 0.5);  // unknown id, beyond the block's end

    StereoBlock empty(0, false);
    // A zero-frame block that carries events must still continue.
    auto process = empty.makeProcess(&events, nullptr);
    EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);

    StereoBlock block(128, false);
    block.fillInput(1);
    // The same events reused on a real block must leave the output finite.
    process = block.makeProcess(&events, nullptr);
    EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(allFinite(block.outLeft) && allFinite(block.outRight));
}

TEST_F(ClapAudioTest, TransportFromTheHostIsAccepted)
{
    activate(48000.0, 256);
    double beats = 0.0, seconds = 0.0;

    for (uint32_t i = 0; i < 16; ++i)
    {
        // Each block carries a transport at 128 BPM and a change to 90 BPM at frame 100 as an
        // event.
        auto transport = makePlayingTransport(128.0, beats, seconds);
        auto change = makePlayingTransport(90.0, beats + 0.25, seconds + 0.1);
        change.header.time = 100;
        InputEvents events;
        events.addTransport(change);

        StereoBlock block(256, true);
        block.fillInput(i);
        auto process = block.makeProcess(&events, nullptr, &transport);
        ASSERT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
        // The block is in place, so the output is read from the in buffers.
        ASSERT_TRUE(allFinite(block.inLeft) && allFinite(block.inRight));
        seconds += 256.0 / 48000.0;
        // Each block is 256 / 48000 s, about 5.33 ms, which at 128 BPM is about 0.0114 beats.
        beats += 256.0 / 48000.0 * 128.0 / 60.0;
    }
}

//==================================================================================================
// Ports and the small extensions

class ClapExtensionsTest : public ClapPluginFixture
{
};

TEST_F(ClapExtensionsTest, OffersTheExpectedExtensions)
{
    // These extensions must all be offered.
    for (const char* id : { CLAP_EXT_AUDIO_PORTS, CLAP_EXT_NOTE_PORTS, CLAP_EXT_NOTE_NAME, CLAP_EXT_PARAMS, CLAP_EXT_STATE,
                            CLAP_EXT_LATENCY, CLAP_EXT_TAIL, CLAP_EXT_RENDER, CLAP_EXT_TRACK_INFO,
                            CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_POSIX_FD_SUPPORT, CLAP_EXT_GUI })
        EXPECT_NE(plugin->get_extension(plugin, id), nullptr) << id;

    // Ids that are not offered, an empty id and a null id all give null.
    for (const char* id : { "clap.voice-info", "clap.audio-ports-config", "", "clap.gui.draft" })
        EXPECT_EQ(plugin->get_extension(plugin, id), nullptr) << id;

    EXPECT_EQ(plugin->get_extension(plugin, nullptr), nullptr);
}

TEST_F(ClapExtensionsTest, OneStereoInputAndOutputPairedInPlace)
{
    const auto* ports = extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    // One input and one output port, each stereo and main, with id 0; in_place_pair 0 pairs each
    // port with the other.
    ASSERT_EQ(ports->count(plugin, true), 1u);
    ASSERT_EQ(ports->count(plugin, false), 1u);

    for (const bool isInput : { true, false })
    {
        clap_audio_port_info_t info {};
        ASSERT_TRUE(ports->get(plugin, 0, isInput, &info));
        EXPECT_STREQ(info.name, isInput ? "Input" : "Output");
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ(info.flags, CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_EQ(info.id, 0u);
        EXPECT_EQ(info.in_place_pair, 0u);

        // Index 1 is past the only port, and a null info pointer is refused.
        EXPECT_FALSE(ports->get(plugin, 1, isInput, &info));
        EXPECT_FALSE(ports->get(plugin, 0, isInput, nullptr));
    }
}

TEST_F(ClapExtensionsTest, NoNotePortsAndNoNoteNames)
{
    const auto* notePorts = extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
    // No note ports in either direction and no note names, so any index is out of range.
    EXPECT_EQ(notePorts->count(plugin, true), 0u);
    EXPECT_EQ(notePorts->count(plugin, false), 0u);
    clap_note_port_info_t info {};
    EXPECT_FALSE(notePorts->get(plugin, 0, true, &info));

    const auto* noteNames = extension<clap_plugin_note_name_t>(CLAP_EXT_NOTE_NAME);
    EXPECT_EQ(noteNames->count(plugin), 0u);
    clap_note_name_t name {};
    EXPECT_FALSE(noteNames->get(plugin, 0, &name));
}

TEST_F(ClapExtensionsTest, NoLatency)
{
    activate();
    // Latency is zero once active.
    EXPECT_EQ(extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY)->get(plugin), 0u);
}

TEST_F(ClapExtensionsTest, RenderModesAndTrackInfo)
{
    const auto* render = extension<clap_plugin_render_t>(CLAP_EXT_RENDER);
    EXPECT_FALSE(render->has_hard_realtime_requirement(plugin));
    EXPECT_TRUE(render->set(plugin, CLAP_RENDER_OFFLINE));
    EXPECT_TRUE(render->set(plugin, CLAP_RENDER_REALTIME));
    // Offline and realtime are accepted; an unknown mode value is refused.
    EXPECT_FALSE(render->set(plugin, 7));

    // Reporting changed track info only has to be harmless; nothing is checked after it.
    extension<clap_plugin_track_info_t>(CLAP_EXT_TRACK_INFO)->changed(plugin);
}

TEST_F(ClapExtensionsTest, WatchesJucesDescriptorsAndTimesOnlyAnOpenEditor)
{
    // While the instance exists it asks the host to watch at least one descriptor and registers no
    // timer.
    EXPECT_FALSE(host.fds.empty()) << "JUCE's message queue at least";
    EXPECT_TRUE(host.timers.empty()) << "nothing to poll while the descriptors are watched";

    const auto* gui = extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
    // Creating an editor registers one timer and destroying the editor removes it.
    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_EQ(host.timers.size(), 1u);
    gui->destroy(plugin);
    EXPECT_TRUE(host.timers.empty());

    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    // Destroying the instance with an editor still open must unregister every descriptor and
    // timer; plugin is cleared so TearDown does not destroy it again.
    plugin->destroy(plugin);
    plugin = nullptr;
    EXPECT_TRUE(host.fds.empty());
    EXPECT_TRUE(host.timers.empty());
}

//==================================================================================================
// State

class ClapStateTest : public ClapPluginFixture
{
};

TEST_F(ClapStateTest, SavedBytesDoNotDependOnHowTheStreamIsCut)
{
    const auto whole = saveState();

    // The same save through a stream built to take the bytes in small writes must give the same
    // bytes as a save done at once.
    MemoryOutputStream trickle(1);
    ASSERT_TRUE(state()->save(plugin, &trickle.stream));
    EXPECT_EQ(trickle.bytes, whole);
}

TEST_F(ClapStateTest, FailingOutputStreamReportsFailure)
{
    // With nothing to write, a save would not meet the failing write, so the check would mean
    // nothing.
    if (saveState().empty())
        GTEST_SKIP() << "the processor saves nothing";

    MemoryOutputStream failing(SIZE_MAX, 0);
    EXPECT_FALSE(state()->save(plugin, &failing.stream));
}

TEST_F(ClapStateTest, RejectedOrUnreadableDataReportsFailureAndChangesNothing)
{
    const auto before = saveState();
    const std::vector<uint8_t> garbage { 'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e' };
    // Framed like the plug-in's own state, with magic and length, but under another root element.
    const std::string foreignXml = "<OtherPlugin><PARAM id=\"mix\" value=\"0\"/></OtherPlugin>";
    std::vector<uint8_t> foreign { 'V', 'C', '2', '!' };
    const auto length = (uint32_t) foreignXml.size() + 1;
    foreign.insert(foreign.end(), reinterpret_cast<const uint8_t*>(&length), reinterpret_cast<const uint8_t*>(&length) + 4);
    foreign.insert(foreign.end(), foreignXml.begin(), foreignXml.end());
    foreign.push_back(0);

    struct Case { const char* name; MemoryInputStream stream; };
    // Each case must be refused and leave the saved state byte-for-byte as before.
    Case cases[] = {
        { "garbage", MemoryInputStream(garbage) },
        { "empty", MemoryInputStream({}) },
        { "another plug-in's XML", MemoryInputStream(foreign) },
        { "stream fails at once", MemoryInputStream(before, SIZE_MAX, 0) },
        { "stream fails midway", MemoryInputStream(before, 7, (int64_t) before.size() / 2) },
    };

    for (auto& c : cases)
    {
        host.rescans.clear();
        EXPECT_FALSE(state()->load(plugin, &c.stream.stream)) << c.name;
        EXPECT_EQ(saveState(), before) << c.name;
    }

    // A stream with no read callback, a null stream on load and a null stream on save are all
    // refused.
    clap_istream_t noRead { nullptr, nullptr };
    EXPECT_FALSE(state()->load(plugin, &noRead));
    EXPECT_FALSE(state()->load(plugin, nullptr));
    EXPECT_FALSE(state()->save(plugin, nullptr));
}

}  // namespace quenor::clap::test
