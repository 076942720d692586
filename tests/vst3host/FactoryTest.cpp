/*
 * Loads the built module with dlopen and reads its factory through the raw VST3 interfaces, as a
 * host's scanner would. It checks the exported entry points, the factory and class info, and the
 * class IDs, and a last test checks that JUCE's own scan of the bundle reports the same identity.
 * SetUp opens the module, calls ModuleEntry and takes the factory, and TearDown undoes those steps
 * in reverse order. Expected class IDs are rebuilt from four words by classIdFromWords and
 * compared as uppercase hex text, so a mismatch prints readably.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>
#pragma GCC diagnostic pop

#include "LoadedPlugin.h"

// The module's factory read through the VST3 interfaces themselves, as a host's scanner reads it.
namespace
{
using namespace Steinberg;

using ModuleEntryFunction = bool (*)(void*);
using ModuleExitFunction = bool (*)();
using GetFactoryFunction = IPluginFactory* (*)();

class FactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with
        // dlerror's message rather than at a later call.
        module = dlopen(vst3host::modulePath, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();

        auto entry = reinterpret_cast<ModuleEntryFunction>(dlsym(module, "ModuleEntry"));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry(module));
        // Set only after ModuleEntry succeeds, so TearDown calls ModuleExit only when there is an
        // entry to balance.
        entered = true;

        auto getFactory = reinterpret_cast<GetFactoryFunction>(dlsym(module, "GetPluginFactory"));
        ASSERT_NE(getFactory, nullptr);
        factory = getFactory();
        ASSERT_NE(factory, nullptr);
    }

    // Undoes SetUp in reverse: the factory is released before ModuleExit, and dlclose comes last
    // because the function pointers point into the module. Each step is guarded because a failed
    // ASSERT in SetUp returns early, leaving the later members at their defaults.
    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
        {
            EXPECT_TRUE(reinterpret_cast<ModuleExitFunction>(dlsym(module, "ModuleExit"))());
        }
        if (module != nullptr)
            dlclose(module);
    }

    void* module = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

// A class ID from its four words. Outside Windows the VST3 SDK stores each word big-endian (Windows
// stores the first two in COM order), so the text form of the ID reads the same on every platform.
std::array<std::uint8_t, 16> classIdFromWords(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3)
{
    std::array<std::uint8_t, 16> bytes {};
    const std::uint32_t words[] { w0, w1, w2, w3 };
    // Word i fills bytes 4i to 4i+3, most significant byte first, so 0xABCDEF01 becomes AB CD EF
    // 01.
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[static_cast<size_t>(i * 4 + b)] = static_cast<std::uint8_t>(words[i] >> (24 - 8 * b));
    return bytes;
}

std::array<std::uint8_t, 16> bytesOf(const TUID cid)
{
    std::array<std::uint8_t, 16> bytes {};
    std::memcpy(bytes.data(), cid, 16);
    return bytes;
}

std::string hexOf(const std::array<std::uint8_t, 16>& bytes)
{
    std::string text;
    for (auto b : bytes)
        text += juce::String::toHexString(b).paddedLeft('0', 2).toUpperCase().toStdString();
    return text;
}

constexpr std::uint32_t manufacturerCode = 0x5175656E; // "Quen"
constexpr std::uint32_t pluginCode = 0x516E5276;       // "QnRv"

TEST_F(FactoryTest, ModuleExportsTheLinuxEntryPointsOnly)
{
    EXPECT_NE(dlsym(module, "GetPluginFactory"), nullptr);
    EXPECT_NE(dlsym(module, "ModuleEntry"), nullptr);
    EXPECT_NE(dlsym(module, "ModuleExit"), nullptr);
    // The Windows-style InitDll and ExitDll must be absent, leaving only the ModuleEntry and
    // ModuleExit pair checked above.
    EXPECT_EQ(dlsym(module, "InitDll"), nullptr);
    EXPECT_EQ(dlsym(module, "ExitDll"), nullptr);
}

TEST_F(FactoryTest, FactoryInfo)
{
    PFactoryInfo info {};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Quenor Nimbra");
    EXPECT_STREQ(info.url, "");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    // Pins the flag's numeric value as well as the named constant.
    EXPECT_EQ(info.flags, 16);
    EXPECT_EQ(factory->countClasses(), 2);
}

struct ClassRow
{
    const char* category;
    std::uint32_t w0, w1;
};

// Index 0 is the audio processor component, index 1 its edit controller.
const ClassRow classTable[] {
    { "Audio Module Class", 0xABCDEF01, 0x9182FAEB },
    { "Component Controller Class", 0xABCDEF01, 0x1234ABCD },
};

TEST_F(FactoryTest, ClassInfo)
{
    // Queried from the same factory; getClassInfo2 adds the subcategories, vendor and versions
    // that the basic info lacks. A null result means the factory does not offer IPluginFactory2.
    FUnknownPtr<IPluginFactory2> factory2(factory);
    ASSERT_TRUE(factory2);

    for (int32 index = 0; index < 2; ++index)
    {
        const auto& row = classTable[index];
        SCOPED_TRACE(row.category);

        PClassInfo info {};
        ASSERT_EQ(factory->getClassInfo(index, &info), kResultOk);
        EXPECT_STREQ(info.category, row.category);
        EXPECT_STREQ(info.name, "Quenor Nimbra");
        EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ(info.cardinality, 0x7FFFFFFF);

        const auto expectedId = classIdFromWords(row.w0, row.w1, manufacturerCode, pluginCode);
        EXPECT_EQ(hexOf(bytesOf(info.cid)), hexOf(expectedId));
        // Bytes 8 to 15 hold the last two words stored big-endian, so they read as the characters
        // of the manufacturer and plug-in codes.
        EXPECT_EQ(std::memcmp(info.cid + 8, "QuenQnRv", 8), 0);
        std::cout << "    class " << index << " (" << row.category << ") ID " << hexOf(bytesOf(info.cid)) << '\n';

        PClassInfo2 info2 {};
        ASSERT_EQ(factory2->getClassInfo2(index, &info2), kResultOk);
        EXPECT_EQ(std::memcmp(info2.cid, info.cid, 16), 0);
        EXPECT_STREQ(info2.category, row.category);
        EXPECT_STREQ(info2.name, "Quenor Nimbra");
        EXPECT_EQ(info2.classFlags, 0u);
        EXPECT_STREQ(info2.subCategories, "Fx|Reverb|Stereo");
        EXPECT_STREQ(info2.vendor, "Quenor Nimbra");
        EXPECT_STREQ(info2.version, "0.24.0");
        EXPECT_STREQ(info2.sdkVersion, kVstVersionString);
        std::cout << "    class " << index << " SDK version " << info2.sdkVersion << '\n';
    }

    // No index past countClasses() is asked for: JUCE 7.0.5's factory does not bound-check it.
}

TEST_F(FactoryTest, ClassIdsDifferOnlyInTheSecondWord)
{
    PClassInfo component {}, controller {};
    ASSERT_EQ(factory->getClassInfo(0, &component), kResultOk);
    ASSERT_EQ(factory->getClassInfo(1, &controller), kResultOk);
    // Component and controller share the first word and the last two and must differ in the
    // second, matching the two rows of classTable.
    EXPECT_EQ(std::memcmp(component.cid, controller.cid, 4), 0);
    EXPECT_NE(std::memcmp(component.cid + 4, controller.cid + 4, 4), 0);
    EXPECT_EQ(std::memcmp(component.cid + 8, controller.cid + 8, 8), 0);
}

TEST(BundleScan, JuceFindsOneEffectWithTheIdentity)
{
    const auto found = vst3host::scanBundle();
    // Exactly one description: the edit controller class does not show up as an effect of its own.
    ASSERT_EQ(found.size(), 1);
    const auto& d = *found[0];
    EXPECT_EQ(d.name, "Quenor Nimbra");
    EXPECT_EQ(d.manufacturerName, "Quenor Nimbra");
    EXPECT_EQ(d.version, "0.24.0");
    EXPECT_EQ(d.category, "Fx|Reverb|Stereo");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);
}
} // namespace
