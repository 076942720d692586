// The thirteen parameters as a CLAP host sees them, and the saved state and tail that follow them.

#include <algorithm>
#include <cstring>

#include "ClapPluginFixture.h"

namespace quenor::clap::test
{
namespace
{

// One row of what get_info must report for a parameter: key is the string whose hash must give id,
// and stepped must match CLAP_PARAM_IS_STEPPED.
struct ExpectedParameter
{
    const char* key;
    clap_id id;
    const char* name;
    double min, max, defaultValue;
    bool stepped;
};

// Hosts keep these ids in their projects: they must never change.
const ExpectedParameter expectedParameters[] = {
    { "algorithm", 0x0D70B46F, "Character", 0, 7, 0, true },
    { "mix", 0x0001A65C, "Mix", 0, 100, 35, false },
    { "decay", 0x05B097BA, "Decay", 0.2, 30, 5, false },
    { "size", 0x0035E001, "Size", 0, 200, 100, false },
    { "preDelay", 0xB15144A0, "Pre-delay", 0, 250, 20, false },
    { "lowCut", 0xBE9EB64E, "Low Cut", 20, 1000, 80, false },
    { "highDamping", 0x42ED3D00, "High Damping", 1000, 20000, 9000, false },
    { "evolution", 0x0F909F7B, "Evolution", 0, 100, 35, false },
    { "width", 0x06BE2DC6, "Width", 0, 200, 100, false },
    { "focus", 0x05D154D8, "Focus", 0, 100, 100, false },
    { "freeze", 0xB4843A97, "Freeze", 0, 1, 0, true },
    { "harmony", 0x2987D906, "Harmony", 0, 100, 0, false },
    { "monoSafe", 0xECAC4510, "Mono Safe", 0, 1, 0, true },
};

constexpr clap_id algorithmId = 0x0D70B46F;
constexpr clap_id mixId = 0x0001A65C;
constexpr clap_id decayId = 0x05B097BA;
constexpr clap_id lowCutId = 0xBE9EB64E;
constexpr clap_id highDampingId = 0x42ED3D00;
constexpr clap_id freezeId = 0xB4843A97;
// No row of the table has this id, so every call with it must be refused.
constexpr clap_id unknownId = 0x12345678;

// A 31-multiplier hash over the bytes, wrapping in 32 bits; bytes are read unsigned, so non-ASCII
// bytes add 128 to 255. Example for "mix": 109, then 109 × 31 + 105 = 3484, then 3484 × 31 + 120 =
// 108124, which is 0x1A65C, the Mix id.
uint32_t javaStyleHash(const char* text)
{
    uint32_t h = 0;

    for (; *text != 0; ++text)
        h = h * 31u + (uint8_t) *text;

    return h;
}

}  // namespace

class ClapParameterTest : public ClapPluginFixture
{
protected:
    // Starts as NaN so a call that fails without writing shows up; a failure is logged with the id
    // in hex.
    double value(clap_id id) const
    {
        double v = std::nan("");
        EXPECT_TRUE(params()->get_value(plugin, id, &v)) << std::hex << id;
        return v;
    }

    // The buffer holds capacity plus one byte, all '#'; the extra byte is a sentinel that changes
    // if the plug-in writes past the capacity it was given. A refusal returns a marker string that
    // tests can compare like any text.
    std::string text(clap_id id, double v, uint32_t capacity = 64) const
    {
        std::vector<char> buffer(capacity + 1, '#');

        if (! params()->value_to_text(plugin, id, v, buffer.data(), capacity))
            return "<refused>";

        EXPECT_EQ(buffer[capacity], '#') << "wrote past the capacity";
        return buffer.data();
    }

    // Applies a single value at time 0 outside processing; the output list must stay empty, since
    // the host made the change.
    void setByFlush(clap_id id, double v)
    {
        InputEvents in;
        in.addParameterValue(0, id, v);
        OutputEvents out;
        params()->flush(plugin, in.get(), out.get());
        EXPECT_TRUE(out.events.empty()) << "a host change is not echoed back";
    }

    // Every parameter's value in table order, used to compare the whole set before and after an
    // action.
    std::vector<double> allValues() const
    {
        std::vector<double> values;

        for (const auto& p : expectedParameters)
            values.push_back(value(p.id));

        return values;
    }
};

TEST_F(ClapParameterTest, ThirteenParametersWithStableIdsNamesRangesAndDefaults)
{
    ASSERT_EQ(params()->count(plugin), 13u);

    for (uint32_t index = 0; index < 13; ++index)
    {
        const auto& expected = expectedParameters[index];
        SCOPED_TRACE(expected.key);
        EXPECT_EQ(javaStyleHash(expected.key), expected.id) << "the table is JUCE's string hash";

        clap_param_info_t info;
        // Filling the struct with 0x5A makes fields the plug-in leaves unwritten fail the checks
        // below instead of passing by chance as zeros.
        std::memset(&info, 0x5A, sizeof(info));
        ASSERT_TRUE(params()->get_info(plugin, index, &info));
        EXPECT_EQ(info.id, expected.id);
        EXPECT_STREQ(info.name, expected.name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_NEAR(info.min_value, expected.min, 1e-6);
        EXPECT_NEAR(info.max_value, expected.max, 1e-6);
        // The tolerance scales with the range: 1e-4 × 20000 = 2 Hz for High Damping, while Freeze,
        // with max 1, gets 1e-4.
        EXPECT_NEAR(info.default_value, expected.defaultValue, 1e-4 * std::max(1.0, expected.max));
        EXPECT_NE(info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, expected.stepped);
        EXPECT_EQ(info.flags & (CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_BYPASS), 0u);

        EXPECT_NEAR(value(expected.id), expected.defaultValue, 1e-4 * std::max(1.0, expected.max));
    }

    clap_param_info_t info {};
    // Index 13 is one past the last parameter; null output pointers and unknown ids must also be
    // refused.
    EXPECT_FALSE(params()->get_info(plugin, 13, &info));
    EXPECT_FALSE(params()->get_info(plugin, 0, nullptr));
    double v = 0;
    EXPECT_FALSE(params()->get_value(plugin, unknownId, &v));
    EXPECT_FALSE(params()->get_value(plugin, mixId, nullptr));
}

TEST_F(ClapParameterTest, ValuesShowAsTheProcessorWritesThem)
{
    struct Case { clap_id id; double value; const char* text; };
    // Mix shows one decimal, Low Cut whole hertz (80.4 shows as 80), and Decay two decimals below
    // some point between 9.5 and 12 s and one decimal above it.
    const Case cases[] = {
        { mixId, 35.0, "35.0 %" },
        { decayId, 5.0, "5.00 s" },
        { decayId, 9.5, "9.50 s" },
        { decayId, 12.0, "12.0 s" },
        { lowCutId, 80.4, "80 Hz" },
        { highDampingId, 7000.0, "7000 Hz" },
        { algorithmId, 3.0, "Veil" },
        { algorithmId, 7.0, "Spume" },
        { freezeId, 1.0, "On" },
        { freezeId, 0.0, "Off" },
        { mixId, 250.0, "100.0 %" },  // beyond the range: its end
        { mixId, -5.0, "0.0 %" },
    };

    for (const auto& c : cases)
        EXPECT_EQ(text(c.id, c.value), c.text) << std::hex << c.id << " " << c.value;

    // With capacity 3, "5.00 s" is cut to "5." plus its terminator, and the sentinel after the
    // capacity stays untouched.
    EXPECT_EQ(text(decayId, 5.0, 3), "5.");
    EXPECT_EQ(text(unknownId, 1.0), "<refused>");
    // NaN, infinity and a capacity of zero give no text at all.
    EXPECT_EQ(text(mixId, std::nan("")), "<refused>");
    EXPECT_EQ(text(mixId, INFINITY), "<refused>");
    EXPECT_EQ(text(mixId, 35.0, 0), "<refused>");
}

TEST_F(ClapParameterTest, TextsReadBackAsValues)
{
    struct Case { clap_id id; const char* text; double value; };
    // Units, surrounding spaces, lower-case choice names, choice indices as digits and "true" for
    // a switch are all read.
    const Case cases[] = {
        { mixId, "35.0 %", 35.0 },
        { mixId, "  42.5  ", 42.5 },
        { decayId, "12 s", 12.0 },
        { decayId, "0.5", 0.5 },
        { decayId, "100", 30.0 },  // clamped to the range
        { highDampingId, "7000 Hz", 7000.0 },
        { algorithmId, "Veil", 3.0 },
        { algorithmId, "undertow", 6.0 },
        { algorithmId, "5", 5.0 },
        { freezeId, "On", 1.0 },
        { freezeId, "off", 0.0 },
        { freezeId, "true", 1.0 },
    };

    for (const auto& c : cases)
    {
        double v = std::nan("");
        ASSERT_TRUE(params()->text_to_value(plugin, c.id, c.text, &v)) << c.text;
        EXPECT_NEAR(v, c.value, 1e-3 * std::max(1.0, std::abs(c.value))) << c.text;
    }

    struct Refused { clap_id id; const char* text; };
    const Refused refused[] = {
        { mixId, "" }, { mixId, "loud" }, { mixId, "nan" }, { mixId, "inf %" }, { algorithmId, "Cathedral" },
        { freezeId, "maybe" }, { unknownId, "35" }, { mixId, nullptr },
        // JUCE's text reading would run past a broken UTF-8 sequence and overflow on this exponent.
        { mixId, "42\xC3" }, { algorithmId, "\xF9" }, { decayId, "1e-99999999999 s" },
    };

    for (const auto& r : refused)
    {
        // The preset value must survive a refusal: a refused text leaves the output untouched.
        double v = 12345.0;
        EXPECT_FALSE(params()->text_to_value(plugin, r.id, r.text, &v)) << (r.text ? r.text : "null");
        EXPECT_EQ(v, 12345.0);
    }
}

TEST_F(ClapParameterTest, EveryValueSurvivesTheTextRoundTrip)
{
    for (const auto& p : expectedParameters)
    {
        for (const double t : { 0.0, 0.13, 0.5, 0.77, 1.0 })
        {
            // Five points across each range; stepped values are rounded, so Character at t = 0.13
            // gives 0.91, which is sent as 1.
            const auto v = p.stepped ? std::round(p.min + t * (p.max - p.min)) : p.min + t * (p.max - p.min);
            const auto shown = text(p.id, v);
            double back = std::nan("");
            ASSERT_TRUE(params()->text_to_value(plugin, p.id, shown.c_str(), &back)) << p.key << " " << shown;

            // A text shows the value to its last decimal: the way back lands within that step.
            const auto tolerance = p.stepped ? 0.0 : (p.id == lowCutId ? 0.5 : 0.051) + 1e-9;
            // Example: Low Cut at t = 0.13 is 20 + 0.13 × 980 = 147.4, shown as "147 Hz" and read
            // back as 147, 0.4 away and inside the 0.5 allowed.
            EXPECT_NEAR(back, v, tolerance) << p.key << " " << shown;
        }
    }
}

TEST_F(ClapParameterTest, FlushAppliesHostValuesAndIgnoresBadOnes)
{
    setByFlush(mixId, 62.5);
    // A choice snaps to its step: 4.4 reads back as exactly 4.
    setByFlush(algorithmId, 4.4);  // a choice snaps to its step
    setByFlush(decayId, 1000.0);   // clamped to the range
    EXPECT_NEAR(value(mixId), 62.5, 1e-4);
    EXPECT_EQ(value(algorithmId), 4.0);
    EXPECT_NEAR(value(decayId), 30.0, 1e-4);

    // Bad values are ignored outright, not clamped: NaN and infinities must not move Mix to either
    // end.
    const auto before = allValues();
    setByFlush(unknownId, 1.0);
    setByFlush(mixId, std::nan(""));
    setByFlush(mixId, INFINITY);
    setByFlush(mixId, -INFINITY);
    EXPECT_EQ(allValues(), before);

    // Null event lists must be harmless, and host changes never make the plug-in ask the host for
    // a flush.
    params()->flush(plugin, nullptr, nullptr);
    EXPECT_EQ(host.flushRequests, 0) << "host changes ask for no flush";
}

TEST_F(ClapParameterTest, EventInsideABlockTakesEffectFromItsFrame)
{
    // Two instances fed the same audio; one gets Mix 0 at frame 300 of a block.
    TestHost otherHost;
    // The reference instance has its own host; both are activated alike and fed the same six
    // blocks, so they must match exactly before the event block.
    const auto* reference = createPlugin(otherHost);
    ASSERT_NE(reference, nullptr);
    activate(48000.0, 1024);
    ASSERT_TRUE(reference->activate(reference, 48000.0, 1, 1024));

    for (uint32_t i = 0; i < 6; ++i)
    {
        StereoBlock a(1024, false), b(1024, false);
        a.fillInput(i);
        b.fillInput(i);
        auto pa = a.makeProcess(nullptr, nullptr);
        auto pb = b.makeProcess(nullptr, nullptr);
        ASSERT_EQ(plugin->process(plugin, &pa), CLAP_PROCESS_CONTINUE);
        ASSERT_EQ(reference->process(reference, &pb), CLAP_PROCESS_CONTINUE);
        ASSERT_EQ(a.outLeft, b.outLeft) << "the instances agree before the test";
    }

    constexpr uint32_t eventFrame = 300;
    InputEvents events;
    // Only this instance gets Mix 0, at frame 300 of the next block.
    events.addParameterValue(eventFrame, mixId, 0.0);
    OutputEvents out;
    StereoBlock a(1024, false), b(1024, false);
    a.fillInput(99);
    b.fillInput(99);
    auto pa = a.makeProcess(&events, &out);
    auto pb = b.makeProcess(nullptr, nullptr);
    ASSERT_EQ(plugin->process(plugin, &pa), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(reference->process(reference, &pb), CLAP_PROCESS_CONTINUE);

    // Every frame before the event must be bit-identical on both channels, so the change is not
    // applied early.
    for (uint32_t i = 0; i < eventFrame; ++i)
    {
        ASSERT_EQ(a.outLeft[i], b.outLeft[i]) << "frame " << i;
        ASSERT_EQ(a.outRight[i], b.outRight[i]) << "frame " << i;
    }

    // Sixteen frames after the event the outputs must already differ.
    EXPECT_NE(a.outLeft[eventFrame + 16], b.outLeft[eventFrame + 16]) << "the change starts at its frame";
    EXPECT_NE(std::vector<float>(a.outLeft.begin() + eventFrame, a.outLeft.end()),
              std::vector<float>(b.outLeft.begin() + eventFrame, b.outLeft.end()));
    // After the block, get_value reports the value the event set.
    EXPECT_EQ(value(mixId), 0.0);
    EXPECT_TRUE(out.events.empty()) << "a host change is not echoed back";

    reference->deactivate(reference);
    reference->destroy(reference);
}

TEST_F(ClapParameterTest, BadEventsInABlockChangeNothing)
{
    TestHost otherHost;
    const auto* reference = createPlugin(otherHost);
    ASSERT_NE(reference, nullptr);
    activate(48000.0, 512);
    ASSERT_TRUE(reference->activate(reference, 48000.0, 1, 512));
    const auto before = allValues();

    for (uint32_t i = 0; i < 4; ++i)
    {
        InputEvents events;
        // An unknown id, NaN, +infinity and -infinity at distinct frames, sent in each of four
        // blocks; bit-identical output to the reference shows none of them had any effect.
        events.addParameterValue(10, unknownId, 50.0);
        events.addParameterValue(20, mixId, std::nan(""));
        events.addParameterValue(30, decayId, INFINITY);
        events.addParameterValue(40, algorithmId, -INFINITY);

        StereoBlock a(512, false), b(512, false);
        a.fillInput(i);
        b.fillInput(i);
        auto pa = a.makeProcess(&events, nullptr);
        auto pb = b.makeProcess(nullptr, nullptr);
        ASSERT_EQ(plugin->process(plugin, &pa), CLAP_PROCESS_CONTINUE);
        ASSERT_EQ(reference->process(reference, &pb), CLAP_PROCESS_CONTINUE);
        ASSERT_EQ(a.outLeft, b.outLeft);
        ASSERT_EQ(a.outRight, b.outRight);
    }

    EXPECT_EQ(allValues(), before);
    reference->deactivate(reference);
    reference->destroy(reference);
}

//==================================================================================================
// State

TEST_F(ClapParameterTest, StateIsTheProcessorsBinaryXml)
{
    // Layout: four magic bytes, a four-byte length read in native byte order, the XML text and a
    // terminating zero. The size check makes length count the text without the zero: a length of
    // 1000 means 1009 bytes in all.
    const auto bytes = saveState();
    ASSERT_GT(bytes.size(), 9u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "VC2!");

    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 4, 4);
    ASSERT_EQ(bytes.size(), 9u + length) << "magic, length, text and its terminating zero";
    EXPECT_EQ(bytes.back(), 0);
    const std::string xml(bytes.begin() + 8, bytes.end() - 1);
    EXPECT_NE(xml.find("<QuenorNimbraState>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("id=\"mix\""), std::string::npos);
}

TEST_F(ClapParameterTest, StateRoundTripRestoresValuesAndAsksTheHostToRescan)
{
    // Three non-default values are saved, then changed, so the load below has something to
    // restore.
    setByFlush(mixId, 12.3);
    setByFlush(algorithmId, 6.0);
    setByFlush(freezeId, 1.0);
    const auto saved = saveState();
    const auto savedValues = allValues();

    setByFlush(mixId, 80.0);
    setByFlush(algorithmId, 1.0);
    setByFlush(freezeId, 0.0);
    ASSERT_NE(allValues(), savedValues);

    host.rescans.clear();
    MemoryInputStream trickle(saved, 3);  // a host that hands the bytes over three at a time
    ASSERT_TRUE(state()->load(plugin, &trickle.stream));
    EXPECT_EQ(allValues(), savedValues);
    // Saving right after the load gives back exactly the loaded bytes.
    EXPECT_EQ(saveState(), saved) << "the bytes pass through unchanged";
    ASSERT_FALSE(host.rescans.empty());
    // A successful load asks the host to rescan, with the values flag set.
    EXPECT_NE(host.rescans.back() & CLAP_PARAM_RESCAN_VALUES, 0u);
}

TEST_F(ClapParameterTest, DamagedStateIsRefusedAndChangesNothing)
{
    setByFlush(mixId, 12.3);
    const auto saved = saveState();
    setByFlush(mixId, 80.0);
    const auto current = saveState();
    const auto currentValues = allValues();

    auto truncated = saved;
    // Dropping the last 20 bytes cuts into the XML text and its terminator.
    truncated.resize(saved.size() - 20);

    auto renamed = saved;
    const std::string root = "QuenorNimbraState";
    // The first letter of the root element's name becomes 'X', so the text is well formed but has
    // the wrong root.
    const auto at = std::search(renamed.begin(), renamed.end(), root.begin(), root.end());
    ASSERT_NE(at, renamed.end());
    *at = 'X';

    auto badLength = saved;
    // Overwrites the last of the four length bytes, so the length no longer agrees with the bytes
    // that follow.
    badLength[7] = 0x7F;

    auto badMagic = saved;
    badMagic[0] = 'W';

    auto brokenCharacter = saved;
    *std::search(brokenCharacter.begin(), brokenCharacter.end(), root.begin(), root.end()) = 0xF9;

    // Each damaged copy must be refused and must leave the saved bytes, every value and the rescan
    // list as they were.
    for (const auto* bytes : { &truncated, &renamed, &badLength, &badMagic, &brokenCharacter })
    {
        host.rescans.clear();
        MemoryInputStream stream(*bytes);
        EXPECT_FALSE(state()->load(plugin, &stream.stream));
        EXPECT_EQ(saveState(), current);
        EXPECT_EQ(allValues(), currentValues);
        EXPECT_TRUE(host.rescans.empty()) << "nothing changed, nothing to rescan";
    }
}

//==================================================================================================
// Tail

TEST_F(ClapParameterTest, TailFollowsDecayCharacterAndHostTempo)
{
    activate(48000.0, 256);
    const auto* tail = extension<clap_plugin_tail_t>(CLAP_EXT_TAIL);
    // The tail is queried only after activation, when the sample rate is known.
    EXPECT_EQ(tail->get(plugin), 264000u) << "(5 s + 0.5 s) at 48 kHz";

    setByFlush(algorithmId, 7.0);  // Spume: four seconds more
    // (5 + 0.5 + 4) s × 48000 = 456000 frames.
    EXPECT_EQ(tail->get(plugin), 456000u);

    setByFlush(algorithmId, 6.0);  // Undertow: 800 / tempo seconds more, 120 BPM without a host tempo
    EXPECT_NEAR((double) tail->get(plugin), (5.5 + 800.0 / 120.0) * 48000.0, 1.0);

    // A block that carries a playing transport at 60 BPM changes the tempo the tail uses: (5.5 +
    // 800 / 60) s × 48000 is about 904000 frames.
    auto transport = makePlayingTransport(60.0, 0.0, 0.0);
    StereoBlock block(256, true);
    auto process = block.makeProcess(nullptr, nullptr, &transport);
    ASSERT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
    EXPECT_NEAR((double) tail->get(plugin), (5.5 + 800.0 / 60.0) * 48000.0, 1.0);

    setByFlush(algorithmId, 0.0);
    setByFlush(decayId, 30.0);
    // Back at the first character with Decay at its maximum: (30 + 0.5) s × 48000 = 1464000
    // frames.
    EXPECT_EQ(tail->get(plugin), 1464000u);
}

}  // namespace quenor::clap::test
