// Harmony's resonators stepped in stretches whose sums are added afterwards, on every lane path,
// against the same resonators stepped with process: the same bits for every sum
// and state, for stretches of every length up to the record's, with and without the limits acting.
// And the bank's blocks, which take that way, against its ticks where the strength fades out and
// back within a stretch (ticks that take the bypass, and clear the resonators, between sounding
// ones).

#include "dsp/harmony/HarmonyResonatorBank.h"
#include "FloatBits.h"
#include "dsp/blocks/SvfBandPass.h"
#include "dsp/harmony/HarmonyResonatorLanes.h"

#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

using namespace quenor::dsp;

namespace
{
TEST (HarmonyRecordedSums, StretchesGiveTheBitsOfSummingEachStep)
{
    const double rate = 48000.0;
    constexpr size_t record = HarmonyResonatorLanes::maxRecordedSteps;
    std::mt19937 rng (23);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::uniform_real_distribution<float> unit (0.0f, 1.3f);

    // Quiet noise, then a full-scale square on a resonator's centre that drives states into their
    // bound, then silence.
    std::vector<float> left, right;
    const double hz = static_cast<double> (HarmonyResonatorBank::centreHz (20));
    for (int t = 0; t < 6000; ++t)
    {
        const bool loud = t >= 2000 && t < 4000;
        const float square = std::sin (6.283185307179586 * hz * t / rate) >= 0.0 ? 4.0f : -4.0f;
        left.push_back (t < 4000 ? 0.2f * noise (rng) : 0.0f);
        right.push_back (loud ? square : (t < 4000 ? 0.05f * noise (rng) : 0.0f));
    }

    for (const simd::Path path : simd::allPaths)
    {
        HarmonyResonatorLanes plain, recorded;
        for (size_t i = 0; i < 36; ++i)
        {
            SvfBandPass r;
            r.design (rate, HarmonyResonatorBank::centreHz (i), 16.0f);
            plain.set (i, r);
            recorded.set (i, r);
        }
        {
            const simd::ScopedPath force { simd::Path::baseline };
            plain.prepare();
        }
        if (! simd::runs (path))
            continue;
        {
            const simd::ScopedPath force { path };
            recorded.prepare();
        }

        bool limitedSeen = false;
        size_t mismatches = 0;
        std::vector<std::array<float, HarmonyResonatorLanes::numLanes>> gains (record);
        size_t stretch = 1;
        for (size_t from = 0; from < left.size() && mismatches == 0; from += stretch, stretch = stretch % record + 1)
        {
            const size_t count = std::min (stretch, left.size() - from);
            std::vector<float> expected (2 * count);
            for (size_t n = 0; n < count; ++n)
            {
                for (size_t i = 0; i < 36; ++i)
                    gains[n][HarmonyResonatorLanes::laneOf (i, 0)] = gains[n][HarmonyResonatorLanes::laneOf (i, 1)]
                        = (i + n) % 7 == 0 ? 0.0f : unit (rng);
                const auto sums = plain.process (left[from + n], right[from + n], gains[n].data());
                limitedSeen = limitedSeen || plain.lastStepLimited();
                expected[2 * n] = sums.left;
                expected[2 * n + 1] = sums.right;
                recorded.processRecorded (left[from + n], right[from + n], gains[n].data(), n);
            }
            std::array<float, 2 * record> sums {};
            recorded.recordedSums (count, sums.data());
            for (size_t v = 0; v < 2 * count; ++v)
                mismatches += bitsOf (sums[v]) != bitsOf (expected[v]);
            for (size_t i = 0; i < 36; ++i)
                for (size_t c = 0; c < 2; ++c)
                    mismatches += bitsOf (plain.get (i, c).ic1eq) != bitsOf (recorded.get (i, c).ic1eq)
                                  || bitsOf (plain.get (i, c).ic2eq) != bitsOf (recorded.get (i, c).ic2eq)
                                  || bitsOf (plain.output (i, c)) != bitsOf (recorded.output (i, c));
            EXPECT_EQ (mismatches, 0u) << simd::nameOf (path) << ", stretch from " << from << " of " << count;
        }
        EXPECT_TRUE (limitedSeen);
    }
}

TEST (HarmonyRecordedSums, BlocksGiveTheBitsOfTicksWhereTheStrengthFadesInAStretch)
{
    PitchClassProfile chord {}, none {};
    chord.weights[0] = 1.0f;
    chord.weights[3] = 0.9f;
    chord.weights[7] = 0.8f;
    chord.weights[10] = 0.7f;
    chord.strength = 1.0f;

    // At a low rate the weights fade below the bypass threshold within a few thousand samples.
    const double rate = 2000.0;
    HarmonyResonatorBank single, block;
    single.prepare (rate, chord, chord.strength);
    block.prepare (rate, chord, chord.strength);
    std::mt19937 rng (41);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    size_t bypassedWhileActive = 0, start = 0;
    const size_t cuts[] { 64, 50, 13, 64, 1 };
    for (size_t blockIndex = 0; start < 40000; ++blockIndex)
    {
        // The strength's target drops to 0 and comes back, over and over.
        if (blockIndex % 200 == 0)
        {
            const PitchClassProfile& p = (blockIndex / 200) % 2 == 0 ? chord : none;
            single.retune (p, p.strength);
            block.retune (p, p.strength);
        }
        const size_t count = cuts[blockIndex % std::size (cuts)];
        std::vector<float> l (count), r (count), amounts (count, 1.0f), outL (count), outR (count);
        for (size_t i = 0; i < count; ++i)
        {
            l[i] = noise (rng);
            r[i] = noise (rng);
        }
        block.process (l.data(), r.data(), amounts.data(), 0.0f, outL.data(), outR.data(), count);
        bool sounding = false, passed = false;
        for (size_t i = 0; i < count; ++i)
        {
            const StereoPair y = single.tick (l[i], r[i], amounts[i], 0.0f);
            ASSERT_EQ (bitsOf (y.left), bitsOf (outL[i])) << "sample " << start + i;
            ASSERT_EQ (bitsOf (y.right), bitsOf (outR[i])) << "sample " << start + i;
            passed = passed || (sounding && ! single.isActive());
            sounding = sounding || single.isActive();
        }
        ASSERT_EQ (single.isActive(), block.isActive()) << "block ending at " << start + count;
        bypassedWhileActive += passed;
        start += count;
    }
    EXPECT_GT (bypassedWhileActive, 0u) << "no block went from sounding to the bypass";
}
} // namespace
