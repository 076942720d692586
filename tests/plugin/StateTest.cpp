/*
 * Tests how the processor saves and restores its parameters. Each test fixture moves parameters
 * off their defaults, saves a block and loads it into this or a fresh instance, then compares raw
 * values in ids::all order. The tests check the block's layout as JUCE binary XML and that a valid
 * load tells the host of exactly one program change. They also check that malformed blocks change
 * nothing and notify nobody, that non-finite saved values fall back to defaults, and that a
 * self-contradicting block saves what it loaded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ProcessorFixture.h"

namespace
{
namespace ids = quenor::parameterIds;

// Counts the host notifications that a restored program causes.
struct ProgramChangeCounter : juce::AudioProcessorListener
{
    // This override has to be present, but parameter changes are not counted, only program
    // changes.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++programChanges;
    }
    int programChanges = 0;
};

class StateTest : public ::testing::Test, protected ProcessorFixture
{
protected:
    // The listener is removed in the destructor body, which runs before the counter member and the
    // fixture's processor are destroyed, so the processor never holds a dangling listener.
    StateTest() { processor.addListener(&counter); }
    ~StateTest() override { processor.removeListener(&counter); }

    // Moves every parameter away from its default, each to a different place.
    void setEveryParameterOffDefault()
    {
        // The offset starts at 0.13 and grows by 0.07 per parameter, so for 13 parameters it runs
        // from 0.13 to 0.97 and never wraps to 0. A default of 0.5 becomes 0.63 for the first
        // parameter and 0.7 for the second.
        float t = 0.13f;
        for (auto* p : processor.getParameters())
        {
            // fmod wraps the sum back into [0, 1), so 0.9 + 0.13 becomes 0.03.
            p->setValueNotifyingHost(std::fmod(p->getDefaultValue() + t, 1.0f));
            t += 0.07f;
        }
    }

    // The values come in ids::all order, so index i of the result lines up with ids::all[i].
    std::vector<float> rawValues()
    {
        std::vector<float> values;
        for (const char* id : ids::all)
            values.push_back(rawValue(id));
        return values;
    }

    ProgramChangeCounter counter;
};

std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

juce::MemoryBlock binaryOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// JUCE's binary XML around a text as it is, which copyXmlToBinary would have made well-formed.
juce::MemoryBlock binaryOfText(const juce::String& text)
{
    juce::MemoryBlock block;
    // The length field counts the UTF-8 bytes without the terminating NUL, but the appended text
    // includes the NUL (+1). This gives the 8 + length + 1 layout that the block test checks.
    const auto length = static_cast<juce::uint32>(text.getNumBytesAsUTF8());
    block.append("VC2!", 4);
    block.append(&length, 4);
    block.append(text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    return block;
}

std::uint32_t littleEndianWordAt(const juce::MemoryBlock& block, size_t offset)
{
    // offset + 4 must not exceed the block size. The bytes are put together low first, so the
    // result does not depend on the host's byte order.
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData()) + offset;
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
         | std::uint32_t(bytes[3]) << 24;
}

TEST_F(StateTest, RoundTripIntoAFreshInstanceRestoresEveryValue)
{
    setEveryParameterOffDefault();
    const auto saved = rawValues();
    const auto block = saveState();

    ProcessorFixture fresh;
    // Each value must differ from the fresh default first, or the round trip below would pass
    // without restoring anything.
    for (size_t i = 0; i < ids::all.size(); ++i)
        ASSERT_NE(fresh.rawValue(ids::all[i]), saved[i]) << ids::all[i] << " did not move off its default";

    fresh.processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    for (size_t i = 0; i < ids::all.size(); ++i)
        EXPECT_EQ(fresh.rawValue(ids::all[i]), saved[i]) << ids::all[i];
}

TEST_F(StateTest, BlockIsJuceBinaryXmlWithOneParamPerParameter)
{
    const auto block = saveState();
    // The minimum is the 4-byte magic, the 4-byte length and the NUL terminator.
    ASSERT_GT(block.getSize(), 9u);

    EXPECT_EQ(std::memcmp(block.getData(), "VC2!", 4), 0);
    // The same magic read as one little-endian word, which pins down the byte order of the header.
    EXPECT_EQ(littleEndianWordAt(block, 0), 0x21324356u);

    const auto textLength = littleEndianWordAt(block, 4);
    // The block holds nothing beyond header, text and terminator.
    ASSERT_EQ(block.getSize(), 8u + textLength + 1u);
    EXPECT_EQ(static_cast<const char*>(block.getData())[8 + textLength], '\0');

    const juce::String text = juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8,
                                                     static_cast<int>(textLength));
    // The length field counts bytes, not characters, and it matches the decoded text.
    EXPECT_EQ(static_cast<juce::uint32>(text.getNumBytesAsUTF8()), textLength);
    EXPECT_FALSE(text.containsChar('\n'));
    EXPECT_TRUE(text.contains("<QuenorNimbraState>")) << text;

    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("QuenorNimbraState"));
    // One PARAM element per parameter; the loop below checks that each id is present.
    EXPECT_EQ(xml->getNumChildElements(), 13);

    juce::StringArray idsSeen;
    for (auto* param : xml->getChildIterator())
    {
        EXPECT_TRUE(param->hasTagName("PARAM"));
        EXPECT_TRUE(param->hasAttribute("value"));
        idsSeen.add(param->getStringAttribute("id"));
    }
    for (const char* id : ids::all)
        EXPECT_TRUE(idsSeen.contains(id)) << id;
}

TEST_F(StateTest, ValidStateTellsTheHostTheProgramChanged)
{
    const auto block = saveState();
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(counter.programChanges, 1);
}

struct BadBlock
{
    const char* what;
    juce::MemoryBlock bytes;
};

std::vector<BadBlock> badBlocks(const juce::MemoryBlock& valid)
{
    std::vector<BadBlock> blocks;
    blocks.push_back({ "empty", {} });

    // The fixed seed makes the random block the same on every run.
    juce::Random random(1234);
    juce::MemoryBlock noise(512);
    random.fillBitsRandomly(noise.getData(), noise.getSize());
    blocks.push_back({ "random", noise });

    // Only the magic and the length field are kept, so the length promises text that is not there.
    blocks.push_back({ "header only", juce::MemoryBlock(valid.getData(), 8) });
    // Half of a valid block: the declared length runs past the end.
    blocks.push_back({ "truncated", juce::MemoryBlock(valid.getData(), valid.getSize() / 2) });

    auto wrongRoot = xmlOf(valid);
    wrongRoot->setTagName("SomeOtherState");
    blocks.push_back({ "wrong root", binaryOf(*wrongRoot) });

    // Valid XML text with no magic and no length field in front of it.
    const auto text = xmlOf(valid)->toString();
    blocks.push_back({ "header-less XML", juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()) });

    juce::MemoryBlock zeroLength(valid);
    // Bytes 4 to 7 hold the length field; zeroing them declares empty text in front of a full
    // document.
    std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);
    blocks.push_back({ "zero length field", zeroLength });

    juce::MemoryBlock notXml;
    notXml.append("VC2!", 4);
    // The length of 5 covers the five '<' characters, and the 6 appended bytes add the NUL.
    const juce::uint32 notXmlLength = 5;
    notXml.append(&notXmlLength, 4);
    notXml.append("<<<<<", 6);
    blocks.push_back({ "header with text that is not XML", notXml });

    // JUCE's reader decodes UTF-8 without bounds; a sequence cut short must never reach it.
    juce::MemoryBlock brokenCharacter;
    const char brokenText[] = "<QuenorNimbraState>\xF9";
    // sizeof counts the literal's NUL, which the length excludes but the append below includes.
    const juce::uint32 brokenLength = sizeof(brokenText) - 1;
    brokenCharacter.append("VC2!", 4);
    brokenCharacter.append(&brokenLength, 4);
    brokenCharacter.append(brokenText, sizeof(brokenText));
    blocks.push_back({ "text ending inside a multi-byte character", brokenCharacter });

    // Nor a character reference that runs into the end, which JUCE's reader steps past.
    juce::MemoryBlock openReference;
    const char referenceText[] = "<QuenorNimbraState><PARAM id=\"mix\" value=\"&#x3";
    const juce::uint32 referenceLength = sizeof(referenceText) - 1;
    openReference.append("VC2!", 4);
    openReference.append(&referenceLength, 4);
    openReference.append(referenceText, sizeof(referenceText));
    blocks.push_back({ "text ending inside a character reference", openReference });

    // Nor a processing instruction followed by text inside an element, on which it loops for ever.
    auto instruction = xmlOf(valid)->toString(juce::XmlElement::TextFormat().singleLine());
    // Puts a processing instruction and loose text just before the mix PARAM.
    instruction = instruction.replace("<PARAM id=\"mix\"", "<?x?>text<PARAM id=\"mix\"");
    blocks.push_back({ "processing instruction inside an element", binaryOfText(instruction) });

    // Nor entities from a document type, which it expands into elements and reads past.
    blocks.push_back({ "document type with an entity",
                       binaryOfText("<!DOCTYPE QuenorNimbraState [<!ENTITY e \"<PARAM id='mix' value='3'/>\">]>"
                                    "<QuenorNimbraState>&e;</QuenorNimbraState>") });
    return blocks;
}

TEST_F(StateTest, BadBlocksChangeNothingAndNotifyNobody)
{
    setEveryParameterOffDefault();
    const auto before = rawValues();
    const auto valid = saveState();

    for (const auto& bad : badBlocks(valid))
    {
        SCOPED_TRACE(bad.what);
        processor.setStateInformation(bad.bytes.getData(), static_cast<int>(bad.bytes.getSize()));
        // Checked after every block, so a change or notification from any single bad block fails
        // the test under its SCOPED_TRACE name.
        EXPECT_EQ(rawValues(), before);
        EXPECT_EQ(counter.programChanges, 0);
    }

    // A null pointer with size 0 must also leave every value as it was.
    processor.setStateInformation(nullptr, 0);
    EXPECT_EQ(rawValues(), before);
}

// JUCE reads "nan" and "inf" as numbers, so without care a saved state could put them straight into a
// parameter and from there into the tail length; an exponent of ten digits overflows JUCE's reader.
TEST_F(StateTest, NonFiniteSavedValuesBecomeTheParameterDefault)
{
    // These premises show that JUCE itself turns the strings into non-finite floats, so the test
    // really feeds such values.
    ASSERT_TRUE(std::isnan(juce::String("nan").getFloatValue()));
    ASSERT_TRUE(std::isinf(juce::String("-inf").getFloatValue()));

    const std::pair<const char*, const char*> poisoned[] { { ids::decay, "nan" },      { ids::mix, "inf" },
                                                          { ids::algorithm, "-inf" }, { ids::lowCut, "NaN" },
                                                          { ids::size, "-nan" },      { ids::freeze, "inf" },
                                                          { ids::width, "1e-99999999999" } };

    setEveryParameterOffDefault();
    auto xml = xmlOf(saveState());
    for (auto* param : xml->getChildIterator())
        for (const auto& [id, text] : poisoned)
            if (param->getStringAttribute("id") == id)
                param->setAttribute("value", text);
    // Taken before the load, from the off-default values: the parameters that were not poisoned
    // must come back exactly.
    const auto expectedOthers = rawValues();

    // A fresh instance, so a poisoned value cannot simply keep the value it had before.
    ProcessorFixture fresh;
    const auto block = binaryOf(*xml);
    fresh.processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));

    for (size_t i = 0; i < ids::all.size(); ++i)
    {
        const char* id = ids::all[i];
        SCOPED_TRACE(id);
        const float value = fresh.rawValue(id);
        ASSERT_TRUE(std::isfinite(value));

        const bool wasPoisoned = std::any_of(std::begin(poisoned), std::end(poisoned),
                                             [id](const auto& entry) { return juce::String(entry.first) == id; });
        auto& p = fresh.parameter(id);
        // The default is normalized, so it is converted to the raw range before comparing.
        EXPECT_EQ(value, wasPoisoned ? p.convertFrom0to1(p.getDefaultValue()) : expectedOthers[i]);
    }

    // Decay was poisoned with "nan", so the tail length must be its default plus 0.5 and stay
    // finite.
    EXPECT_DOUBLE_EQ(fresh.processor.getTailLengthSeconds(), static_cast<double>(fresh.rawValue(ids::decay)) + 0.5);
}
} // namespace

namespace
{
// A damaged block can say two things about one parameter (here a second value attribute, in a block
// the state fuzzer made); what the parameter takes is what the next save says, so it reloads the same.
TEST_F(StateTest, AStateThatContradictsItselfSavesWhatItLoaded)
{
    juce::MemoryBlock block;
    // QN_FUZZ_CORPUS_DIR is the fuzzer's corpus directory; the file holds a block with a value
    // attribute given twice.
    const auto file = juce::File(QN_FUZZ_CORPUS_DIR).getChildFile("processor-state/regression-value-attribute-twice");
    ASSERT_TRUE(file.loadFileAsData(block)) << file.getFullPathName();

    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    // The damaged block is still accepted as a valid program change, not rejected.
    ASSERT_EQ(counter.programChanges, 1);
    const auto loaded = rawValues();

    ProcessorFixture reloaded;
    // Saved from the processor that loaded the damaged block; reloading it must give the same
    // values that this processor holds.
    const auto saved = saveState();
    reloaded.processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    for (size_t i = 0; i < ids::all.size(); ++i)
        EXPECT_EQ(reloaded.rawValue(ids::all[i]), loaded[i]) << ids::all[i];
}
} // namespace
