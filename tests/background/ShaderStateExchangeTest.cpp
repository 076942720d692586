// The hand-over of the shader backdrop's state from the message thread to the render thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "ui/background/ShaderState.h"

using quenor::ui::ShaderState;
using quenor::ui::ShaderStateExchange;

// A default-constructed exchange that is read before anything is published must give these values.
// The render side can read at any time, so the starting state has to be usable on its own.
TEST(ShaderStateExchange, StartsAtTheDefaults)
{
    const ShaderStateExchange exchange;
    const auto s = exchange.read();
    EXPECT_EQ(s.character, 0);
    EXPECT_EQ(s.evolution, 0.0f);
    EXPECT_EQ(s.focus, 1.0f);
    EXPECT_FALSE(s.frozen);
    EXPECT_EQ(s.accent, 0xff79cbd0u);
    EXPECT_EQ(s.focalX, 0.5f);
    EXPECT_EQ(s.focalY, 0.5f);
    EXPECT_EQ(s.calmWidth, 0.0f);
}

TEST(ShaderStateExchange, ClampsSettingsAndMapsNonFiniteToZero)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    // Each case gives the inputs to publishSettings and then the values read back for them.
    struct Case
    {
        int character; float evolution, focus, flowX, flowY, strength;
        int expCharacter; float expEvolution, expFocus, expFlowX, expFlowY, expStrength;
    };
    // Case two: -3 becomes 0, NaN evolution becomes 0, focus 2.0 becomes 1.0, and flow 2.5 and
    // -7.0 become 1 and -1. Infinite strength becomes 0, not 1. Case three: -1 evolution, -0.5
    // strength and -inf focus all become 0, and NaN and +inf flow also become 0. The cases bound
    // character to 0..7, evolution, focus and strength to 0..1, and flow to -1..1.
    const Case cases[] = {
        { 9, 0.5f, 0.25f, 0.1f, -0.2f, 0.3f,   7, 0.5f, 0.25f, 0.1f, -0.2f, 0.3f },
        { -3, nan, 2.0f, 2.5f, -7.0f, inf,     0, 0.0f, 1.0f, 1.0f, -1.0f, 0.0f },
        { 4, -1.0f, -inf, nan, inf, -0.5f,     4, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // A fresh exchange for each case, so a value cannot carry over from the case before it.
        ShaderStateExchange exchange;
        // frozen and the accent are the same in every case, and both must come through unchanged.
        exchange.publishSettings(c.character, c.evolution, c.focus, true, c.flowX, c.flowY, c.strength, 0xff102030);
        const auto s = exchange.read();
        EXPECT_EQ(s.character, c.expCharacter);
        EXPECT_EQ(s.evolution, c.expEvolution);
        EXPECT_EQ(s.focus, c.expFocus);
        EXPECT_EQ(s.flowX, c.expFlowX);
        EXPECT_EQ(s.flowY, c.expFlowY);
        EXPECT_EQ(s.strength, c.expStrength);
        EXPECT_TRUE(s.frozen);
        EXPECT_EQ(s.accent, 0xff102030u);
    }
}

TEST(ShaderStateExchange, LayoutIsClampedToTheEditorAndLeavesTheSettingsAlone)
{
    ShaderStateExchange exchange;
    exchange.publishSettings(3, 0.4f, 0.6f, false, 0.0f, 0.0f, 0.0f, 0xffb3a6c4);
    // The arguments are, in order, focalX, focalY, calmX, calmY, calmWidth and calmHeight. 1.5
    // becomes 1, NaN becomes 0, -0.2 becomes 0 and 2.0 becomes 1, so every layout value ends up in
    // 0..1.
    exchange.publishLayout(1.5f, std::numeric_limits<float>::quiet_NaN(), -0.2f, 0.3f, 0.25f, 2.0f);
    const auto s = exchange.read();
    EXPECT_EQ(s.focalX, 1.0f);
    EXPECT_EQ(s.focalY, 0.0f);
    EXPECT_EQ(s.calmX, 0.0f);
    EXPECT_EQ(s.calmY, 0.3f);
    EXPECT_EQ(s.calmWidth, 0.25f);
    EXPECT_EQ(s.calmHeight, 1.0f);
    // publishLayout must not overwrite the fields set by the earlier publishSettings.
    EXPECT_EQ(s.character, 3);
    EXPECT_EQ(s.evolution, 0.4f);
    EXPECT_EQ(s.accent, 0xffb3a6c4u);
}

TEST(ShaderStateExchange, AReaderNeverSeesAHalfWrittenState)
{
    // The writer publishes states whose fields all derive from one counter; a torn copy would mix
    // two of them.
    ShaderStateExchange exchange;
    // Atomic, because the flag is set on this thread and read on the writer thread.
    std::atomic<bool> stop { false };

    std::thread writer([&] {
        for (int n = 1; ! stop.load(); ++n)
        {
            // v runs through 0.000 to 0.999 in steps of 0.001. n itself travels in the accent, so
            // the reader can rebuild every expected field from it. For example, n = 1234 gives
            // character 2, v 0.234, not frozen (1234 is even) and flowY -0.234.
            const auto v = (float) (n % 1000) / 1000.0f;
            exchange.publishSettings(n % 8, v, v, (n & 1) != 0, v, -v, v, (uint32_t) n);
            // Layout is published as well, so reads also race with this second kind of write,
            // although only the settings fields are checked.
            exchange.publishLayout(v, v, v, v, v, v);
        }
    });

    int torn = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const auto s = exchange.read();
        const auto n = (int) s.accent;
        if (n == (int) 0xff79cbd0)
            continue;  // nothing published yet
        const auto v = (float) (n % 1000) / 1000.0f;
        // A read counts as consistent only if every settings field matches the single n recovered
        // from the accent.
        const auto consistent = s.character == n % 8 && s.evolution == v && s.focus == v
                             && s.frozen == ((n & 1) != 0) && s.flowX == v && s.flowY == -v && s.strength == v;
        torn += consistent ? 0 : 1;
    }

    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}
