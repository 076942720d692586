// Harmony through the whole engine: the analyser hears the input's pitch classes and the
// resonators add energy there, and only there.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

std::vector<float> difference (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

Stereo chordOverNoise (size_t n, const std::vector<double>& hz)
{
    Stereo s = Stereo::noise (n, 0.05f, 99u);
    for (size_t i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (double f : hz)
            v += 0.15 * std::sin (twoPi * f * static_cast<double> (i) / rate);
        s.left[i] += static_cast<float> (v);
        s.right[i] += static_cast<float> (v);
    }
    return s;
}
} // namespace

// A C major chord: with Harmony at full, what Harmony adds lies on C, E and G (in every octave of
// the bank), not on the classes between.
TEST (EngineHarmony, AddsEnergyAtTheInputsPitchClasses)
{
    const std::vector<double> chord { 261.6256, 329.6276, 391.9954 };
    const std::vector<double> onChord { 130.8128, 261.6256, 329.6276, 391.9954, 523.2511, 659.2551 };
    const std::vector<double> offChord { 138.5913, 277.1826, 369.9944, 466.1638, 554.3653, 739.9888 };
    const size_t n = static_cast<size_t> (1.5 * rate);
    const size_t from = static_cast<size_t> (0.75 * rate);

    for (auto character : { ReverbCharacter::Default, ReverbCharacter::Bloom, ReverbCharacter::Current })
    {
        EngineParameters p = parametersFor (character);
        p.mix = 1.0f;
        p.autoHarmony = true;
        const Stereo dryInput = chordOverNoise (n, chord);
        const Stereo off = render (p, dryInput, rate);
        p.harmony = 1.0f;
        const Stereo on = render (p, dryInput, rate);

        const auto added = difference (on.left, off.left);
        const double addedOn = quenor::test::meanPower (added, onChord, rate, from, n);
        const double addedOff = quenor::test::meanPower (added, offChord, rate, from, n);
        const double baseOn = quenor::test::meanPower (off.left, onChord, rate, from, n);
        EXPECT_GT (addedOn, 30.0 * addedOff) << "character " << static_cast<int> (character);
        EXPECT_GT (addedOn, 0.01 * baseOn) << "character " << static_cast<int> (character); // above -20 dB
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE (std::isfinite (on.left[i]) && std::fabs (on.left[i]) <= 8.0f);
    }
}

// Without the analyser the manual profile tunes the bank: D alone, on a noise input.
TEST (EngineHarmony, ManualProfileTunesTheBank)
{
    const size_t n = static_cast<size_t> (1.0 * rate);
    const size_t from = static_cast<size_t> (0.5 * rate);
    EngineParameters p = parametersFor (ReverbCharacter::Default);
    p.mix = 1.0f;
    p.autoHarmony = false;
    p.manualProfile.weights[2] = 1.0f;
    p.manualProfile.strength = 1.0f;
    const Stereo input = Stereo::noise (n, 0.3f);
    const Stereo off = render (p, input, rate);
    p.harmony = 1.0f;
    const Stereo on = render (p, input, rate);

    // On noise the reverb's own spectrum is uneven, so compare what Harmony adds with what is there:
    // on D it lifts the level clearly, a tritone away (G#) hardly at all.
    const auto added = difference (on.right, off.right);
    const auto lift = [&] (const std::vector<double>& hz)
    {
        double sum = 0.0;
        for (double f : hz)
            sum += quenor::test::powerAt (added, f, rate, from, n) / quenor::test::powerAt (off.right, f, rate, from, n);
        return sum / static_cast<double> (hz.size());
    };
    const double onD = lift ({ 146.8324, 293.6648, 587.3295 });
    const double offD = lift ({ 207.6523, 415.3047, 830.6094 });
    EXPECT_GT (onD, 0.02); // above -17 dB
    EXPECT_GT (onD, 30.0 * offD);
}
