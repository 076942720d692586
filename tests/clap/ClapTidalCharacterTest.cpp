// The tidal characters through the built CLAP module: a click gives a tail whose RT60 follows
// Decay.

#include "ClapPluginFixture.h"
#include "SignalMeasures.h"

#include <cmath>
#include <cstdio>
#include <vector>

using namespace quenor::clap::test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr uint32_t blockSize = 512;

constexpr clap_id algorithmId = 0x0D70B46F;
constexpr clap_id mixId = 0x0001A65C;
constexpr clap_id decayId = 0x05B097BA;
constexpr clap_id preDelayId = 0xB15144A0;
constexpr clap_id evolutionId = 0x0F909F7B;
constexpr clap_id lowCutId = 0xBE9EB64E;
constexpr clap_id highDampingId = 0x42ED3D00;

}  // namespace

class ClapTidalCharacterTest : public ClapPluginFixture
{
protected:
    void setByFlush(clap_id id, double v)
    {
        InputEvents in;
        in.addParameterValue(0, id, v);
        OutputEvents out;
        params()->flush(plugin, in.get(), out.get());
    }

    // The left output for a click at the start of the first block.
    std::vector<double> clickResponse(double seconds)
    {
        std::vector<double> out;
        const auto total = static_cast<size_t>(seconds * sampleRate);
        StereoBlock block(blockSize, false);
        while (out.size() < total)
        {
            block.inLeft[0] = block.inRight[0] = out.empty() ? 0.5f : 0.0f;
            auto process = block.makeProcess(nullptr, nullptr);
            EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
            for (uint32_t i = 0; i < blockSize; ++i)
                out.push_back(block.outLeft[i]);
        }
        out[0] = 0.0;  // the dry click
        return out;
    }
};

// Fathom runs at Evolution 0, where its per-instance random seed does not change the sound;
// Spume keeps the default Evolution (its seed is fixed). Spume's diffuser swells for about a second and rings at about 28 dB a second, so its tail is
// measured from 2.5 s on, where what is left is the model's decay.
TEST_F(ClapTidalCharacterTest, TailRt60FollowsDecay)
{
    struct Case
    {
        double character, decay, evolution, seconds, fromSeconds, low, high;
    };
    for (const auto& c : { Case { 5, 1.0, 0, 1.5, 0.0, 0.9, 1.1 }, Case { 5, 2.0, 0, 2.6, 0.0, 1.7, 2.2 }, Case { 7, 4.0, 35, 7.2, 2.5, 3.0, 4.4 } })
    {
        plugin->destroy(plugin);
        plugin = createPlugin(host);
        ASSERT_NE(plugin, nullptr);

        // Set before activation: the engine starts on the character without a cross-fade.
        setByFlush(algorithmId, c.character);
        setByFlush(mixId, 100.0);
        setByFlush(decayId, c.decay);
        setByFlush(evolutionId, c.evolution);
        setByFlush(preDelayId, 0.0);
        setByFlush(lowCutId, 20.0);
        setByFlush(highDampingId, 20000.0);
        activate(sampleRate, blockSize);

        const auto response = clickResponse(c.seconds);
        for (double x : response)
            ASSERT_TRUE(std::isfinite(x));
        const double measured = quenor::test::rt60(quenor::test::octaveBand(response, 1000.0, sampleRate), c.fromSeconds, sampleRate);
        std::printf("[ RT60     ] character %.0f, decay %.1f s: %.3f s\n", c.character, c.decay, measured);
        EXPECT_GE(measured, c.low) << "character " << c.character << ", decay " << c.decay;
        EXPECT_LE(measured, c.high) << "character " << c.character << ", decay " << c.decay;
        deactivate();
    }
}
