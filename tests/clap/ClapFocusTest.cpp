// Focus through the built CLAP module: it lowers the reverb where the dry is loud.

#include <cmath>
#include <vector>

#include "ClapPluginFixture.h"

namespace quenor::clap::test
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr uint32_t blockFrames = 512;
constexpr clap_id mixId = 0x0001A65C;
constexpr clap_id focusId = 0x05D154D8;

constexpr size_t voiceEnd = 72000; // 1.5 s of voice, then 2.5 s of silence

// A steady voice with a strong 2200 Hz partial, the same in both channels.
float voice(size_t n)
{
    if (n >= voiceEnd)
        return 0.0f;
    const double t = static_cast<double>(n) / sampleRate;
    return static_cast<float>(0.35 * std::sin(6.283185307179586 * 2200.0 * t) + 0.2 * std::sin(6.283185307179586 * 630.0 * t));
}

// Power of x in an octave around centre (RBJ band-pass, 0 dB at the centre), in [from, to).
double octavePower(const std::vector<float>& x, double centre, size_t from, size_t to)
{
    const double w0 = 6.283185307179586 * centre / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * 1.41421356);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, sum = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double y = b0 * x[i] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y;
        if (i >= from && i < to)
            sum += y * y;
    }
    return sum / static_cast<double>(to - from);
}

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
                audio.inLeft[i] = audio.inRight[i] = voice(block * blockFrames + i);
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
    const double whileLoudDb = 10.0 * std::log10(octavePower(on, 2200.0, 24000, voiceEnd) / octavePower(off, 2200.0, 24000, voiceEnd));
    EXPECT_LT(whileLoudDb, -2.0);
    EXPECT_GT(whileLoudDb, -9.0);

    // Once the voice has stopped and Focus has let go (its band gate and release take about a
    // second), the tail is back at its full level.
    const double tailDb = 10.0 * std::log10(octavePower(on, 2200.0, 144000, 192000) / octavePower(off, 2200.0, 144000, 192000));
    EXPECT_GT(tailDb, -0.05);
    EXPECT_LT(tailDb, 0.01);
}

}  // namespace quenor::clap::test
