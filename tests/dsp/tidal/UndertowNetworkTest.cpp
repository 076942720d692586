// The Undertow character in its tidal network and in the engine: what its voices add, that they
// keep the beat at any host rate, and that nothing from before an idle is heard again.

#include "EngineTestSupport.h"

#include "dsp/engine/ReverbEngine.h"
#include "dsp/tidal/TidalNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace quenor::dsp;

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
            auto x = Stereo::noise (static_cast<size_t> (0.4 * rate), 0.5f);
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
    for (int i = 0; i < 40000; ++i)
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
        for (int i = 0; i < second; ++i)
            network->process (noise.next (0.8f), noise.next (0.8f));

        for (int i = 0; i < second / 20; ++i)
            network->idle();

        // The voices' grid carried on while idle; their recordings, the echo and the model did not.
        float loudest = 0.0f;
        for (int i = 0; i < 3 * second / 2; ++i)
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
    // 180 BPM from the host, not playing: voice 0's segments start every 4/3 beats = 0.4444 s,
    // voice 2's every 8/3 beats, however many host samples a second has.
    const double expected[3] { 1.3333333730697632 * 60.0 / 180.0, 2.0 * 60.0 / 180.0, 2.6666667461395264 * 60.0 / 180.0 };

    for (const double rate : { 16000.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0 })
    {
        auto network = makeUndertow (rate, 1.0f);
        const TransportInfo transport { 0.0, 180.0, false, true };
        std::vector<double> starts[3];
        double last[3] { -1.0, -1.0, -1.0 };
        const auto total = static_cast<int64_t> (3.2 * rate);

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
