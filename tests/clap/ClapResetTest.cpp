// Hosts reset a plug-in to silence it: on a transport jump, before a render. Through the built CLAP
// module: after reset nothing of the old tail sounds, whatever the character and with Freeze
// holding it, and what follows is exactly what a fresh activation with the same parameters gives.

#include <algorithm>
#include <optional>
#include <vector>

#include "ClapPluginFixture.h"
#include "Noise.h"
#include "ResetScene.h"

namespace quenor::clap::test
{
namespace
{
constexpr uint32_t blockSize = 256;

constexpr clap_id algorithmId = 0x0D70B46F;
constexpr clap_id mixId = 0x0001A65C;
constexpr clap_id decayId = 0x05B097BA;
constexpr clap_id sizeId = 0x0035E001;
constexpr clap_id preDelayId = 0xB15144A0;
constexpr clap_id evolutionId = 0x0F909F7B;
constexpr clap_id widthId = 0x06BE2DC6;
constexpr clap_id freezeId = 0xB4843A97;
constexpr clap_id harmonyId = 0x2987D906;

struct Setting
{
    clap_id id;
    double value;
};

using ::quenor::test::Audio;
using ::quenor::test::firstSound;
using ::quenor::test::framesFor;

// Noise over [from, from + burstFrames), silence elsewhere; the length in whole blocks.
Audio noiseAt(size_t from, size_t burstFrames, size_t totalFrames, uint32_t seed)
{
    const size_t frames = (totalFrames + blockSize - 1) / blockSize * blockSize;
    Audio a { std::vector<float>(frames), std::vector<float>(frames) };
    ::quenor::test::HashedNoise noise(seed);
    for (size_t i = from; i < from + burstFrames && i < frames; ++i)
    {
        a.left[i] = noise.next();
        a.right[i] = noise.next();
    }
    return a;
}

// Noise for the first burstFrames, silence after them.
Audio burstThenSilence(size_t burstFrames, size_t totalFrames, uint32_t seed) { return noiseAt(0, burstFrames, totalFrames, seed); }
}  // namespace

class ClapResetTest : public ClapPluginFixture
{
protected:
    // Runs the input through the plug-in block by block, with the settings as events at the start
    // of the first block, as a host sends automation; returns the output.
    Audio render(const Audio& input, const std::vector<Setting>& settings = {})
    {
        Audio output { std::vector<float>(input.left.size()), std::vector<float>(input.right.size()) };
        for (size_t start = 0; start < input.left.size(); start += blockSize)
        {
            InputEvents events;
            if (start == 0)
                for (const auto& s : settings)
                    events.addParameterValue(0, s.id, s.value);
            StereoBlock block(blockSize, false);
            std::copy_n(input.left.begin() + (long) start, blockSize, block.inLeft.begin());
            std::copy_n(input.right.begin() + (long) start, blockSize, block.inRight.begin());
            auto process = block.makeProcess(&events, nullptr);
            EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
            std::copy_n(block.outLeft.begin(), blockSize, output.left.begin() + (long) start);
            std::copy_n(block.outRight.begin(), blockSize, output.right.begin() + (long) start);
        }
        return output;
    }

    void freshInstance()
    {
        plugin->destroy(plugin);
        plugin = createPlugin(host);
        ASSERT_NE(plugin, nullptr);
    }
};

// Excite, let the tail ring (held by Freeze where asked), reset, then feed silence: not one sample
// of the old tail may come out, on any character and at any rate.
TEST_F(ClapResetTest, ResetSilencesTheTail)
{
    struct Case
    {
        double sampleRate;
        int character;
        bool freeze;
    };
    std::vector<Case> cases;
    for (int character = 0; character < 8; ++character)
        for (bool freeze : { false, true })
            cases.push_back({ 48000.0, character, freeze });
    for (double rate : { 8000.0, 384000.0 })
        for (int character : { 0, 5, 6, 7 })
            cases.push_back({ rate, character, true });

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "character " << c.character << ", freeze " << c.freeze << " at " << c.sampleRate << " Hz");
        freshInstance();
        activate(c.sampleRate, blockSize);

        // 0.1 s of noise, fully wet, then 0.1 s of its tail; Freeze comes on in the tail.
        render(burstThenSilence(framesFor(0.1, c.sampleRate), framesFor(0.1, c.sampleRate), 1),
               { { algorithmId, (double) c.character }, { mixId, 100.0 }, { decayId, 10.0 }, { preDelayId, 0.0 } });
        const auto tail = render(burstThenSilence(0, framesFor(0.1, c.sampleRate), 0), { { freezeId, c.freeze ? 1.0 : 0.0 } });
        ASSERT_TRUE(::quenor::test::soundsInLastBlock(tail, blockSize));

        plugin->reset(plugin);
        EXPECT_TRUE(::quenor::test::isSilent(render(burstThenSilence(0, framesFor(0.5, c.sampleRate), 0))));
        deactivate();
    }
}

// A reset in the middle of parameter ramps (the automation of a jump arrives with the block before
// it) leaves the plug-in where a fresh activation with those parameters starts: the next audio
// matches, to the bit, what the same instance gives after deactivate and activate. (The comparison
// stays within one instance: each instance seeds Fathom's random tides differently.)
TEST_F(ClapResetTest, AudioAfterResetMatchesAFreshActivation)
{
    constexpr double sampleRate = 48000.0;
    for (int character = 0; character < 8; ++character)
        for (bool freeze : { false, true })
        {
            SCOPED_TRACE(::testing::Message() << "character " << character << ", freeze " << freeze);
            freshInstance();
            activate(sampleRate, blockSize);

            render(burstThenSilence(framesFor(0.3, sampleRate), framesFor(0.3, sampleRate), 2),
                   { { algorithmId, (double) ((character + 3) % 8) }, { mixId, 50.0 }, { harmonyId, 30.0 } });
            // The character and every continuous parameter move: all ramps run.
            render(burstThenSilence(blockSize, blockSize, 3),
                   { { algorithmId, (double) character }, { mixId, 100.0 }, { decayId, 8.0 }, { sizeId, 60.0 }, { preDelayId, 30.0 },
                     { evolutionId, 80.0 }, { widthId, 160.0 }, { harmonyId, 60.0 }, { freezeId, freeze ? 1.0 : 0.0 } });
            plugin->reset(plugin);

            // Silence and a burst; then Freeze lets go where it was on, and a second burst rings out.
            const auto play = [&]
            {
                return ::quenor::test::playAfterRampReset(sampleRate, blockSize, freeze, noiseAt,
                                                          [&](const Audio& input, std::optional<bool> freezeOn)
                                                          {
                                                              if (! freezeOn)
                                                                  return render(input);
                                                              return render(input, { { freezeId, *freezeOn ? 1.0 : 0.0 } });
                                                          });
            };

            const auto afterReset = play();
            EXPECT_GE(firstSound(afterReset), ::quenor::test::burstAfterResetAt(sampleRate));
            ASSERT_LT(firstSound(afterReset), afterReset.left.size());

            deactivate();
            activate(sampleRate, blockSize);
            EXPECT_TRUE(::quenor::test::sameAudio(afterReset, play()));
            deactivate();
        }
}

// A host may reset an instance it has not activated yet, or no longer has active: nothing happens,
// and the first activation after it starts from silence.
TEST_F(ClapResetTest, ResetWhileInactiveIsHarmless)
{
    plugin->reset(plugin);
    activate(48000.0, blockSize);
    const auto first = render(burstThenSilence(0, 4 * blockSize, 0), { { mixId, 100.0 } });
    EXPECT_EQ(firstSound(first), first.left.size());
    render(burstThenSilence(blockSize, 4 * blockSize, 5));
    deactivate();
    plugin->reset(plugin);
    activate(48000.0, blockSize);
    const auto reactivated = render(burstThenSilence(0, 4 * blockSize, 0));
    EXPECT_EQ(firstSound(reactivated), reactivated.left.size());
}

}  // namespace quenor::clap::test
