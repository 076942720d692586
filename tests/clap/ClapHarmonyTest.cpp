// Harmony through the built CLAP module: with Harmony at full the plug-in adds energy on the pitch
// classes of its input, and not between them.

#include <cmath>
#include <vector>

#include "ClapPluginFixture.h"
#include "SignalMeasures.h"

namespace quenor::clap::test
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr uint32_t blockSize = 512;

// These must equal the ids the plug-in reports for Mix, Focus and Harmony; the parameter tests
// check every id against its key.
constexpr clap_id mixId = 0x0001A65C;
constexpr clap_id focusId = 0x05D154D8;
constexpr clap_id harmonyId = 0x2987D906;

}  // namespace

class ClapHarmonyTest : public ClapPluginFixture
{
protected:
    // A fresh instance with Mix 100 %, Focus 0 and the given Harmony, fed the input; returns the
    // left output.
    std::vector<float> render(double harmonyPercent, const std::vector<float>& input)
    {
        // Each render has its own host and a fresh instance, so the Harmony 0 and Harmony 100
        // renders start from the same state and see the same input.
        TestHost ownHost;
        const auto* instance = createPlugin(ownHost);
        EXPECT_NE(instance, nullptr);

        // An empty result makes the caller's size assertion fail instead of the test reading past
        // the output.
        if (instance == nullptr)
            return {};

        const auto* instanceParams = static_cast<const clap_plugin_params_t*>(instance->get_extension(instance, CLAP_EXT_PARAMS));
        InputEvents settings;
        settings.addParameterValue(0, mixId, 100.0);
        settings.addParameterValue(0, focusId, 0.0);
        settings.addParameterValue(0, harmonyId, harmonyPercent);
        OutputEvents ignored;
        // The settings go in through flush before activation, so every processed frame already
        // uses them.
        instanceParams->flush(instance, settings.get(), ignored.get());

        EXPECT_TRUE(instance->activate(instance, sampleRate, 1, blockSize));
        EXPECT_TRUE(instance->start_processing(instance));

        std::vector<float> out(input.size());

        // Only whole blocks are rendered and any trailing partial block would stay zero; here n is
        // exactly 150 blocks, so every frame is written.
        for (size_t start = 0; start + blockSize <= input.size(); start += blockSize)
        {
            // A fresh block with separate input and output buffers, both channels fed the same
            // mono input.
            StereoBlock block(blockSize, false);
            std::copy_n(input.begin() + (long) start, blockSize, block.inLeft.begin());
            std::copy_n(input.begin() + (long) start, blockSize, block.inRight.begin());
            auto process = block.makeProcess(nullptr, nullptr);
            EXPECT_EQ(instance->process(instance, &process), CLAP_PROCESS_CONTINUE);
            std::copy_n(block.outLeft.begin(), blockSize, out.begin() + (long) start);
        }

        instance->stop_processing(instance);
        instance->deactivate(instance);
        instance->destroy(instance);
        return out;
    }
};

TEST_F(ClapHarmonyTest, HarmonyAddsEnergyAtTheInputsPitchClasses)
{
    const size_t n = 150 * blockSize;  // 1.6 s
    // Only the second half is measured: at 48 kHz that is from frame 38400, 0.8 s, to the end.
    const size_t from = n / 2;
    const auto input = quenor::test::chordOverNoise(n, sampleRate);
    const auto off = render(0.0, input);
    const auto on = render(100.0, input);
    ASSERT_EQ(off.size(), n);
    ASSERT_TRUE(allFinite(on));

    // With the same input and the same fresh starting state in both renders, the difference is
    // what Harmony alone adds.
    std::vector<float> added(n);

    for (size_t i = 0; i < n; ++i)
        added[i] = on[i] - off[i];

    const std::vector<double> onChord { 130.8128, 261.6256, 329.6276, 391.9954, 523.2511, 659.2551 };
    const std::vector<double> offChord { 138.5913, 277.1826, 369.9944, 466.1638, 554.3653, 739.9888 };
    const double addedOn = quenor::test::meanPower(added, onChord, sampleRate, from, n);
    // The added energy on the input's frequencies must be more than 30 times the added energy at
    // the frequencies between them.
    EXPECT_GT(addedOn, 30.0 * quenor::test::meanPower(added, offChord, sampleRate, from, n));
    EXPECT_GT(addedOn, 0.01 * quenor::test::meanPower(off, onChord, sampleRate, from, n));  // above -20 dB of what was there
}

}  // namespace quenor::clap::test
