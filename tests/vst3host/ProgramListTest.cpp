#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

#include "LoadedPlugin.h"

// The program list as a VST3 host reads it from the plug-in's units: one list holding one program,
// which hosts show in their preset menus and validators require to have a name.
namespace
{
juce::String toJuceString(const Steinberg::Vst::String128 text)
{
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(text)));
}

TEST(ProgramList, TheOneProgramIsNamedDefault)
{
    auto plugin = vst3host::createInstance();
    ASSERT_NE(plugin, nullptr);
    auto* component = vst3host::componentOf(*plugin);
    ASSERT_NE(component, nullptr);
    Steinberg::FUnknownPtr<Steinberg::Vst::IUnitInfo> units(component);
    ASSERT_TRUE(units);

    ASSERT_EQ(units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ(units->getProgramListInfo(0, list), Steinberg::kResultTrue);
    ASSERT_EQ(list.programCount, 1);

    // The root unit points at this list, which is how hosts find it.
    Steinberg::Vst::UnitInfo root {};
    ASSERT_EQ(units->getUnitInfo(0, root), Steinberg::kResultTrue);
    EXPECT_EQ(root.programListId, list.id);

    Steinberg::Vst::String128 name {};
    ASSERT_EQ(units->getProgramName(list.id, 0, name), Steinberg::kResultTrue);
    EXPECT_EQ(toJuceString(name), "Default");

    plugin->releaseResources();
}
} // namespace
