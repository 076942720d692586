// Focus inside the engine: it acts only on the wet and never feeds back into the reverb.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

// A dry voice with a strong 2200 Hz partial, clicks, and a little noise, in both channels.
Stereo voice (size_t n)
{
    Stereo s (n);
    Noise noise (77);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const float click = (i % 12000) < 24 ? 1.5f : 0.0f;
        const auto tone = static_cast<float> (0.35 * std::sin (twoPi * 2200.0 * t) + 0.2 * std::sin (twoPi * 630.0 * t));
        s.left[i] = tone + click + noise.next (0.05f);
        s.right[i] = 0.9f * tone + click + noise.next (0.05f);
    }
    return s;
}

// Runs input through the engine block by block, setting p before each block and calling
// change (block index, p) first, the way the plug-in hands over its snapshots.
template <typename Change>
Stereo render (EngineParameters p, Stereo input, Change change, int blockSize = 480)
{
    ReverbEngine engine;
    prepareWith (engine, p, rate);
    run (engine, input, { blockSize }, [&] (size_t start) {
        change (static_cast<int> (start / static_cast<size_t> (blockSize)), p);
        engine.setParameters (p);
        return SIZE_MAX;
    });
    return input;
}

Stereo render (EngineParameters p, Stereo input)
{
    return render (p, std::move (input), [] (int, EngineParameters&) {});
}

} // namespace

// Focus sits after the reverb and before the mix: once it is back at 0 (after its 50 ms ramp)
// every character sounds exactly as if Focus had never been on.
TEST (FocusInEngine, BackAtZeroEveryCharacterIsBitIdenticalToNeverHavingFocus)
{
    for (const auto character : allCharacters)
    {
        auto p = parametersFor (character);
        p.autoHarmony = true;
        p.mix = 0.7f;
        const Stereo input = voice (24000);
        const Stereo never = render (p, input);
        // Focus full for the first 0.2 s, then back to 0.
        const Stereo visited = render (p, input, [] (int block, EngineParameters& q) { q.focus = block < 20 ? 1.0f : 0.0f; });

        SCOPED_TRACE (static_cast<int> (character));
        EXPECT_TRUE (sameBits (visited, never, 9600 + 2400));
        if (character == ReverbCharacter::Default)
        {
            EXPECT_FALSE (sameBits (visited, never, 0)); // it did act while it was on
        }
    }
}

TEST (FocusInEngine, AllDryMixIsUntouchedByFocus)
{
    for (const auto character : allCharacters)
    {
        auto p = parametersFor (character);
        p.mix = 0.0f;
        const Stereo input = voice (9600);
        const Stereo off = render (p, input);
        p.focus = 1.0f;
        SCOPED_TRACE (static_cast<int> (character));
        EXPECT_TRUE (sameBits (render (p, input), off, 0));
    }
}

// The plug-in's own default is Focus at 100 %: every character stays finite, within the output
// bound, and no louder than without Focus, also with bad input samples.
TEST (FocusInEngine, FullFocusStaysFiniteBoundedAndNoLouder)
{
    for (const auto character : allCharacters)
    {
        auto p = parametersFor (character);
        p.autoHarmony = true;
        p.mix = 1.0f;
        Stereo input = voice (24000);
        for (size_t i = 0; i < input.size(); i += 4999)
            input.left[i] = std::numeric_limits<float>::quiet_NaN();
        input.right[12345] = std::numeric_limits<float>::infinity();
        input.left[20000] = 40.0f;

        const Stereo off = render (p, input);
        p.focus = 1.0f;
        const Stereo on = render (p, input);

        SCOPED_TRACE (static_cast<int> (character));
        double powerOn = 0.0, powerOff = 0.0;
        for (size_t i = 0; i < on.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (on.left[i]) && std::isfinite (on.right[i])) << "sample " << i;
            ASSERT_LE (std::fabs (on.left[i]), 8.0f);
            ASSERT_LE (std::fabs (on.right[i]), 8.0f);
            powerOn += static_cast<double> (on.left[i]) * on.left[i] + static_cast<double> (on.right[i]) * on.right[i];
            powerOff += static_cast<double> (off.left[i]) * off.left[i] + static_cast<double> (off.right[i]) * off.right[i];
        }
        EXPECT_LE (powerOn, powerOff * 1.0001);
    }
}

// The reverb of a voice with a strong 2200 Hz partial: Focus takes the reverb down around that
// partial by a few dB while the dry sounds, and by no more than the bands allow.
TEST (FocusInEngine, LowersTheWetWhereTheDryIsLoud)
{
    auto p = parametersFor (ReverbCharacter::Default);
    p.mix = 1.0f;
    const Stereo input = voice (48000);
    const Stereo off = render (p, input);
    p.focus = 1.0f;
    const Stereo on = render (p, input);

    const auto bandPower = [] (const Stereo& s, double hz) {
        const auto l = octaveBandPass (s.left, hz, rate), r = octaveBandPass (s.right, hz, rate);
        return rms (l, 24000, 48000) * rms (l, 24000, 48000) + rms (r, 24000, 48000) * rms (r, 24000, 48000);
    };
    const double dropDb = 10.0 * std::log10 (bandPower (on, 2200.0) / bandPower (off, 2200.0));
    EXPECT_LT (dropDb, -2.0);
    EXPECT_GT (dropDb, -(5.5 + 1.5 + 1.8 + 0.5));
}
