// An idle block of the tidal network leaves exactly the state that idling one sample at a time
// leaves: the converters' positions, the model's clocks, tide and line phases, the Undertow grid
// and shifters, the Spume clock. Checked field by field and by a render after the network resumes,
// across control steps, phase catch-ups, voice starts and tide breakpoints, at rates with and
// without converters.

#include "dsp/tidal/TidalNetwork.h"

#include "FloatBits.h"
#include "Noise.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace quenor::dsp;

using quenor::test::Noise;

namespace
{
constexpr int fathom = 0, undertow = 1, spume = 2;

void prepare (TidalNetwork& network, int variant, double rate, float evolution)
{
    TidalParameters p;
    p.evolution = evolution;
    p.decay = 2.5f;
    p.preDelaySeconds = 0.003f;
    network.setVariant (variant);
    network.setParameters (p);
    network.prepare (rate);
}

void setEvolution (TidalNetwork& network, float evolution)
{
    TidalParameters p = network.getParameters();
    p.evolution = evolution;
    network.setParameters (p);
}

// Both networks take the same input; their outputs must match bit for bit.
void processBoth (TidalNetwork& a, TidalNetwork& b, int count, uint32_t seed, const std::string& where)
{
    Noise noise (seed);
    for (int i = 0; i < count; ++i)
    {
        const float l = noise.next (0.5f), r = noise.next (0.5f);
        const StereoPair x = a.process (l, r);
        const StereoPair y = b.process (l, r);
        ASSERT_TRUE (sameBits (x.left, y.left) && sameBits (x.right, y.right)) << where << ", output sample " << i;
    }
}

void expectSameState (const TidalNetwork& a, const TidalNetwork& b, const std::string& where)
{
    SCOPED_TRACE (where);
    EXPECT_EQ (a.getInternalTicks(), b.getInternalTicks());
    EXPECT_EQ (a.getInputConverter().samplesWritten(), b.getInputConverter().samplesWritten());
    EXPECT_EQ (a.getOutputConverter().samplesWritten(), b.getOutputConverter().samplesWritten());

    const TidalModel& m = a.getModel();
    const TidalModel& n = b.getModel();
    EXPECT_EQ (m.samplesSinceReset(), n.samplesSinceReset());
    EXPECT_EQ (m.isCleared(), n.isCleared());
    EXPECT_EQ (m.owedPhaseSteps(), n.owedPhaseSteps());
    for (int line = 0; line < TidalModel::lineCount; ++line)
    {
        EXPECT_TRUE (sameBits (m.lfoPhase (line), n.lfoPhase (line))) << "line " << line;
        EXPECT_TRUE (sameBits (m.lineDelay (line), n.lineDelay (line)) && sameBits (m.lineGain (line), n.lineGain (line))) << "line " << line;
    }
    EXPECT_EQ (m.tideState().controlSteps, n.tideState().controlSteps);
    EXPECT_TRUE (sameBits (m.tideState().drift, n.tideState().drift));
    for (int g = 0; g < 2; ++g)
        for (int half = 0; half < 2; ++half)
        {
            const TideFilter& f = m.tideFilter (g, half);
            const TideFilter& h = n.tideFilter (g, half);
            EXPECT_TRUE (sameBits (f.a1, h.a1) && sameBits (f.a2, h.a2) && sameBits (f.a3, h.a3)) << "tide filter " << g << half;
            EXPECT_TRUE (sameBits (f.q, h.q) && sameBits (f.gain, h.gain)) << "tide filter " << g << half;
            EXPECT_TRUE (sameBits (f.ic1eq, h.ic1eq) && sameBits (f.ic2eq, h.ic2eq)) << "tide filter " << g << half;
        }

    const UndertowVoices& u = a.getUndertowVoices();
    const UndertowVoices& v = b.getUndertowVoices();
    EXPECT_EQ (u.internalTime(), v.internalTime());
    EXPECT_EQ (u.echoDelaySamples(), v.echoDelaySamples());
    EXPECT_EQ (u.beatClock().restartCount(), v.beatClock().restartCount());
    EXPECT_EQ (u.beatClock().followsHostPosition(), v.beatClock().followsHostPosition());
    EXPECT_TRUE (sameBits (u.beatClock().tempo(), v.beatClock().tempo()));
    for (int i = 0; i < UndertowVoices::numVoices; ++i)
    {
        EXPECT_TRUE (sameBits (u.shifterPhase (i), v.shifterPhase (i))) << "shifter " << i;
        EXPECT_TRUE (sameBits (u.segmentStart (i), v.segmentStart (i))) << "voice " << i;
        EXPECT_EQ (u.voiceRestartCount (i), v.voiceRestartCount (i)) << "voice " << i;
        EXPECT_EQ (u.crossFadeRemaining (i), v.crossFadeRemaining (i)) << "voice " << i;
        EXPECT_EQ (u.pendingActivation (i), v.pendingActivation (i)) << "voice " << i;
        EXPECT_EQ (u.gridPoint (i), v.gridPoint (i)) << "voice " << i;
        EXPECT_TRUE (sameBits (u.level (i), v.level (i))) << "path " << i;
    }

    EXPECT_EQ (a.getSpume().clockPosition(), b.getSpume().clockPosition());
    EXPECT_TRUE (sameBits (a.getSpume().dryLevel(), b.getSpume().dryLevel()) && sameBits (a.getSpume().wetLevel(), b.getSpume().wetLevel()));
}

struct IdleCase
{
    int variant;
    double rate;
    float evolutionBefore; // while processing first
    float evolutionIdle;   // while idling and after
    bool hostTransport;    // a playing host with a tempo change and a position jump
    size_t idleSamples;    // odd
};

// Block sizes of the idle run, taken in turn: single samples, around a control step (44 internal
// samples), around a phase catch-up (4096) and long ones.
const size_t blockSizes[] { 1, 3, 44, 45, 127, 160, 512, 4095, 4097, 9001, 1, 2, 777 };

TransportInfo transportAt (size_t sample, double rate)
{
    TransportInfo t;
    t.isPlaying = true;
    t.hasBpm = true;
    const double seconds = static_cast<double> (sample) / rate;
    t.bpm = seconds < 0.4 ? 97.0 : 131.0;
    t.ppq = seconds * t.bpm / 60.0 + (seconds < 0.9 ? 0.0 : 3.3);
    return t;
}

void runIdleCase (const IdleCase& c)
{
    const std::string where = "variant " + std::to_string (c.variant) + " at " + std::to_string (static_cast<int> (c.rate)) + " Hz, evolution "
                              + std::to_string (c.evolutionBefore) + " then " + std::to_string (c.evolutionIdle);
    TidalNetwork block, single;
    prepare (block, c.variant, c.rate, c.evolutionBefore);
    prepare (single, c.variant, c.rate, c.evolutionBefore);

    for (int round = 0; round < 2; ++round)
    {
        // Sound first, so the first idle sample has state to clear; then the idle run.
        processBoth (block, single, 701 + 300 * round, 11u + static_cast<uint32_t> (round), where + ", before idling");
        setEvolution (block, c.evolutionIdle);
        setEvolution (single, c.evolutionIdle);

        size_t done = 0, turn = static_cast<size_t> (round) * 5;
        while (done < c.idleSamples)
        {
            const size_t count = std::min (blockSizes[turn++ % std::size (blockSizes)], c.idleSamples - done);
            if (c.hostTransport)
            {
                block.setTransport (transportAt (done, c.rate));
                single.setTransport (transportAt (done, c.rate));
            }
            block.idleBlock (count);
            for (size_t i = 0; i < count; ++i)
                single.idle();
            done += count;
            expectSameState (block, single, where + ", round " + std::to_string (round) + " after " + std::to_string (done) + " idle samples");
            ASSERT_FALSE (testing::Test::HasFailure());
        }

        // The network resumes where sample-by-sample idling would have left it.
        processBoth (block, single, 2001, 23u + static_cast<uint32_t> (round), where + ", round " + std::to_string (round) + " resumed");
        expectSameState (block, single, where + ", round " + std::to_string (round) + " after resuming");
        ASSERT_FALSE (testing::Test::HasFailure());
    }
}
} // namespace

TEST (TidalNetworkIdleBlock, LeavesTheStateOfIdlingSampleBySample)
{
    const double rates[] { 44100.0, 48000.0, 96000.0, 192000.0, 88200.0, 32000.0, 47999.0 };
    for (const double rate : rates)
    {
        runIdleCase ({ fathom, rate, 0.35f, 0.35f, false, 20001 });
        runIdleCase ({ undertow, rate, 1.0f, 1.0f, true, 20001 });
        runIdleCase ({ spume, rate, 0.6f, 0.6f, false, 20001 });
    }
}

// Evolution falling to 0 as the network goes idle leaves the tide filters converging back to
// neutral during the idle run; evolution 0 throughout keeps them at rest.
TEST (TidalNetworkIdleBlock, TideConvergingOrAtRest)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        runIdleCase ({ fathom, rate, 0.9f, 0.0f, false, 30001 });
        runIdleCase ({ fathom, rate, 0.0f, 0.0f, false, 30001 });
        runIdleCase ({ fathom, rate, 0.0f, 0.7f, false, 30001 });
        runIdleCase ({ undertow, rate, 0.0f, 0.0f, false, 30001 });
    }
}

// Long enough for the tide curves to leave their flat start (the first breakpoint comes after
// 7.35 s at the earliest) and for the Undertow grid and the free-running beat clock to run on.
TEST (TidalNetworkIdleBlock, LongIdleRunsAcrossTheTideBreakpoints)
{
    runIdleCase ({ fathom, 48000.0, 0.35f, 0.35f, false, 480001 });
    runIdleCase ({ undertow, 44100.0, 1.0f, 0.5f, false, 400001 });
    runIdleCase ({ spume, 96000.0, 0.3f, 1.0f, false, 900001 });
}

// One block longer than the pieces the network cuts it into (2^20 samples) against blocks of a
// thousand, which the tests above tie to single samples.
TEST (TidalNetworkIdleBlock, VeryLongBlocksMatchShortOnes)
{
    for (const double rate : { 44100.0, 48000.0, 192000.0 })
        for (const int variant : { fathom, undertow })
        {
            const std::string where = "variant " + std::to_string (variant) + " at " + std::to_string (static_cast<int> (rate)) + " Hz";
            TidalNetwork once, often;
            prepare (once, variant, rate, 0.35f);
            prepare (often, variant, rate, 0.35f);
            processBoth (once, often, 300, 5u, where);

            const size_t total = (size_t { 1 } << 20) + 12345;
            once.idleBlock (total);
            for (size_t done = 0; done < total; done += 1000)
                often.idleBlock (std::min<size_t> (1000, total - done));
            expectSameState (once, often, where);
            processBoth (once, often, 1000, 6u, where + ", resumed");
        }
}
