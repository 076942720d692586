// The converter pair that puts the tidal characters' fixed 44100 Hz behind any host rate: its plan,
// its prototype, and a pair driven the way the tidal network drives it (here with an identity in
// place of the model).

#include "dsp/blocks/RateConverter.h"
#include "PathSuite.h"
#include "dsp/simd/Path.h"
#include "dsp/tidal/TidalNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace quenor::dsp;

namespace
{
// The converter pair alone, configured and driven one host sample at a time as the tidal network
// does; every internal sample passes unchanged.
struct ConverterPair
{
    RateConversionPlan plan;
    RateConverter in, out;
    int64_t internalTicks = 0;

    explicit ConverterPair (int32_t rate) : plan (makeRateConversionPlan (rate))
    {
        const int64_t L = plan.internalFactor, M = plan.hostFactor, h = plan.blockLength;
        const int64_t outputDelay = plan.outputLatency - h * L;
        out.configure (plan.hostFactor, plan.internalFactor, outputDelay, plan.outputRounding, 0);
        const int64_t extra = (plan.inputDelay + outputDelay - M * out.getHalfLength()) / L + 3;
        in.configure (plan.internalFactor, plan.hostFactor, plan.inputDelay, plan.inputRounding, static_cast<int32_t> (extra));
    }

    double process (double x)
    {
        in.push (x, x);
        while (! out.canPull())
        {
            double a = 0, b = 0;
            in.pull (a, b);
            out.push (a, b);
            ++internalTicks;
        }
        double l = 0, r = 0;
        out.pull (l, r);
        return l;
    }
};

double delayInHostSamples (const RateConversionPlan& p)
{
    return static_cast<double> (p.inputDelay + p.outputLatency - static_cast<int64_t> (p.blockLength) * p.internalFactor)
           / static_cast<double> (p.internalFactor);
}
} // namespace

TEST (RateConversionPlan, TableRows)
{
    struct Row
    {
        int32_t rate, L, M, h;
        int64_t inputDelay, outputLatency;
        int32_t inSign, outSign;
        int32_t inHalf, inHistory, outHalf, outHistory;
        double delay;
    };
    const Row rows[] {
        // The histories also hold the run of host (input) or internal (output) samples the
        // network's processBlock reads together.
        { 22050, 2, 1, 24, 57, 94, 0, 0, 18, 512, 35, 512, 51.5 },
        { 48000, 147, 160, 48, 4250, 18592, -1, 1, 19, 512, 18, 512, 107.39 },
        { 88200, 1, 2, 88, 45, 144, 0, 0, 35, 512, 18, 512, 101.0 },
        { 96000, 147, 320, 96, 7030, 37184, -1, 1, 38, 512, 18, 512, 204.78 },
        { 192000, 147, 640, 192, 12443, 74368, 1, -1, 75, 1024, 18, 512, 398.55 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        const auto p = makeRateConversionPlan (row.rate);
        EXPECT_EQ (p.internalFactor, row.L);
        EXPECT_EQ (p.hostFactor, row.M);
        EXPECT_EQ (p.blockLength, row.h);
        EXPECT_EQ (p.inputDelay, row.inputDelay);
        EXPECT_EQ (p.outputLatency, row.outputLatency);
        EXPECT_EQ (p.inputRounding, row.inSign);
        EXPECT_EQ (p.outputRounding, row.outSign);
        EXPECT_NEAR (delayInHostSamples (p), row.delay, 0.005);

        TidalNetwork network;
        network.prepare (row.rate);
        EXPECT_EQ (network.getInputConverter().getHalfLength(), row.inHalf);
        EXPECT_EQ (network.getInputConverter().historyLength(), static_cast<uint64_t> (row.inHistory));
        EXPECT_EQ (network.getOutputConverter().getHalfLength(), row.outHalf);
        EXPECT_EQ (network.getOutputConverter().historyLength(), static_cast<uint64_t> (row.outHistory));
    }

    // 44100 Hz needs no converter.
    const auto bypass = makeRateConversionPlan (44100);
    EXPECT_EQ (bypass.internalFactor, 1);
    EXPECT_EQ (bypass.hostFactor, 1);
    EXPECT_EQ (bypass.blockLength, 44);
    EXPECT_EQ (bypass.inputDelay, 0);
    EXPECT_EQ (bypass.outputLatency, 44);
    EXPECT_EQ (bypass.inputRounding, 0);
    EXPECT_EQ (bypass.outputRounding, 0);

    // Hand-chosen tie signs win over the simulation (which gives -1, +1 at 56000 Hz); rates
    // without a row are simulated.
    const auto p56 = makeRateConversionPlan (56000);
    EXPECT_EQ (p56.inputRounding, -1);
    EXPECT_EQ (p56.outputRounding, -1);
    const auto p32 = makeRateConversionPlan (32000);
    EXPECT_EQ (p32.internalFactor, 441);
    EXPECT_EQ (p32.hostFactor, 320);
    EXPECT_EQ (p32.inputRounding, -1);
    EXPECT_EQ (p32.outputRounding, -1);
    const auto p22 = makeRateConversionPlan (22050);
    EXPECT_EQ (p22.inputRounding, 0);
    EXPECT_EQ (p22.outputRounding, 0);

    // At 48 kHz the output converter starts 11536/160 internal samples late and the input
    // converter keeps 90 extra samples.
    TidalNetwork at48k;
    at48k.prepare (48000.0);
    EXPECT_EQ (at48k.getPlan().outputLatency - 48 * 147, 11536);
}

// The engine runs any rate above 1000 Hz; the tidal network plans for the true rate instead of
// clamping it to 22050..384000 Hz (which played 768 kHz an octave up), and keeps the block length
// at least 4 where a millisecond rounds to nothing.
TEST (RateConversionPlan, TrueHostRateOverTheEnginesRange)
{
    EXPECT_EQ (clampHostRate (std::nan ("")), 48000);
    EXPECT_EQ (clampHostRate (1000.0), 48000);
    EXPECT_EQ (clampHostRate (-44100.0), 48000);
    EXPECT_EQ (clampHostRate (8000.0), 8000);
    EXPECT_EQ (clampHostRate (16000.4), 16000);
    EXPECT_EQ (clampHostRate (768000.0), 768000);
    EXPECT_EQ (clampHostRate (1.0e12), maxTidalHostRate);

    const auto p768 = makeRateConversionPlan (768000);
    EXPECT_EQ (p768.internalFactor, 147);
    EXPECT_EQ (p768.hostFactor, 2560);
    EXPECT_EQ (p768.blockLength, 768);

    const auto p1001 = makeRateConversionPlan (1001);
    EXPECT_EQ (p1001.internalFactor, 6300);
    EXPECT_EQ (p1001.hostFactor, 143);
    EXPECT_EQ (p1001.blockLength, 4);
}

TEST (RateConverter, SharedPrototype)
{
    const auto& table = RateConverter::sharedPrototype();
    ASSERT_EQ (table.size(), 69632u);
    EXPECT_EQ (table[0], 0.8999999762f);
    EXPECT_NEAR (table[4096], 0.0974352, 1e-6);
    EXPECT_NEAR (table[69631], -0.000225193, 1e-8);
    EXPECT_NEAR (besselI0 (0.0), 1.0, 0.0);
    EXPECT_NEAR (besselI0 (6.0), 67.23440697647798, 1e-9);

    // Two threads racing for it get the one table.
    const float* seen[2] {};
    std::thread a ([&] { seen[0] = RateConverter::sharedPrototype().data(); });
    std::thread b ([&] { seen[1] = RateConverter::sharedPrototype().data(); });
    a.join();
    b.join();
    EXPECT_EQ (seen[0], table.data());
    EXPECT_EQ (seen[1], table.data());
}

TEST (RateConverter, PairAt48kDelaysByAbout107SamplesAndRuns147TicksPer160)
{
    ConverterPair pair (48000);
    std::vector<double> y (600);
    for (size_t n = 0; n < y.size(); ++n)
        y[n] = pair.process (n == 0 ? 1.0 : 0.0);

    double sum = 0.0, moment = 0.0;
    for (size_t n = 0; n < y.size(); ++n)
    {
        sum += y[n];
        moment += static_cast<double> (n) * y[n];
    }
    EXPECT_NEAR (sum, 1.0, 1e-3); // unity at DC
    EXPECT_NEAR (moment / sum, 15786.0 / 147.0, 0.05);

    const auto before = pair.internalTicks;
    for (int n = 0; n < 160 * 20; ++n)
        pair.process (0.0);
    EXPECT_EQ (pair.internalTicks - before, 147 * 20);
    EXPECT_EQ (pair.in.readsOutsideHistory(), 0u);
    EXPECT_EQ (pair.out.readsOutsideHistory(), 0u);
}

// A tone inside the passband comes out at its level; one above the internal Nyquist frequency does
// not come back as an alias.
TEST (RateConverter, PassbandAndStopband)
{
    const double rate = 48000.0;
    for (const auto& [hz, low, high] : { std::tuple { 1000.0, 0.999, 1.001 }, std::tuple { 15000.0, 0.99, 1.01 },
                                         std::tuple { 23000.0, 0.0, 1e-3 } })
    {
        ConverterPair pair (48000);
        const int n = 9600;
        double sumIn = 0.0, sumOut = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double x = std::sin (2.0 * 3.141592653589793 * hz * i / rate);
            const double y = pair.process (x);
            if (i >= 2400)
            {
                sumIn += x * x;
                sumOut += y * y;
            }
        }
        const double ratio = std::sqrt (sumOut / sumIn);
        EXPECT_GE (ratio, low) << hz << " Hz";
        EXPECT_LE (ratio, high) << hz << " Hz";
    }
}

// The converters' dot products are one body built for every path: each path must give the
// baseline's bits for every output phase, up- and down-sampling, with and without a table of
// phases.
namespace
{
uint64_t bitsOf (double x)
{
    uint64_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

void configure (RateConverter& c, simd::Path path, int32_t phases, int32_t advance)
{
    const simd::ScopedPath force { path };
    c.configure (phases, advance, 0, phases % 2 == 0 ? 1 : -1, 0);
}

class RateConverterOnPath : public testing::TestWithParam<simd::Path>
{
};
} // namespace

TEST_P (RateConverterOnPath, SameBitsAsTheBaseline)
{
    const simd::Path path = GetParam();
    QN_SKIP_UNLESS_RUNS (path);

    // (phases, advance): 48 kHz in and out, 96 kHz, 22.05 kHz, and a ratio too fine for a table.
    const int32_t ratios[][2] { { 147, 160 }, { 160, 147 }, { 147, 320 }, { 2, 1 }, { 1, 2 }, { 14700, 16001 } };
    for (const auto& ratio : ratios)
    {
        RateConverter baseline, onPath;
        configure (baseline, simd::Path::baseline, ratio[0], ratio[1]);
        configure (onPath, path, ratio[0], ratio[1]);
        ASSERT_EQ (baseline.hasPhaseTable(), onPath.hasPhaseTable());

        std::mt19937 random (5);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        for (int n = 0; n < 6000; ++n)
        {
            const double l = noise (random), r = noise (random);
            baseline.push (l, r);
            onPath.push (l, r);
            while (baseline.canPull())
            {
                ASSERT_TRUE (onPath.canPull());
                double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
                baseline.pull (a, b);
                onPath.pull (c, d);
                ASSERT_EQ (bitsOf (a), bitsOf (c)) << ratio[0] << "/" << ratio[1] << " at " << n;
                ASSERT_EQ (bitsOf (b), bitsOf (d)) << ratio[0] << "/" << ratio[1] << " at " << n;
            }
            ASSERT_FALSE (onPath.canPull());
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPath, RateConverterOnPath, testing::ValuesIn (simd::allPaths), quenor::test::pathName);
