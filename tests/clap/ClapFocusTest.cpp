// Focus through the built CLAP module: it lowers the reverb where the dry is loud.

#include <cmath>
#include <vector>

#include "ClapPluginFixture.h"
#include "SignalMeasures.h"

namespace quenor::clap::test
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr uint32_t blockFrames = 512;
constexpr clap_id mixId = 0x0001A65C;
constexpr clap_id focusId = 0x05D154D8;

constexpr size_t voiceEnd = 72000; // 1.5 s of voice, then 2.5 s of silence

class ClapFocusTest : public ClapPluginFixture
{
protected:
    // Four seconds of the voice through a fresh activation, all wet, at the given Focus (percent).
    std::vector<float> wetLeftAtFocus(double focusPercent)
    {
        activate(sampleRate, blockFrames);
        std::vector<float> outLeft;
        for (uint32_t block = 0; block < 4 * 48000 / blockFrames; ++block)
        {
            InputEvents events;
            if (block == 0)
            {
                events.addParameterValue(0, mixId, 100.0);
                events.addParameterValue(0, focusId, focusPercent);
            }
            StereoBlock audio(blockFrames, false);
            for (uint32_t i = 0; i < blockFrames; ++i)
                audio.inLeft[i] = audio.inRight[i] = quenor::test::voice(block * blockFrames + i, voiceEnd, sampleRate);
            auto process = audio.makeProcess(&events, nullptr);
            EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
            outLeft.insert(outLeft.end(), audio.outLeft.begin(), audio.outLeft.end());
        }
        deactivate();
        return outLeft;
    }
};
}  // namespace

TEST_F(ClapFocusTest, FocusLowersTheWetWhileTheDryIsLoud)
{
    const auto off = wetLeftAtFocus(0.0);
    const auto on = wetLeftAtFocus(100.0);
    ASSERT_TRUE(allFinite(on));

    // While the voice sounds, the reverb around its partial gives way: by at most 5.5 dB in the
    // band, a little more from its neighbours.
    const double whileLoudDb = 10.0 * std::log10(quenor::test::octavePower(on, 2200.0, sampleRate, 24000, voiceEnd) / quenor::test::octavePower(off, 2200.0, sampleRate, 24000, voiceEnd));
    EXPECT_LT(whileLoudDb, -2.0);
    EXPECT_GT(whileLoudDb, -9.0);

    // Once the voice has stopped and Focus has let go (its band gate and release take about a
    // second), the tail is back at its full level.
    const double tailDb = 10.0 * std::log10(quenor::test::octavePower(on, 2200.0, sampleRate, 144000, 192000) / quenor::test::octavePower(off, 2200.0, sampleRate, 144000, 192000));
    EXPECT_GT(tailDb, -0.05);
    EXPECT_LT(tailDb, 0.01);
}

}  // namespace quenor::clap::test
