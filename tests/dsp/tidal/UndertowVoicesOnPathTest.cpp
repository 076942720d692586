// The Undertow voices' sample code built for each path against the baseline build: every output bit the
// same through tempo changes and a restarting transport (cross-faded segments and echo delays),
// Evolution moves that bring each path in and out, a clear, and inputs from tiny to huge.

#include "FloatBits.h"
#include "PathSuite.h"
#include "dsp/simd/Path.h"
#include "dsp/tidal/UndertowVoices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

using namespace quenor::dsp;

namespace
{
std::unique_ptr<UndertowVoices> makeVoices (simd::Path path)
{
    const simd::ScopedPath force { path };
    auto v = std::make_unique<UndertowVoices>();
    v->setEvolution (0.35, true);
    v->prepare (147, 160, 3000);
    return v;
}

class UndertowVoicesOnPath : public testing::TestWithParam<simd::Path>
{
};
} // namespace

TEST_P (UndertowVoicesOnPath, SameBitsAsTheBaselineBuild)
{
    QN_SKIP_UNLESS_RUNS (GetParam());

    std::unique_ptr<UndertowVoices> voices[2] { makeVoices (simd::Path::baseline), makeVoices (GetParam()) };
    std::mt19937 random (11);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    constexpr int64_t ticks = 200000;
    double ppq = 0.0;
    for (int64_t n = 0; n < ticks; ++n)
    {
        if (n % 441 == 0)
        {
            // Host blocks: the tempo steps now and then, the transport jumps back once.
            const double bpm = n < 60000 ? 120.0 : (n < 120000 ? 93.0 : 171.0);
            if (n == 150000)
                ppq = 2.25;
            const TransportInfo transport { ppq, bpm, n >= 30000, true };
            const double evolution = n < 40000 ? 0.35 : (n < 90000 ? 1.0 : (n < 140000 ? 0.55 : 0.9));
            for (auto& v : voices)
            {
                v->setTransport (transport);
                v->setEvolution (evolution, false);
                if (n == 170000)
                    v->clear();
            }
            ppq += 441.0 / 44100.0 * bpm / 60.0;
        }
        const double scale = (n / 20000) % 4 == 3 ? 1.0e-31 : ((n / 20000) % 4 == 2 ? 1.0e6 : 1.0);
        const double a = noise (random) * scale, b = noise (random) * scale;
        const double gain = n % 7000 < 2205 ? 0.5 + static_cast<double> (n % 7000) / 4410.0 : 1.0;
        uint64_t bits[2][2] {};
        for (int i = 0; i < 2; ++i)
        {
            if (n % 160 < 147)
                voices[i]->hostTick();
            double l = 0.0, r = 0.0;
            voices[i]->process (a, b, gain, l, r);
            bits[i][0] = bitsOf (l);
            bits[i][1] = bitsOf (r);
        }
        ASSERT_EQ (bits[0][0], bits[1][0]) << "tick " << n;
        ASSERT_EQ (bits[0][1], bits[1][1]) << "tick " << n;
    }
    for (int c = 0; c < UndertowVoices::numVoices; ++c)
        EXPECT_EQ (voices[0]->voiceRestartCount (c), voices[1]->voiceRestartCount (c));
    EXPECT_GT (voices[1]->voiceRestartCount (0), 0u);
}

INSTANTIATE_TEST_SUITE_P (EveryPath, UndertowVoicesOnPath, testing::ValuesIn (simd::allPaths), quenor::test::pathName);
