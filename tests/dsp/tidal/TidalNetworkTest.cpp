// The tidal network as the engine drives it: idle equal to silence, clearing, the converter pair
// at awkward rates, the pre-delay, bad input, and time and pitch independent of the host rate.

#include "dsp/tidal/TidalNetwork.h"

#include "Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <random>
#include <vector>

using namespace quenor::dsp;

using quenor::test::Noise;

namespace
{
constexpr int fathom = 0, undertow = 1, spume = 2;

struct Output
{
    std::vector<float> left, right;
};

TidalParameters parametersWith (float evolution, float decay = 4.0f)
{
    TidalParameters p;
    p.evolution = evolution;
    p.decay = decay;
    return p;
}

void prepareNetwork (TidalNetwork& network, int variant, double rate, const TidalParameters& p, uint64_t seed = TidalNetwork::defaultSeed)
{
    network.setSeed (seed);
    network.setVariant (variant);
    network.setParameters (p);
    network.prepare (rate);
}

Output processNoise (TidalNetwork& network, int n, uint32_t seed = 7u)
{
    Output out;
    Noise noise (seed);
    for (int i = 0; i < n; ++i)
    {
        const float l = noise.next (0.5f), r = noise.next (0.5f);
        const auto y = network.process (l, r);
        out.left.push_back (y.left);
        out.right.push_back (y.right);
    }
    return out;
}

// Equal sample for sample (as values: -0 equals +0).
::testing::AssertionResult sameSamples (const Output& a, const Output& b)
{
    if (a.left.size() != b.left.size())
        return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < a.left.size(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return ::testing::AssertionFailure() << "sample " << i << ": " << a.left[i] << " vs " << b.left[i];
    return ::testing::AssertionSuccess();
}

bool allZero (const Output& o)
{
    for (size_t i = 0; i < o.left.size(); ++i)
        if (o.left[i] != 0.0f || o.right[i] != 0.0f)
            return false;
    return true;
}
} // namespace

TEST (TidalNetwork, NothingBeforePrepare)
{
    TidalNetwork network;
    network.idle();
    network.reset();
    const auto y = network.process (1.0f, 1.0f);
    EXPECT_EQ (y.left, 0.0f);
    EXPECT_EQ (y.right, 0.0f);
}

TEST (TidalNetwork, ParametersAreClampedAndNonFiniteValuesKept)
{
    TidalNetwork network;
    TidalParameters p;
    p.decay = 100.0f;
    p.highDamping = 500.0f;
    p.lowCut = 5000.0f;
    p.preDelaySeconds = -1.0f;
    network.setParameters (p);
    EXPECT_EQ (network.getParameters().decay, 60.0f);
    EXPECT_EQ (network.getParameters().highDamping, 1000.0f);
    EXPECT_EQ (network.getParameters().lowCut, 1000.0f);
    EXPECT_EQ (network.getParameters().preDelaySeconds, 0.0f);

    p.decay = std::numeric_limits<float>::quiet_NaN();
    p.sizeFactor = std::numeric_limits<float>::infinity();
    network.setParameters (p);
    EXPECT_EQ (network.getParameters().decay, 60.0f);
    EXPECT_EQ (network.getParameters().sizeFactor, 1.0f);
}

// From a reset, idling N samples and then processing X gives exactly what processing N zeros and
// then X gives: the clocks run on while idle and nothing else changes.
TEST (TidalNetwork, IdleIsSilenceBitForBit)
{
    for (double rate : { 44100.0, 48000.0 })
        for (int variant : { fathom, undertow, spume })
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, variant " << variant);
            const auto p = parametersWith (0.7f);
            TidalNetwork idled, zeroed;
            prepareNetwork (idled, variant, rate, p);
            prepareNetwork (zeroed, variant, rate, p);
            const int n = 3217; // not a multiple of 44 or 160
            for (int i = 0; i < n; ++i)
            {
                idled.idle();
                zeroed.process (0.0f, 0.0f);
            }
            EXPECT_EQ (idled.getInternalTicks(), zeroed.getInternalTicks());
            const auto a = processNoise (idled, 6000);
            const auto b = processNoise (zeroed, 6000);
            EXPECT_TRUE (sameSamples (a, b));
            EXPECT_FALSE (allZero (a));
        }
}

// Loud input, then idle: the first idle sample clears everything, so silence in gives exactly
// silence out afterwards, and sound in sounds again.
TEST (TidalNetwork, IdleClearsOnceAndResumesFromSilence)
{
    for (double rate : { 44100.0, 48000.0 })
        for (int variant : { fathom, undertow, spume })
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, variant " << variant);
            TidalNetwork network;
            prepareNetwork (network, variant, rate, parametersWith (1.0f));
            const auto loud = processNoise (network, 8000);
            EXPECT_FALSE (allZero (loud));
            for (int i = 0; i < 1001; ++i)
                network.idle();

            Output quiet;
            for (int i = 0; i < 8000; ++i)
            {
                const auto y = network.process (0.0f, 0.0f);
                quiet.left.push_back (y.left);
                quiet.right.push_back (y.right);
            }
            EXPECT_TRUE (allZero (quiet));
            EXPECT_FALSE (allZero (processNoise (network, 4000)));
        }
}

// A reset restarts every clock from 0 with the same seed, so it repeats the same output.
TEST (TidalNetwork, ResetRepeatsAndSeedsDiffer)
{
    const auto p = parametersWith (0.8f);
    TidalNetwork a, b, c;
    prepareNetwork (a, fathom, 48000.0, p, 11u);
    prepareNetwork (b, fathom, 48000.0, p, 11u);
    prepareNetwork (c, fathom, 48000.0, p, 12u);
    processNoise (a, 5000, 3u);
    a.reset();
    const auto first = processNoise (a, 20000);
    const auto second = processNoise (b, 20000);
    const auto other = processNoise (c, 20000);
    EXPECT_TRUE (sameSamples (first, second));
    EXPECT_FALSE (sameSamples (first, other));
}

// At Evolution 0 the Spume diffuser passes its input untouched and the model runs without its
// tide, so Spume and Fathom agree bit for bit, whatever their seeds.
TEST (TidalNetwork, SpumeAtEvolutionZeroIsFathom)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        TidalNetwork f, s;
        prepareNetwork (f, fathom, rate, parametersWith (0.0f), 99u);
        prepareNetwork (s, spume, rate, parametersWith (0.0f));
        EXPECT_TRUE (sameSamples (processNoise (f, 12000), processNoise (s, 12000))) << rate;
    }
}

// At exactly 44100 Hz both converters are bypassed: one model tick per host sample, and the output
// is the bare model's.
TEST (TidalNetwork, At44100HzTheModelRunsBare)
{
    const auto p = parametersWith (0.6f);
    TidalNetwork network;
    prepareNetwork (network, fathom, 44100.0, p);

    TidalModel model;
    TidalModelParameters mp;
    mp.evolution = 0.6f;
    model.setParameters (mp);
    model.prepare (TidalNetwork::defaultSeed);

    Noise noise (5u);
    for (int i = 0; i < 10000; ++i)
    {
        const float l = noise.next (0.5f), r = noise.next (0.5f);
        const auto y = network.process (l, r);
        const auto m = model.tick (static_cast<double> (l), static_cast<double> (r));
        ASSERT_EQ (y.left, static_cast<float> (m.left)) << "sample " << i;
        ASSERT_EQ (y.right, static_cast<float> (m.right)) << "sample " << i;
    }
    EXPECT_EQ (network.getInternalTicks(), 10000u);
}

// At 48 kHz the model runs 147 internal samples for every 160 host samples, processing or idle.
TEST (TidalNetwork, At48kHz147InternalSamplesPer160)
{
    TidalNetwork network;
    prepareNetwork (network, fathom, 48000.0, parametersWith (0.2f));
    processNoise (network, 1000);
    auto before = network.getInternalTicks();
    processNoise (network, 160 * 30);
    EXPECT_EQ (network.getInternalTicks() - before, 147u * 30u);
    before = network.getInternalTicks();
    for (int i = 0; i < 160 * 30; ++i)
        network.idle();
    EXPECT_EQ (network.getInternalTicks() - before, 147u * 30u);
}

// Every converter read lies on a written sample that is still in the history (or on the zeros of
// a cleared one), also at rates whose factors are large and with idle and process interleaved at
// random; idling longer than the history never brings back stale samples.
TEST (TidalNetwork, ConverterReadsStayInsideHistory)
{
    for (double rate : { 1001.0, 8000.0, 44101.0, 56000.0, 383999.0, 768000.0 })
    {
        SCOPED_TRACE (rate);
        TidalNetwork network;
        prepareNetwork (network, fathom, rate, parametersWith (0.3f));
        std::mt19937 random (static_cast<uint32_t> (rate));
        Noise noise (1u);
        const auto total = static_cast<int> (rate * 0.25);
        for (int done = 0; done < total;)
        {
            const int run = 1 + static_cast<int> (random() % static_cast<uint32_t> (rate * 0.03)); // up to 30 ms
            const bool processing = random() % 2u == 0u;
            for (int i = 0; i < run; ++i)
            {
                if (processing)
                    network.process (noise.next (0.5f), noise.next (0.5f));
                else
                    network.idle();
            }
            done += run;
        }
        EXPECT_EQ (network.getInputConverter().readsOutsideHistory(), 0u);
        EXPECT_EQ (network.getOutputConverter().readsOutsideHistory(), 0u);
    }
}

TEST (TidalNetwork, PreDelayLengths)
{
    struct Case
    {
        double rate;
        float seconds;
        int32_t frames;
    };
    for (const auto& c : { Case { 48000.0, 0.0f, 0 }, Case { 48000.0, 0.02f, 959 }, Case { 22050.0, 2.0f, 44099 },
                           Case { 192000.0, 2.0f, 383999 }, Case { 16000.0, 0.5f, 7999 } })
    {
        TidalNetwork network;
        TidalParameters p;
        p.preDelaySeconds = c.seconds;
        prepareNetwork (network, fathom, c.rate, p);
        EXPECT_EQ (network.getPreDelay().getTargetDelay(), c.frames) << c.rate << " Hz, " << c.seconds << " s";
        EXPECT_EQ (network.getPreDelay().getCurrentDelay(), c.frames);
    }
}

// A change of delay while audio runs is a linear 50 ms cross-fade from the old read position to
// the new one, the last step at full weight.
TEST (TidalNetwork, PreDelayCrossFade)
{
    TidalPreDelay line;
    line.prepare (48000);
    line.setTarget (0.01f, 48000, true); // 479 frames
    const int fade = line.getFadeLength();
    EXPECT_EQ (fade, 2400);

    std::vector<float> written;
    auto step = [&] {
        float l = static_cast<float> (written.size()), r = -l;
        written.push_back (l);
        line.process (l, r);
        return std::pair { l, r };
    };
    for (int i = 0; i < 1000; ++i)
        step();

    line.setTarget (0.005f, 48000, false); // 239 frames
    for (int k = 1; k <= fade + 10; ++k)
    {
        const auto n = static_cast<double> (written.size());
        const auto [l, r] = step();
        const double t = k <= fade ? static_cast<double> (k) / fade : 1.0;
        const double expected = (n - 479.0) + ((n - 239.0) - (n - 479.0)) * t;
        ASSERT_NEAR (l, expected, 1e-3 * std::fabs (expected) + 1e-3) << "step " << k;
        ASSERT_EQ (r, -l);
    }
    EXPECT_EQ (line.getCurrentDelay(), 239);

    // A fresh network takes the new delay at once.
    TidalNetwork network;
    TidalParameters p;
    prepareNetwork (network, fathom, 48000.0, p);
    p.preDelaySeconds = 0.02f;
    network.setParameters (p);
    EXPECT_EQ (network.getPreDelay().getCurrentDelay(), 959);
    network.process (0.0f, 0.0f);
    p.preDelaySeconds = 0.01f;
    network.setParameters (p);
    EXPECT_EQ (network.getPreDelay().getCurrentDelay(), 959);
    EXPECT_EQ (network.getPreDelay().getTargetDelay(), 479);
}

// NaN, infinities and 1e30 give finite output, and the tail dies away to exact silence.
TEST (TidalNetwork, BadInputGivesFiniteOutputAndRecovers)
{
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, std::numeric_limits<float>::max() };
    for (int variant : { fathom, spume })
        for (float evolution : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (::testing::Message() << "variant " << variant << ", evolution " << evolution);
            TidalNetwork network;
            prepareNetwork (network, variant, 48000.0, parametersWith (evolution, 0.2f));
            Noise noise (3u);
            for (int i = 0; i < 4800; ++i)
            {
                float l = noise.next (0.5f), r = noise.next (0.5f);
                if (i % 5 == 0)
                    l = bad[static_cast<size_t> (i / 5) % 6];
                if (i % 7 == 0)
                    r = bad[static_cast<size_t> (i / 7) % 6];
                const auto y = network.process (l, r);
                ASSERT_TRUE (std::isfinite (y.left) && std::isfinite (y.right)) << "sample " << i;
            }
            // Spume's diffuser, when heard, rings far longer than the 0.2 s model: only its
            // finiteness is checked there.
            const int quietLength = 48000 * 3;
            Output quiet;
            for (int i = 0; i < quietLength; ++i)
            {
                const auto y = network.process (0.0f, 0.0f);
                ASSERT_TRUE (std::isfinite (y.left) && std::isfinite (y.right)) << "sample " << i;
                quiet.left.push_back (y.left);
                quiet.right.push_back (y.right);
            }
            if (variant == fathom || evolution == 0.0f)
            {
                Output tail { { quiet.left.end() - 4800, quiet.left.end() }, { quiet.right.end() - 4800, quiet.right.end() } };
                EXPECT_TRUE (allZero (tail));
            }
        }
}

// The model runs at 44100 Hz whatever the host rate, so an impulse arrives after the same time in
// seconds and a tone keeps its pitch in hertz, also outside 22050..384000 Hz (where a clamped
// plan played 768 kHz an octave up and twice as fast).
TEST (TidalNetwork, ArrivalTimeAndPitchDoNotDependOnTheHostRate)
{
    double reference = 0.0;
    for (double rate : { 44100.0, 16000.0, 48000.0, 96000.0, 192000.0, 768000.0 })
    {
        SCOPED_TRACE (rate);
        TidalNetwork impulse;
        prepareNetwork (impulse, fathom, rate, parametersWith (0.0f, 2.0f));
        double arrival = -1.0;
        for (int n = 0; n < static_cast<int> (0.05 * rate) && arrival < 0.0; ++n)
        {
            const auto y = impulse.process (n == 0 ? 1.0f : 0.0f, 0.0f);
            if (std::fabs (y.left) > 1.0e-3f)
                arrival = n / rate;
        }
        ASSERT_GT (arrival, 0.02);
        // Less the converter pair's own delay (none at 44100 Hz, 2.2 ms at 48 kHz, 4.1 ms at 16 kHz).
        const auto& plan = impulse.getPlan();
        arrival -= static_cast<double> (plan.inputDelay + plan.outputLatency - static_cast<int64_t> (plan.blockLength) * plan.internalFactor)
                   / plan.internalFactor / rate;
        if (rate == 44100.0)
            reference = arrival;
        EXPECT_NEAR (arrival, reference, 0.001); // a 12 ms error if the model ran at twice its rate

        TidalNetwork tone;
        prepareNetwork (tone, fathom, rate, parametersWith (0.0f, 2.0f));
        const int start = static_cast<int> (0.25 * rate), end = static_cast<int> (0.5 * rate);
        int crossings = 0;
        float previous = 0.0f;
        for (int n = 0; n < end; ++n)
        {
            const auto x = static_cast<float> (0.5 * std::sin (2.0 * 3.141592653589793 * 1000.0 * n / rate));
            const float y = tone.process (x, x).left;
            if (n >= start && ((previous < 0.0f && y >= 0.0f) || (previous >= 0.0f && y < 0.0f)))
                ++crossings;
            previous = y;
        }
        EXPECT_NEAR (crossings / 2.0 / 0.25, 1000.0, 10.0);
    }
}

// Every member has its own initial value: a network built in storage full of garbage behaves like
// one built anywhere else (the engine makes them with make_unique, which does not zero memory).
TEST (TidalNetwork, ConstructedOverGarbageBehavesTheSame)
{
    auto storage = std::make_unique<std::aligned_storage_t<sizeof (TidalNetwork), alignof (TidalNetwork)>>();
    std::memset (storage.get(), 0xA5, sizeof (TidalNetwork));
    auto* dirty = new (storage.get()) TidalNetwork();

    const auto before = dirty->process (1.0f, 1.0f);
    EXPECT_EQ (before.left, 0.0f);
    EXPECT_EQ (before.right, 0.0f);

    for (int variant : { fathom, spume })
    {
        TidalNetwork clean;
        prepareNetwork (*dirty, variant, 48000.0, parametersWith (0.5f));
        prepareNetwork (clean, variant, 48000.0, parametersWith (0.5f));
        EXPECT_TRUE (sameSamples (processNoise (*dirty, 6000), processNoise (clean, 6000))) << "variant " << variant;
    }
    dirty->~TidalNetwork();
}
