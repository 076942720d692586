/*
 * Tests the processor as a host drives it. The tests cover tail length per character and tempo,
 * bus layouts and odd buffers, reactivation at other rates, finite output under extreme settings,
 * and per-instance seeds, plus the ParameterMapping functions that turn raw values and play-head
 * data into engine inputs. processStereoBlock runs one silent block, which is how setting and
 * tempo changes reach the processor before getTailLengthSeconds is read. FakePlayHead returns
 * whatever position a case stores, and positionWith builds those positions with each field present
 * or absent. Each table row carries a label shown through SCOPED_TRACE, so a failure names its
 * row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ProcessorFixture.h"
#include "plugin/ParameterMapping.h"

namespace
{
namespace ids = quenor::parameterIds;
using quenor::dsp::TransportInfo;
// Used in the tables to feed non-finite tempos and positions.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct FakePlayHead : juce::AudioPlayHead
{
    // An empty Optional stands for a host that gives no position at all.
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

// An empty Optional leaves that field unset, as a host that does not know it would.
juce::AudioPlayHead::PositionInfo positionWith(juce::Optional<double> bpm, juce::Optional<double> ppq, bool playing)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm(bpm);
    info.setPpqPosition(ppq);
    info.setIsPlaying(playing);
    return info;
}

class ProcessorTest : public ::testing::Test, protected ProcessorFixture
{
protected:
    // The buffer is cleared, so the block carries silence; callers read only tail length
    // afterwards.
    void processStereoBlock(int numSamples = 256)
    {
        juce::AudioBuffer<float> buffer(2, numSamples);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }
};

// --- tail length ----------------------------------------------------------------------------------

constexpr double justBelow800 = 799.9999999999999;

struct TailCase
{
    const char* what;
    int character;
    float decaySeconds;
    bool withPlayHead;
    // The tempo the play head reports for the case.
    double hostTempo;
    double rememberedTempo; // what the Undertow term divides by
};

const TailCase tailCases[] {
    { "Default", 0, 5.0f, true, 120.0, 120.0 },
    { "Veil, longest decay", 3, 30.0f, true, 120.0, 120.0 },
    { "Spume", 7, 5.0f, true, 120.0, 120.0 },
    { "Spume, shortest decay", 7, 0.2f, false, 0.0, 120.0 },
    { "Undertow at 120", 6, 5.0f, true, 120.0, 120.0 },
    { "Undertow at 90", 6, 2.5f, true, 90.0, 90.0 },
    { "Undertow at 10 held to 20", 6, 5.0f, true, 10.0, 20.0 },
    { "Undertow at 2000 held to 999", 6, 5.0f, true, 2000.0, 999.0 },
    { "Undertow, no play head", 6, 5.0f, false, 0.0, 120.0 },
    { "Undertow, NaN tempo", 6, 5.0f, true, nan, 120.0 },
    { "Undertow, infinite tempo", 6, 5.0f, true, inf, 120.0 },
    { "Undertow, tempo 0", 6, 5.0f, true, 0.0, 120.0 },
    { "Undertow, negative tempo", 6, 5.0f, true, -140.0, 120.0 },
    { "Current", 4, 12.0f, true, 2000.0, 999.0 },
};

// The expected tail is decay + 0.5 s. Undertow (6) adds justBelow800 divided by the remembered
// tempo, so at 120 BPM 799.9999999999999 / 120 ≈ 6.667 and 5 s of decay give about 12.167 s. Spume
// (7) adds 4 s.
TEST_F(ProcessorTest, TailLength)
{
    FakePlayHead playHead;
    for (const auto& c : tailCases)
    {
        SCOPED_TRACE(c.what);
        // Settings change first, then one block runs so the processor reads them and the play
        // head's tempo before the tail is asked for.
        setRawValue(ids::algorithm, static_cast<float>(c.character));
        setRawValue(ids::decay, c.decaySeconds);
        playHead.position = positionWith(c.hostTempo, 0.0, true);
        processor.setPlayHead(c.withPlayHead ? &playHead : nullptr);
        processStereoBlock();

        // The stored decay is read back rather than the case's figure, so range rounding cannot
        // cause a mismatch.
        const double tail = static_cast<double>(rawValue(ids::decay)) + 0.5;
        double expected = tail;
        if (c.character == 6)
            expected = justBelow800 / c.rememberedTempo + tail;
        if (c.character == 7)
            expected = tail + 4.0;
        EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), expected);
    }
    // Detached before playHead leaves scope.
    processor.setPlayHead(nullptr);
}

TEST_F(ProcessorTest, TailLengthOfUndertowAtDefaultsIsTheDocumentedFigure)
{
    // The default decay is stored as 5 s plus the range's rounding (under a microsecond).
    setRawValue(ids::algorithm, 6.0f);
    // 6.666666666666666 is justBelow800 / 120, the tempo a fresh instance without a play head
    // uses.
    EXPECT_NEAR(processor.getTailLengthSeconds(), 5.5 + 6.666666666666666, 1e-6);
}

TEST_F(ProcessorTest, TailLengthStaysFiniteWhateverTheDecayHolds)
{
    // Writes straight into the atomic behind decay, which bypasses the range, to store NaN and
    // infinities that setRawValue could not.
    auto* decay = processor.getValueTreeState().getRawParameterValue(ids::decay);
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        // 0 gives the plain tail; 6 and 7 are the characters that add terms.
        for (int character : { 0, 6, 7 })
        {
            SCOPED_TRACE(juce::String(bad) + " with character " + juce::String(character));
            setRawValue(ids::algorithm, static_cast<float>(character));
            decay->store(bad);
            EXPECT_TRUE(std::isfinite(processor.getTailLengthSeconds()));
        }
    }
}

// --- buses and odd buffers ------------------------------------------------------------------------

TEST_F(ProcessorTest, DeclaresOneStereoInputAndOutput)
{
    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor.getLatencySamples(), 0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getProgramName(0), "Default");
    EXPECT_EQ(processor.getName(), "Quenor Nimbra");
}

TEST_F(ProcessorTest, OnlyStereoInStereoOutIsAccepted)
{
    using Set = juce::AudioChannelSet;
    // Each pair is refused: mono on either side, a disabled bus, or any multichannel set.
    const std::pair<Set, Set> refused[] { { Set::mono(), Set::mono() },       { Set::mono(), Set::stereo() },
                                          { Set::stereo(), Set::mono() },     { Set::disabled(), Set::stereo() },
                                          { Set::stereo(), Set::disabled() }, { Set::create5point1(), Set::stereo() },
                                          { Set::stereo(), Set::quadraphonic() } };

    auto layoutOf = [](const Set& in, const Set& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(in);
        layout.outputBuses.add(out);
        return layout;
    };

    EXPECT_TRUE(processor.checkBusesLayoutSupported(layoutOf(Set::stereo(), Set::stereo())));
    for (const auto& [in, out] : refused)
    {
        SCOPED_TRACE(in.getDescription() + " -> " + out.getDescription());
        EXPECT_FALSE(processor.checkBusesLayoutSupported(layoutOf(in, out)));
    }
    // A layout with no buses at all is refused as well.
    EXPECT_FALSE(processor.checkBusesLayoutSupported(juce::AudioProcessor::BusesLayout {}));
}

// One channel of 0.5 in is expected to come out as exactly 0, with no reverb.
TEST_F(ProcessorTest, MonoBufferComesOutSilent)
{
    juce::AudioBuffer<float> buffer(1, 128);
    for (int i = 0; i < 128; ++i)
        buffer.setSample(0, i, 0.5f);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 128), 0.0f);
}

TEST_F(ProcessorTest, ZeroSampleBlockLeavesTheBufferAlone)
{
    float left[4] { 1.0f, 2.0f, 3.0f, 4.0f };
    float right[4] { 5.0f, 6.0f, 7.0f, 8.0f };
    float* channels[] { left, right };
    // The buffer refers to the two arrays rather than copying them, so the checks read what
    // processBlock left there.
    juce::AudioBuffer<float> buffer(channels, 2, 0);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(right[3], 8.0f);
    EXPECT_EQ(processor.readTelemetry().strength, 0.0f);
}

// A host may deactivate and reactivate at another rate between any two blocks.
TEST_F(ProcessorTest, ReactivationAtAnotherRateKeepsProcessing)
{
    juce::MidiBuffer midi;
    for (double rate : { 44100.0, 96000.0, 22050.0, 192000.0, 48000.0 })
    {
        SCOPED_TRACE(rate);
        // Each round releases before preparing again, as in a host's deactivate and reactivate,
        // and sets the rate first so the processor reports it.
        processor.releaseResources();
        processor.setRateAndBufferSizeDetails(rate, 64);
        processor.prepareToPlay(rate, 64);

        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        // One impulse in the left channel. The same buffer is processed again in each block, so
        // each block's output becomes the next block's input.
        buffer.setSample(0, 0, 1.0f);
        for (int block = 0; block < 10; ++block)
        {
            processor.processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
        }
    }
}

// Every character, with loud noise and then with the strangest settings the host can ask for, gives
// finite output.
TEST_F(ProcessorTest, OutputIsFiniteForEveryCharacter)
{
    juce::Random random(7);
    juce::MidiBuffer midi;
    for (int character = 0; character < 8; ++character)
    {
        SCOPED_TRACE(character);
        setRawValue(ids::algorithm, static_cast<float>(character));
        // Every parameter except the character is pushed to one end of its range at random, so
        // each character meets its own mix of minimum and maximum settings.
        for (auto* p : processor.getParameters())
            if (p != &parameter(ids::algorithm))
                p->setValueNotifyingHost(random.nextBool() ? 1.0f : 0.0f);

        for (int block = 0; block < 20; ++block)
        {
            juce::AudioBuffer<float> buffer(2, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(ch, i, random.nextFloat() * 4.0f - 2.0f);
            processor.processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
        }
    }
}

TEST_F(ProcessorTest, InstancesGetDifferentSeeds)
{
    ProcessorFixture a, b;
    // Three instances in all; a's seed must differ from both of the others.
    EXPECT_NE(a.processor.getInstanceSeed(), b.processor.getInstanceSeed());
    EXPECT_NE(a.processor.getInstanceSeed(), processor.getInstanceSeed());
}

// --- per-block mappings ---------------------------------------------------------------------------

TEST(ParameterMapping, CharacterIndex)
{
    // Values round to the nearest index, so 6.5 gives 7 and 0.49 gives 0. Anything that rounds
    // outside 0..7, such as 7.5, -1, 1e9, NaN or infinity, gives 0.
    const std::pair<float, int> cases[] { { 0.0f, 0 },  { 3.0f, 3 },  { 7.0f, 7 },  { 6.5f, 7 },
                                          { 0.5f, 1 },  { 0.49f, 0 }, { 7.4f, 7 },  { 7.5f, 0 },
                                          { -0.4f, 0 }, { -1.0f, 0 }, { 1e9f, 0 },
                                          { std::numeric_limits<float>::quiet_NaN(), 0 },
                                          { std::numeric_limits<float>::infinity(), 0 } };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(quenor::characterIndexForValue(value), expected) << value;
}

TEST(ParameterMapping, SizeFactor)
{
    // 100% gives a factor of 1 and 200% gives 2. Values below 0 are held at 0.15 and values above
    // 200 at 2, while NaN and infinity give 1. 49.999 landing on 0.5 within 2e-5 shows no jump at
    // 50.
    const std::pair<float, float> cases[] { { 0.0f, 0.15f },  { 25.0f, 0.2875f }, { 50.0f, 0.5f },
                                            { 49.999f, 0.5f }, { 100.0f, 1.0f },   { 200.0f, 2.0f },
                                            { -10.0f, 0.15f }, { 300.0f, 2.0f },
                                            { std::numeric_limits<float>::quiet_NaN(), 1.0f },
                                            { std::numeric_limits<float>::infinity(), 1.0f } };
    for (const auto& [percent, expected] : cases)
        EXPECT_NEAR(quenor::sizeFactorForPercent(percent), expected, 2e-5f) << percent;
}

struct TransportCase
{
    const char* what;
    bool hasPosition;
    juce::Optional<double> bpm, ppq;
    bool playing;
    TransportInfo expected;
    float rememberedTempo;
};

// A missing, NaN, zero or infinite tempo is expected to read as 120 with no tempo flag. A missing
// or NaN position gives ppq 0 and is not counted as playing, even while the host plays.
const TransportCase transportCases[] {
    { "no position", false, {}, {}, true, { 0.0, 120.0, false, false }, 120.0f },
    { "empty position", true, {}, {}, true, { 0.0, 120.0, false, false }, 120.0f },
    { "tempo and position", true, 90.0, 12.5, true, { 12.5, 90.0, true, true }, 90.0f },
    { "stopped", true, 140.0, 3.0, false, { 3.0, 140.0, false, true }, 140.0f },
    { "slow tempo", true, 10.0, {}, false, { 0.0, 10.0, false, true }, 20.0f },
    { "fast tempo", true, 2000.0, {}, false, { 0.0, 2000.0, false, true }, 999.0f },
    { "NaN tempo", true, nan, 1.0, true, { 1.0, 120.0, true, false }, 120.0f },
    { "zero tempo", true, 0.0, 1.0, true, { 1.0, 120.0, true, false }, 120.0f },
    { "infinite tempo", true, inf, {}, true, { 0.0, 120.0, false, false }, 120.0f },
    { "NaN position while playing", true, 120.0, nan, true, { 0.0, 120.0, false, true }, 120.0f },
    { "no position while playing", true, 100.0, {}, true, { 0.0, 100.0, false, true }, 100.0f },
};

TEST(ParameterMapping, TransportFromThePlayHead)
{
    for (const auto& c : transportCases)
    {
        SCOPED_TRACE(c.what);
        juce::Optional<juce::AudioPlayHead::PositionInfo> position;
        if (c.hasPosition)
            position = positionWith(c.bpm, c.ppq, c.playing);

        const auto t = quenor::transportFromPosition(position);
        EXPECT_EQ(t.ppq, c.expected.ppq);
        EXPECT_EQ(t.bpm, c.expected.bpm);
        EXPECT_EQ(t.isPlaying, c.expected.isPlaying);
        EXPECT_EQ(t.hasBpm, c.expected.hasBpm);
        // The remembered tempo is held to 20..999, so 10 becomes 20 and 2000 becomes 999, and it
        // is 120 whenever the host gives no usable tempo.
        EXPECT_EQ(quenor::rememberedTempo(t), c.rememberedTempo);
    }
}
} // namespace
