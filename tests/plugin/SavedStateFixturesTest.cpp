#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProcessorFixture.h"

// States saved by version 0.24.0, kept as files: users' sessions hold exactly these bytes, so each
// must go on loading to the parameters it was saved with, whatever changes in the code.
namespace
{
namespace ids = quenor::parameterIds;

// Raw values in the layout order: algorithm, mix, decay, size, preDelay, lowCut, highDamping,
// evolution, width, focus, freeze, harmony, monoSafe.
using Values = std::array<float, ids::all.size()>;

struct SavedState
{
    std::string file;
    Values values;
};

std::vector<SavedState> savedStates()
{
    std::vector<SavedState> states {
        { "defaults", { 0, 35, 5, 100, 20, 80, 9000, 35, 100, 100, 0, 0, 0 } },
        { "lowest", { 0, 0, 0.2f, 0, 0, 20, 1000, 0, 0, 0, 0, 0, 0 } },
        { "highest", { 7, 100, 30, 200, 250, 1000, 20000, 100, 200, 100, 1, 100, 1 } },
    };

    // One session per character, every other parameter somewhere of its own as well.
    const float decays[] { 0.5f, 1, 2, 3, 4.5f, 8, 12, 25 };
    const float lowCuts[] { 20, 40, 60, 80, 120, 200, 400, 800 };
    for (int i = 0; i < 8; ++i)
    {
        const auto f = static_cast<float>(i);
        states.push_back({ std::string("character-") + quenor::characterNames[static_cast<size_t>(i)],
                           { f, 20 + 10 * f, decays[i], 25 + 25 * f, 5 + 10 * f, lowCuts[i], 2000 + 2000 * f,
                             12.5f * f, 25 * f, 100 - 12.5f * f, static_cast<float>(i % 2), 12.5f * f,
                             static_cast<float>((i / 2) % 2) } });
    }
    return states;
}

juce::File fixtureFile(const std::string& name)
{
    return juce::File(QN_STATE_FIXTURES_DIR).getChildFile(name + ".state");
}

void setRawValues(ProcessorFixture& instance, const Values& values)
{
    for (size_t i = 0; i < ids::all.size(); ++i)
        instance.setRawValue(ids::all[i], values[i]);
}

TEST(SavedStateFixtures, EachLoadsToTheParametersItWasSavedWith)
{
    for (const auto& state : savedStates())
    {
        SCOPED_TRACE(state.file);
        juce::MemoryBlock bytes;
        ASSERT_TRUE(fixtureFile(state.file).loadFileAsData(bytes)) << fixtureFile(state.file).getFullPathName();

        // Start from somewhere else, so a state that loads nothing cannot pass.
        ProcessorFixture fresh;
        setRawValues(fresh, state.file == "highest" ? savedStates()[1].values : savedStates()[2].values);

        fresh.processor.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        // Decay and Low Cut map a value through their curve and back when it is set, which may land
        // one float step off the round number in the table; everything else is exact.
        for (size_t i = 0; i < ids::all.size(); ++i)
            EXPECT_NEAR(fresh.rawValue(ids::all[i]), state.values[i], 2e-6f * std::max(1.0f, state.values[i]))
                << ids::all[i];
    }
}

// Writes the files again, only when asked (QN_WRITE_STATE_FIXTURES=1): kept files are never replaced
// by a test run, since replacing them is exactly what must not happen silently.
TEST(SavedStateFixtures, WriteFixtures)
{
    if (std::getenv("QN_WRITE_STATE_FIXTURES") == nullptr)
        GTEST_SKIP() << "set QN_WRITE_STATE_FIXTURES=1 to write the saved-state files";

    for (const auto& state : savedStates())
    {
        ProcessorFixture saver;
        if (state.file != "defaults")
            setRawValues(saver, state.values);
        const auto block = saver.saveState();
        ASSERT_TRUE(fixtureFile(state.file).replaceWithData(block.getData(), block.getSize()));
    }
}
} // namespace
