// The host's transport through the built CLAP module: the Undertow character follows the host's
// beats, and a restart of its voices shows in the output, so a host that splits its blocks at
// parameter events must get the very output of one that does not, and a loop restarts once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ClapPluginFixture.h"
#include "ClapTestHost.h"

namespace quenor::clap::test
{
namespace
{
class ClapUndertowTransportTest : public ClapPluginFixture
{
protected:
    // JUCE's string hash of each parameter's ID.
    static constexpr clap_id algorithmId = 0x0D70B46F;
    static constexpr clap_id mixId = 0x0001A65C;
    static constexpr clap_id decayId = 0x05B097BA;
    static constexpr clap_id evolutionId = 0x0F909F7B;

    struct Run
    {
        std::vector<float> left, right;
    };

    // 48 kHz, 512-frame blocks of noise, Undertow fully wet with only its direct voice. blockEvents
    // adds the events of one block; transportAt gives each block's transport.
    template <typename Events, typename Transport>
    Run render(int blockCount, Events blockEvents, Transport transportAt)
    {
        TestHost runHost;
        const auto* instance = createPlugin(runHost);
        EXPECT_NE(instance, nullptr);
        Run run;
        if (instance == nullptr)
            return run;

        EXPECT_TRUE(instance->activate(instance, 48000.0, 1, 512));
        EXPECT_TRUE(instance->start_processing(instance));

        for (int b = 0; b < blockCount; ++b)
        {
            InputEvents events;
            if (b == 0)
            {
                events.addParameterValue(0, algorithmId, 6.0);
                events.addParameterValue(0, mixId, 100.0);
                events.addParameterValue(0, evolutionId, 30.0);
                events.addParameterValue(0, decayId, 1.0);
            }
            blockEvents(events);

            StereoBlock block(512, false);
            block.fillInput((uint32_t) b + 1);
            const auto transport = transportAt(b);
            auto p = block.makeProcess(&events, nullptr, &transport);
            EXPECT_EQ(instance->process(instance, &p), CLAP_PROCESS_CONTINUE);
            run.left.insert(run.left.end(), block.outLeft.begin(), block.outLeft.end());
            run.right.insert(run.right.end(), block.outRight.begin(), block.outRight.end());
        }

        instance->stop_processing(instance);
        instance->deactivate(instance);
        instance->destroy(instance);
        return run;
    }

    static double largestDifference(const Run& a, const Run& b, size_t from = 0, size_t to = SIZE_MAX)
    {
        double d = 0.0;
        for (size_t i = from; i < to && i < a.left.size() && i < b.left.size(); ++i)
            d = std::max({ d, std::fabs((double) a.left[i] - b.left[i]), std::fabs((double) a.right[i] - b.right[i]) });
        return d;
    }

    static double peak(const Run& a, size_t from = 0)
    {
        double p = 0.0;
        for (size_t i = from; i < a.left.size(); ++i)
            p = std::max({ p, std::fabs((double) a.left[i]), std::fabs((double) a.right[i]) });
        return p;
    }

    // Events that change nothing, every 32 frames: the layer splits the block at each.
    static void everyThirtyTwoFrames(InputEvents& events)
    {
        for (uint32_t t = 32; t < 512; t += 32)
            events.addParameterValue(t, mixId, 100.0);
    }

    static constexpr int blocks = 9 * 48000 / 512;  // long enough for a few of the voice's segments
};

// A playing host at 120 BPM from beat 3, one transport per block; with or without its tempo, with
// an optional loop back by 8 beats at loopBlock.
clap_event_transport_t hostTransport(int block, bool withTempo, int loopBlock = -1)
{
    double beats = 3.0 + block * 512.0 * 2.0 / 48000.0;
    if (loopBlock >= 0 && block >= loopBlock)
        beats -= 8.0;
    auto t = makePlayingTransport(120.0, beats, block * 512.0 / 48000.0);
    if (! withTempo)
        t.flags &= ~CLAP_TRANSPORT_HAS_TEMPO;
    return t;
}
}  // namespace

TEST_F(ClapUndertowTransportTest, ParameterEventsInsideAPlayingBlockRestartNothing)
{
    for (const bool withTempo : { true, false })
    {
        const auto transport = [withTempo](int b) { return hostTransport(b, withTempo); };
        const auto whole = render(blocks, [](InputEvents&) {}, transport);
        const auto split = render(blocks, everyThirtyTwoFrames, transport);

        ASSERT_GT(peak(whole, 2 * 48000), 0.01) << "the character must sound for the comparison to mean anything";
        EXPECT_LT(largestDifference(whole, split), 1e-6) << (withTempo ? "with tempo" : "beats without tempo");
    }
}

TEST_F(ClapUndertowTransportTest, ALoopJumpRestartsOnceWhetherOrNotTheBlockIsSplit)
{
    constexpr int loopBlock = 5 * 48000 / 512;
    const auto straight = render(blocks, [](InputEvents&) {}, [](int b) { return hostTransport(b, true); });
    const auto looped = render(blocks, [](InputEvents&) {}, [](int b) { return hostTransport(b, true, loopBlock); });
    const auto loopedSplit = render(blocks, everyThirtyTwoFrames, [](int b) { return hostTransport(b, true, loopBlock); });

    // Before the loop nothing differs; after it the voices restart on the new grid.
    const auto loopFrame = (size_t) loopBlock * 512;
    EXPECT_EQ(largestDifference(straight, looped, 0, loopFrame), 0.0);
    EXPECT_GT(largestDifference(straight, looped, loopFrame), 0.01);
    EXPECT_LT(largestDifference(looped, loopedSplit), 1e-6);
}

}  // namespace quenor::clap::test
