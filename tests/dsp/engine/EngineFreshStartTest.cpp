#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace quenor::dsp;
using namespace enginetest;

// Once its ramps have settled, a reset engine plays exactly as a new one prepared with the same
// parameters, and a re-prepared one does so at once, at the rate it had or another, whatever either
// played before: the large histories that reset leaves in place (Undertow's capture, Spume's rings,
// the tidal lines) must never be heard again, and a prepare that keeps its allocations must leave
// nothing in them. The engine fuzzer keeps its engines across inputs on this promise.
namespace
{
constexpr int blockSize = 480;

// Settings that wake every stage: Harmony tuned by the analyser or by hand, Focus, Evolution, a
// long pre-delay and tail, Mono Safe.
EngineParameters settings (int variant, ReverbCharacter character)
{
    EngineParameters p;
    p.character = static_cast<int32_t> (character);
    if (variant == 1)
    {
        p.mix = 0.9f;
        p.harmony = 0.8f;
        p.autoHarmony = true;
        p.focus = 0.6f;
        p.evolution = 1.0f;
        p.width = 1.6f;
        p.preDelay = 120.0f;
    }
    else if (variant == 2)
    {
        p.mix = 1.0f;
        p.decay = 20.0f;
        p.sizeFactor = 0.4f;
        p.harmony = 1.0f;
        p.manualProfile.weights[0] = 1.0f; // C, E, G
        p.manualProfile.weights[4] = 0.7f;
        p.manualProfile.weights[7] = 0.9f;
        p.manualProfile.strength = 1.0f;
        p.lowCut = 400.0f;
        p.highDamping = 3000.0f;
        p.monoSafe = true;
    }
    return p;
}

// What the earlier run played with: another character and other settings all round.
EngineParameters earlierSettings (ReverbCharacter character)
{
    auto p = settings (1, static_cast<ReverbCharacter> ((static_cast<int32_t> (character) + 3) % numReverbCharacters));
    p.mix = 0.5f;
    p.decay = 12.0f;
    p.sizeFactor = 1.8f;
    p.preDelay = 250.0f;
    p.freeze = true;
    return p;
}

// Noise with an impulse on top, played in blocks with the host's transport running at bpm from
// quarter note 0, so Undertow's beat clock and voices sound.
void play (ReverbEngine& engine, Stereo& buffer, double sampleRate, double bpm)
{
    buffer.left[0] += 1.0f;
    run (engine, buffer, { blockSize }, [&] (size_t start) {
        TransportInfo transport;
        transport.hasBpm = true;
        transport.bpm = bpm;
        transport.isPlaying = true;
        transport.ppq = static_cast<double> (start) / sampleRate * bpm / 60.0;
        engine.setTransport (transport);
        return SIZE_MAX;
    });
}

// An earlier run long enough to fill the histories (Spume's longest ring holds 0.4 s): seconds
// under the earlier settings, then 0.3 s under p, which lets every ramp of p settle.
void playEarlierRun (ReverbEngine& engine, const EngineParameters& p, double sampleRate, double seconds)
{
    auto loud = Stereo::noise (static_cast<size_t> (seconds * sampleRate), 0.9f, 77u);
    play (engine, loud, sampleRate, 133.0);
    engine.setParameters (p);
    auto more = Stereo::noise (static_cast<size_t> (0.3 * sampleRate), 0.9f, 78u);
    play (engine, more, sampleRate, 133.0);
}
} // namespace

TEST (EngineFreshStart, ResetOrRepreparePlaysAsANewEngine)
{
    // Every character and all three settings at 48 kHz; at 44.1 kHz, where the tidal networks run
    // without their rate converters, the busiest settings.
    struct Case
    {
        double sampleRate;
        int variant;
    };
    for (auto c : { Case { 48000.0, 0 }, Case { 48000.0, 1 }, Case { 48000.0, 2 }, Case { 44100.0, 1 } })
        for (auto character : allCharacters)
        {
            const double sampleRate = c.sampleRate;
            const int variant = c.variant;
            const auto p = settings (variant, character);
            const auto probeLength = static_cast<size_t> (0.3 * sampleRate);
            const auto probe = Stereo::noise (probeLength, 0.5f, 5u);
            const std::string where = "character " + std::to_string (p.character) + ", settings "
                                      + std::to_string (variant) + ", " + std::to_string (sampleRate) + " Hz";

            ReverbEngine fresh;
            prepareWith (fresh, p, sampleRate);
            auto expected = probe;
            play (fresh, expected, sampleRate, 97.0);

            ReverbEngine reset;
            prepareWith (reset, earlierSettings (character), sampleRate);
            playEarlierRun (reset, p, sampleRate, 0.6);
            reset.reset();
            auto afterReset = probe;
            play (reset, afterReset, sampleRate, 97.0);
            EXPECT_TRUE (sameBits (expected, afterReset)) << "after reset, " << where;

            // Prepared again at the rate it has, which keeps every allocation.
            reset.prepare (sampleRate);
            auto afterSameRate = probe;
            play (reset, afterSameRate, sampleRate, 97.0);
            EXPECT_TRUE (sameBits (expected, afterSameRate)) << "after prepare at the same rate, " << where;

            // Re-prepared from another rate, with the new settings still ramping.
            ReverbEngine reprepared;
            prepareWith (reprepared, earlierSettings (character), 96000.0);
            playEarlierRun (reprepared, earlierSettings (character), 96000.0, 0.2);
            reprepared.setParameters (p);
            reprepared.prepare (sampleRate);
            auto afterPrepare = probe;
            play (reprepared, afterPrepare, sampleRate, 97.0);
            EXPECT_TRUE (sameBits (expected, afterPrepare)) << "after prepare, " << where;
        }
}
