// The Undertow character in its tidal network and in the engine: what its voices add, that they
// keep the beat at any host rate, and what is heard after idling and after the input stops.

#include "EngineTestSupport.h"

#include "dsp/ReverbEngine.h"
#include "dsp/TidalNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace enginetest;

namespace
{
std::unique_ptr<TidalNetwork> makeUndertow (double rate, float evolution, float decay = 2.0f)
{
    auto network = std::make_unique<TidalNetwork>();
    network->setVariant (1);
    TidalParameters p;
    p.evolution = evolution;
    p.decay = decay;
    network->setParameters (p);
    network->prepare (rate);
    return network;
}

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}
} // namespace

TEST (UndertowNetwork, AtEvolutionZeroItIsFathomBitForBit)
{
    // Without voices the Undertow network is the Fathom model with the same (default) seed.
    for (const double rate : { 44100.0, 48000.0 })
    {
        Stereo outputs[2];
        int n = 0;
        for (const auto character : { ReverbCharacter::Fathom, ReverbCharacter::Undertow })
        {
            EngineParameters p;
            p.character = static_cast<int32_t> (character);
            p.mix = 1.0f;
            p.evolution = 0.0f;
            ReverbEngine engine;
            engine.setParameters (p);
            engine.prepare (rate);
            auto x = Stereo::noise (static_cast<size_t> (1.5 * rate), 0.5f);
            run (engine, x);
            outputs[n++] = x;
        }
        EXPECT_EQ (outputs[0].left, outputs[1].left) << rate;
        EXPECT_EQ (outputs[0].right, outputs[1].right) << rate;
    }

    // With Evolution the voices make Undertow its own.
    auto fathom = std::make_unique<TidalNetwork>();
    auto undertow = makeUndertow (48000.0, 0.35f);
    TidalParameters p;
    p.decay = 2.0f;
    fathom->setParameters (p);
    fathom->prepare (48000.0);
    Noise noise;
    double difference = 0.0;
    for (int i = 0; i < 96000; ++i)
    {
        const float l = noise.next (0.5f), r = noise.next (0.5f);
        const auto a = fathom->process (l, r);
        const auto b = undertow->process (l, r);
        difference = std::max (difference, static_cast<double> (std::fabs (a.left - b.left)));
    }
    EXPECT_GT (difference, 1e-3);
}

TEST (UndertowNetwork, NothingFromBeforeAnIdleIsHeardOnResume)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        auto network = makeUndertow (rate, 1.0f);
        Noise noise;
        const auto second = static_cast<int> (rate);
        for (int i = 0; i < 2 * second; ++i)
            network->process (noise.next (0.8f), noise.next (0.8f));

        for (int i = 0; i < second / 10; ++i)
            network->idle();

        // The voices' grid carried on while idle; their recordings, the echo and the model did not.
        float loudest = 0.0f;
        for (int i = 0; i < 3 * second; ++i)
        {
            const auto out = network->process (0.0f, 0.0f);
            loudest = std::max ({ loudest, std::fabs (out.left), std::fabs (out.right) });
        }
        EXPECT_EQ (loudest, 0.0f) << rate;
        EXPECT_EQ (network->getUndertowVoices().internalTime(), static_cast<int64_t> (network->getInternalTicks()));
    }
}

TEST (UndertowNetwork, TheGridKeepsTheTempoInSecondsAtEveryHostRate)
{
    // 90 BPM from the host, not playing: voice 0's segments start every 4/3 beats = 0.8889 s,
    // voice 2's every 8/3 beats, however many host samples a second has.
    const double expected[3] { 1.3333333730697632 * 60.0 / 90.0, 2.0 * 60.0 / 90.0, 2.6666667461395264 * 60.0 / 90.0 };

    for (const double rate : { 16000.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0 })
    {
        auto network = makeUndertow (rate, 1.0f);
        const TransportInfo transport { 0.0, 90.0, false, true };
        std::vector<double> starts[3];
        double last[3] { -1.0, -1.0, -1.0 };
        const auto total = static_cast<int64_t> (6.0 * rate);

        // Idling runs the same clocks as processing, for a fraction of the cost.
        for (int64_t n = 0; n < total; ++n)
        {
            if (n % 512 == 0)
                network->setTransport (transport);
            network->idle();
            for (int v = 0; v < 3; ++v)
                if (const double s = network->getUndertowVoices().segmentStart (v); s != last[v])
                {
                    starts[v].push_back (static_cast<double> (n) / rate);
                    last[v] = s;
                }
        }

        for (int v = 0; v < 3; ++v)
        {
            ASSERT_GE (starts[v].size(), 3u) << rate;
            for (size_t k = 2; k < starts[v].size(); ++k)
                EXPECT_NEAR (starts[v][k] - starts[v][k - 1], expected[v], 1.5 / 44100.0 + 1.0 / rate)
                    << rate << " Hz, voice " << v << ", segment " << k;
        }
    }
}

TEST (UndertowNetwork, TheTailEndsWithinTheLengthThePlugInReports)
{
    // The plug-in reports decay + 0.5 s + 800 s / BPM for Undertow: by then the reversed replays
    // and the two-beat echo (0.198 a pass) are 60 dB below the signal.
    for (const double bpm : { 60.0, 120.0, 240.0 })
    {
        const float decay = 1.0f;
        auto network = makeUndertow (44100.0, 1.0f, decay);
        const TransportInfo transport { 0.0, bpm, false, true };
        const double tail = decay + 0.5 + 799.9999999999999 / bpm;
        const auto burst = static_cast<size_t> (0.5 * 44100.0);
        const auto total = burst + static_cast<size_t> (tail * 44100.0);

        std::vector<float> out (total);
        Noise noise;
        for (size_t i = 0; i < total; ++i)
        {
            if (i % 512 == 0)
                network->setTransport (transport);
            const float x = i < burst ? noise.next (0.5f) : 0.0f;
            const auto y = network->process (x, x);
            out[i] = y.left;
        }

        double loudest = 0.0;
        for (size_t from = 0; from + 4410 <= total; from += 4410)
            loudest = std::max (loudest, rms (out, from, from + 4410));
        EXPECT_LT (rms (out, total - 4410, total), 1e-3 * loudest) << bpm << " BPM";
    }
}
