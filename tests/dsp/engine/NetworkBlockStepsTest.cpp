// The delay network's block steps against the per-sample steps they stand for: Drift's idle
// kernels, Bloom's line offsets and the idle flow field must leave the same bits behind.

#include "dsp/characters/BloomStage.h"
#include "dsp/characters/CurrentFlowField.h"
#include "dsp/characters/drift/DriftKernels.h"

#include "EngineTestSupport.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quenor::dsp;

using namespace enginetest;

// Two kernels prepared at the same rate take the same input, one idle step at a time or one
// idleBlock call per run. Their LFO phases and the next active outputs must then match bit for
// bit. One Noise stream feeds both, so they see identical values.
TEST (NetworkBlockSteps, DriftIdleBlocksGiveTheBitsOfIdleSamples)
{
    for (const double rate : { 44100.0, 48000.0, 192000.0 })
    {
        DriftKernels stepped, blocked;
        stepped.prepare (rate);
        blocked.prepare (rate);
        Noise noise (7u);

        // Idle runs of several lengths (one across a whole block), each followed by one active
        // sample whose output shows the kernels' filter and LFO states.
        for (const size_t run : { size_t { 1 }, size_t { 3 }, size_t { 256 }, size_t { 17 }, size_t { 0 }, size_t { 200 } })
        {
            // Eight line values per idle sample, sample after sample. The run of 0 gives an empty
            // vector, so idleBlock with a count of 0 must change no state.
            std::vector<float> lines (run * 8);
            for (auto& x : lines)
                x = noise.next (3.0f);
            for (size_t n = 0; n < run; ++n)
            {
                float copy[8];
                // A copy goes through process, so the untouched original can show that an idle
                // step wrote nothing back.
                std::memcpy (copy, lines.data() + 8 * n, sizeof copy);
                stepped.process (copy, 0.0f, 0.5f, false);
                ASSERT_TRUE (sameBits (copy, lines.data() + 8 * n, 8)); // idle leaves the lines alone
            }
            blocked.idleBlock (lines.data(), run);

            // Four LFO phases in each of the tilt and band kernels. Every one must already agree
            // before any active sample is compared.
            for (int k = 0; k < 4; ++k)
            {
                ASSERT_TRUE (sameBits (stepped.getTiltKernel().getLfos().phase[k], blocked.getTiltKernel().getLfos().phase[k]));
                ASSERT_TRUE (sameBits (stepped.getBandKernel().getLfos().phase[k], blocked.getBandKernel().getLfos().phase[k]));
            }

            // These active calls advance both kernels too, so each later run starts from states
            // that must still match.
            for (const float evolution : { 0.0f, 0.6f, 1.0f })
            {
                float a[8], b[8];
                for (int i = 0; i < 8; ++i)
                    a[i] = b[i] = noise.next (3.0f);
                stepped.process (a, 0.8f, evolution, true);
                blocked.process (b, 0.8f, evolution, true);
                ASSERT_TRUE (sameBits (a, b, 8)) << "rate " << rate << ", after " << run << " idle samples";
            }
        }
    }
}

// The block call writes eight offsets per sample, sample-major. For each count and evolution it
// must give the same values as that many single calls in a row.
TEST (NetworkBlockSteps, BloomOffsetBlocksGiveTheBitsOfSingleCalls)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        BloomStage stepped, blocked;
        stepped.prepare (rate);
        blocked.prepare (rate);

        for (const float evolution : { 0.0f, 0.35f, 1.0f })
        {
            for (const size_t count : { size_t { 1 }, size_t { 256 }, size_t { 41 } })
            {
                std::vector<float> expected (count * 8), offsets (count * 8);
                for (size_t n = 0; n < count; ++n)
                    stepped.lineModulations (evolution, true, expected.data() + 8 * n);
                blocked.lineModulationsBlock (evolution, offsets.data(), count);
                ASSERT_TRUE (sameBits (expected.data(), offsets.data(), count * 8)) << evolution << " " << count;

                // The same stretch inactive: only the phases move.
                for (size_t n = 0; n < count; ++n)
                    stepped.lineModulations (evolution, false, expected.data() + 8 * n);
                // skipLineModulation stands for an inactive call. Only the phases are compared,
                // because the offsets written by the inactive single calls are not checked.
                for (size_t n = 0; n < count; ++n)
                    blocked.skipLineModulation();
                for (size_t line = 0; line < 8; ++line)
                    ASSERT_TRUE (sameBits (stepped.getLfoPhase (line), blocked.getLfoPhase (line)));
            }
        }
    }
}

// Each idle run goes tick by tick in one field and as one tickIdle call in the other. Seven active
// ticks then follow, so a difference left by the idle run shows in the active output.
TEST (NetworkBlockSteps, IdleFlowTicksGiveTheBitsOfSingleTicks)
{
    CurrentFlowField stepped, blocked;
    stepped.prepare (48000.0);
    blocked.prepare (48000.0);

    // Active stretches between idle ones, long enough to cross the rotators' renormalisation.
    const size_t idleRuns[] { 5, 1, 40000, 0, 30000, 3 };
    for (const size_t run : idleRuns)
    {
        for (size_t n = 0; n < run; ++n)
            stepped.tick (false);
        blocked.tickIdle (run);
        // Equal countdowns mean both fields renormalise their rotators on the same tick. Without
        // this, the 40000 and 30000 runs could drift apart later.
        ASSERT_EQ (stepped.getRenormCountdown(), blocked.getRenormCountdown());
        ASSERT_TRUE (sameBits (stepped.getMagnitudeA(), blocked.getMagnitudeA()));
        ASSERT_TRUE (sameBits (stepped.getMagnitudeB(), blocked.getMagnitudeB()));
        const FlowState& a = stepped.getFlowState();
        const FlowState& b = blocked.getFlowState();
        ASSERT_TRUE (sameBits (a.decoderRotation, b.decoderRotation, 8));

        for (int n = 0; n < 7; ++n)
        {
            // tick returns a reference to each field's own state, so s and t stay distinct
            // objects.
            const FlowState& s = stepped.tick (true);
            const FlowState& t = blocked.tick (true);
            ASSERT_TRUE (sameBits (s.delayModulation, t.delayModulation, 8));
            ASSERT_TRUE (sameBits (s.dampingModulation, t.dampingModulation, 8));
            ASSERT_TRUE (sameBits (s.decoderRotation, t.decoderRotation, 8));
            // flowX is a single float, compared through its address with a count of 1.
            ASSERT_TRUE (sameBits (&s.flowX, &t.flowX, 1));
        }
    }

    // An idle run right after active ticks clears the record as the first idle tick does.
    blocked.tickIdle (1);
    // The loop ended on active ticks, so this single idle tick must zero every delay modulation
    // exactly.
    const FlowState& cleared = blocked.getFlowState();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (cleared.delayModulation[i], 0.0f);
}

// lfoSinesAhead fills eight sines per step for the whole run before any step is processed. process
// must then use them as if it had found them itself.
TEST (NetworkBlockSteps, DriftSinesFoundAheadGiveTheBitsOfSinesFoundInPlace)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        DriftKernels inPlace, ahead;
        inPlace.prepare (rate);
        ahead.prepare (rate);
        Noise noise (11u);

        // Runs of active steps, some with idle steps between them.
        for (const size_t run : { size_t { 1 }, size_t { 256 }, size_t { 33 } })
        {
            std::vector<float> sines (run * 8);
            ahead.lfoSinesAhead (sines.data(), run);
            for (size_t n = 0; n < run; ++n)
            {
                float a[8], b[8];
                for (int i = 0; i < 8; ++i)
                    a[i] = b[i] = noise.next (3.0f);
                const float amount = n % 5 == 0 ? 0.0f : 0.7f; // an amount of 0 leaves the sines unused
                // Evolution steps through sevenths of the cycle: for example n = 3 gives 3 / 6 =
                // 0.5, and n = 6 gives 1.0.
                const float evolution = static_cast<float> (n % 7) / 6.0f;
                inPlace.process (a, amount, evolution, true);
                ahead.process (b, amount, evolution, true, sines.data() + 8 * n);
                ASSERT_TRUE (sameBits (a, b, 8)) << "rate " << rate << ", step " << n << " of " << run;
            }

            float a[8], b[8];
            for (int i = 0; i < 8; ++i)
                a[i] = b[i] = noise.next (3.0f);
            // One idle step between runs advances both kernels, so the next lfoSinesAhead starts
            // after an idle step. Its output is not compared.
            inPlace.process (a, 0.0f, 0.0f, false);
            ahead.process (b, 0.0f, 0.0f, false);
        }
    }
}

TEST (NetworkBlockSteps, DriftSteeringFoundAheadGivesTheBitsOfSteeringFoundInPlace)
{
    for (const float evolution : { 0.0f, 0.3f, 0.77f, 1.0f, 2.0f })
    {
        DriftKernels inPlace, ahead;
        inPlace.prepare (48000.0);
        ahead.prepare (48000.0);
        Noise noise (5u);

        for (const size_t run : { size_t { 256 }, size_t { 1 }, size_t { 6 }, size_t { 129 } })
        {
            // Room for whole groups of four steps, as the engine's block arrays have.
            const size_t room = (run + 3) / 4 * 4;
            // Room rounds run up to a multiple of four: 1 gives 4, 6 gives 8 and 129 gives 132.
            // The last partial group then has slots past run to write into.
            std::vector<float> sines (room * 8), steering (room * 8);
            ahead.lfoSinesAhead (sines.data(), run);
            // Steering is found from the precomputed sines and the evolution alone, before any
            // step. This depends on the same sines that process also receives.
            DriftKernels::steeringAhead (sines.data(), run, evolution, steering.data());
            for (size_t n = 0; n < run; ++n)
            {
                float a[8], b[8];
                for (int i = 0; i < 8; ++i)
                    a[i] = b[i] = noise.next (3.0f);
                // Every third step runs at full amount and the rest at 0.45, so the steering is
                // checked at two amounts within one run.
                const float amount = n % 3 == 0 ? 1.0f : 0.45f;
                inPlace.process (a, amount, evolution, true);
                ahead.process (b, amount, evolution, true, sines.data() + 8 * n, steering.data() + 8 * n);
                ASSERT_TRUE (sameBits (a, b, 8)) << "evolution " << evolution << ", step " << n << " of " << run;
            }
        }
    }
}
