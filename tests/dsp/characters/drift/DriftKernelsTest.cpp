#include "dsp/characters/drift/DriftKernels.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr double pi = 3.141592653589793;

// Eight feedback values of the size the delay network hands over (within +-4).
void fill (float lines[8], Noise& noise)
{
    for (int i = 0; i < 8; ++i)
        lines[i] = noise.next (1.5f);
}

// The LFO phases unwrapped, in cycles.
struct PhaseTracker
{
    double previous[4] {}, unwrapped[4] {};

    explicit PhaseTracker (const drift::LfoBank& lfos)
    {
        for (int k = 0; k < 4; ++k)
            previous[k] = unwrapped[k] = lfos.phase[k];
    }

    void update (const drift::LfoBank& lfos)
    {
        for (int k = 0; k < 4; ++k)
        {
            double step = lfos.phase[k] - previous[k];
            if (step < 0.0)
                step += 1.0;
            unwrapped[k] += step;
            previous[k] = lfos.phase[k];
        }
    }
};

double sine (double phase)
{
    return std::sin (2 * pi * phase);
}

// The first sample after prepare at 48 kHz, written out in double from the kernels' definitions:
// an impulse of 1 on line 0 puts 1/sqrt 8 into every combination, and line i gets back
// sum_k row_k[i] d_k / sqrt 8.
double spreadBack (int line, const double d[4])
{
    double out = line == 0 ? 1.0 : 0.0;
    for (int k = 0; k < 4; ++k)
        out += drift::combinationRows[k][line] * d[k] / std::sqrt (8.0);
    return out;
}

double tiltReference (int line, double e)
{
    const double v = 1.0 / std::sqrt (8.0);
    const double low = (1 - std::exp (-2 * pi * 600.0 / 48000.0)) * v;
    const double high = (1 - std::exp (-2 * pi * 18000.0 / 48000.0)) * v;
    const double g = 0.7 * e + 0.15;
    const double depth = (0.75 * e + 0.25) * 0.5;
    const double t0 = 0.5 + depth * (0.72 * sine (0.11) + 0.28 * sine (0.67));
    const double t1 = 0.5 + depth * (0.69 * sine (0.43) + 0.31 * sine (0.89));
    const double t[4] { t0, t0, t1, t1 };
    double d[4];
    for (int k = 0; k < 4; ++k)
        d[k] = (low + (high - low) * t[k] - v) * g;
    return spreadBack (line, d);
}

double bandReference (int line, double e)
{
    const double v = 1.0 / std::sqrt (8.0);
    auto peakGainOfFirstSample = [] (double centre, double q)
    {
        const double alpha = std::sin (2 * pi * centre / 48000.0) / (2 * q);
        return alpha / (1 + alpha); // b0: the first output of a band-pass at rest
    };
    const double yLow = peakGainOfFirstSample (360.0, 0.9) * v;
    const double yHigh = peakGainOfFirstSample (3100.0, 0.48) * v;
    const double depth = (0.65 * e + 0.35) * 0.5;
    const double common = 0.86 * (0.62 * sine (0.07) + 0.38 * sine (0.41));
    auto clamp01 = [] (double x) { return std::fmin (1.0, std::fmax (0.0, x)); };
    const double u[2] { clamp01 (0.5 + depth * (common + 0.14 * sine (0.19))), clamp01 (0.5 + depth * (0.14 * sine (0.61) - common)) };
    auto smooth = [] (double x) { return (3 - 2 * x) * x * x; };
    double d[4];
    for (int k = 0; k < 4; ++k)
    {
        const double uk = u[k / 2];
        const double w = uk + (smooth (smooth (uk)) - uk) * e;
        const double l = clamp01 (0.5 + (w - 0.5) * (1 + 0.2 * e));
        d[k] = -(0.15 + 0.27 * e) * w * yLow - (0.22 + 0.36 * e) * (1 - l) * yHigh;
    }
    return spreadBack (line, d);
}
} // namespace

// Faded out (inactive, or amount 0 or not finite), the lines pass bit for bit while the filters
// and the LFOs keep running.
TEST (DriftKernels, SilentKernelsLeaveTheLinesAloneButKeepRunning)
{
    struct Case
    {
        float amount;
        bool active;
    };
    const Case cases[] { { 1.0f, false }, { 0.0f, true }, { 0.0f, false }, { nanF, true }, { -0.5f, true } };
    for (const auto& c : cases)
    {
        DriftKernels kernels;
        kernels.prepare (48000.0);
        PhaseTracker tilt (kernels.getTiltKernel().getLfos()), band (kernels.getBandKernel().getLfos());
        Noise noise;
        constexpr int samples = 48000;
        for (int n = 0; n < samples; ++n)
        {
            float lines[8], before[8];
            fill (lines, noise);
            std::memcpy (before, lines, sizeof before);
            kernels.process (lines, c.amount, 0.7f, c.active);
            ASSERT_TRUE (sameBits (lines, before, 8)) << "amount " << c.amount << ", active " << c.active << ", sample " << n;
            tilt.update (kernels.getTiltKernel().getLfos());
            band.update (kernels.getBandKernel().getLfos());
        }
        // One second of phase at every LFO's own rate.
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_NEAR (tilt.unwrapped[k] - drift::TiltKernel::initialPhases[k], drift::TiltKernel::ratesHz[k], 1e-9);
            EXPECT_NEAR (band.unwrapped[k] - drift::BandKernel::initialPhases[k], drift::BandKernel::ratesHz[k], 1e-9);
        }

        // The filters followed the signal: switched on now, the kernels differ from ones that
        // heard silence for as long (and so stand at the same LFO phases).
        DriftKernels cold;
        cold.prepare (48000.0);
        for (int n = 0; n < samples; ++n)
        {
            float zeros[8] {};
            cold.process (zeros, 0.0f, 0.7f, false);
        }
        float warmLines[8] { 1, 0, 0, 0, 0, 0, 0, 0 }, coldLines[8] { 1, 0, 0, 0, 0, 0, 0, 0 };
        kernels.process (warmLines, 1.0f, 0.7f, true);
        cold.process (coldLines, 1.0f, 0.7f, true);
        EXPECT_FALSE (sameBits (warmLines, coldLines, 8)) << "amount " << c.amount << ", active " << c.active;
    }
}

// The first sample of each kernel against its definition, and the blend: Evolution 0 gives exactly
// the tilt kernel, 1 the band kernel (as tilt + (band - tilt) x 1), between them the straight line.
TEST (DriftKernels, EvolutionFadesFromTheTiltToTheBandKernel)
{
    for (float evolution : { 0.0f, 0.35f, 1.0f })
    {
        DriftKernels kernels;
        kernels.prepare (48000.0);
        float lines[8] { 1, 0, 0, 0, 0, 0, 0, 0 };
        kernels.process (lines, 1.0f, evolution, true);
        for (int i = 0; i < 8; ++i)
        {
            const double e = evolution;
            const double expected = tiltReference (i, e) + (bandReference (i, e) - tiltReference (i, e)) * e;
            EXPECT_NEAR (lines[i], expected, 2e-6) << "evolution " << evolution << ", line " << i;
        }
    }

    // Over a stretch of signal, the blend against the two kernels run on their own.
    for (float evolution : { 0.0f, 1.0f })
    {
        DriftKernels kernels;
        drift::TiltKernel tilt;
        drift::BandKernel band;
        kernels.prepare (44100.0);
        tilt.prepare (44100.0);
        band.prepare (44100.0);
        Noise noise;
        for (int n = 0; n < 20000; ++n)
        {
            float lines[8], tilted[8], banded[8];
            fill (lines, noise);
            std::memcpy (tilted, lines, sizeof tilted);
            std::memcpy (banded, lines, sizeof banded);
            const float amount = n < 10000 ? 1.0f : 0.4f;
            kernels.process (lines, amount, evolution, true);
            tilt.process (tilted, amount, evolution);
            band.process (banded, amount, evolution);
            for (int i = 0; i < 8; ++i)
            {
                const float expected = evolution == 0.0f ? tilted[i] : tilted[i] + (banded[i] - tilted[i]) * 1.0f;
                ASSERT_EQ (lines[i], expected) << "evolution " << evolution << ", sample " << n << ", line " << i;
            }
        }
    }
}

// A bad value on one line becomes 0 and leaves the others finite; loud values are held to +-16
// while active and pass untouched while inactive.
TEST (DriftKernels, BadAndLoudValues)
{
    for (float bad : { nanF, inf, -inf })
    {
        DriftKernels kernels;
        kernels.prepare (48000.0);
        Noise noise;
        for (int n = 0; n < 1000; ++n)
        {
            float lines[8];
            fill (lines, noise);
            if (n % 100 == 50)
                lines[3] = bad;
            kernels.process (lines, 1.0f, 0.5f, true);
            for (int i = 0; i < 8; ++i)
            {
                ASSERT_TRUE (std::isfinite (lines[i])) << "sample " << n << ", line " << i;
                ASSERT_LE (std::fabs (lines[i]), 16.0f);
            }
            if (n % 100 == 50)
            {
                EXPECT_EQ (lines[3], 0.0f);
            }
        }
    }

    for (bool active : { true, false })
    {
        DriftKernels kernels;
        kernels.prepare (48000.0);
        float lines[8] { 0, 0, 40, 0, 0, 0, 0, 0 };
        kernels.process (lines, 1.0f, 0.5f, active);
        if (active)
            EXPECT_LE (std::fabs (lines[2]), 16.0f);
        else
            EXPECT_EQ (lines[2], 40.0f);
    }
}

// The LFOs keep their rates at any sample rate: the phase after one second is the rate in cycles,
// also at 384 kHz where the slowest increment is 3.6e-8 cycles a sample.
TEST (DriftKernels, LfoPeriodsHoldAt48And384k)
{
    for (double fs : { 48000.0, 384000.0 })
    {
        DriftKernels kernels;
        kernels.prepare (fs);
        PhaseTracker tilt (kernels.getTiltKernel().getLfos()), band (kernels.getBandKernel().getLfos());
        const auto samples = static_cast<int> (fs);
        for (int n = 0; n < samples; ++n)
        {
            float lines[8] {};
            kernels.process (lines, 0.0f, 0.0f, false);
            tilt.update (kernels.getTiltKernel().getLfos());
            band.update (kernels.getBandKernel().getLfos());
        }
        for (int k = 0; k < 4; ++k)
        {
            // The period in seconds to within a part in a million.
            const double tiltPeriod = 1.0 / (tilt.unwrapped[k] - drift::TiltKernel::initialPhases[k]);
            const double bandPeriod = 1.0 / (band.unwrapped[k] - drift::BandKernel::initialPhases[k]);
            EXPECT_NEAR (tiltPeriod * drift::TiltKernel::ratesHz[k], 1.0, 1e-6) << fs << " Hz, tilt LFO " << k;
            EXPECT_NEAR (bandPeriod * drift::BandKernel::ratesHz[k], 1.0, 1e-6) << fs << " Hz, band LFO " << k;
        }
    }
}

TEST (DriftKernels, ResetRestoresPhasesAndSilence)
{
    DriftKernels kernels;
    kernels.prepare (96000.0);
    Noise noise;
    for (int n = 0; n < 5000; ++n)
    {
        float lines[8];
        fill (lines, noise);
        kernels.process (lines, 1.0f, 0.5f, true);
    }
    kernels.reset();
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (kernels.getTiltKernel().getLfos().phase[k], drift::TiltKernel::initialPhases[k]);
        EXPECT_EQ (kernels.getBandKernel().getLfos().phase[k], drift::BandKernel::initialPhases[k]);
    }
    // Cleared filters: silence in stays exact silence, with full Drift.
    for (int n = 0; n < 1000; ++n)
    {
        float lines[8] {};
        kernels.process (lines, 1.0f, 0.5f, true);
        for (float x : lines)
            ASSERT_EQ (x, 0.0f);
    }
}

// An impossible rate designs every constant as at 48 kHz; never prepared, the kernels run as at
// 48 kHz too.
TEST (DriftKernels, ImpossibleRatesRunAs48k)
{
    DriftKernels unprepared;
    for (double fs : { 0.0, 1000.0, std::numeric_limits<double>::quiet_NaN(), 48000.0 })
    {
        DriftKernels reference, kernels;
        reference.prepare (48000.0);
        if (fs != 48000.0)
            kernels.prepare (fs);
        auto& tested = fs == 48000.0 ? unprepared : kernels;
        Noise a, b;
        for (int n = 0; n < 2000; ++n)
        {
            float x[8], y[8];
            fill (x, a);
            fill (y, b);
            reference.process (x, 1.0f, 0.6f, true);
            tested.process (y, 1.0f, 0.6f, true);
            ASSERT_TRUE (sameBits (x, y, 8)) << fs << " Hz, sample " << n;
        }
    }
}

// The side-by-side band-passes step exactly as the single one, NaN and overload included, and the
// single one has 0 dB at its centre.
TEST (DriftKernels, BandPassLanesMatchTheSingleFilter)
{
    drift::Biquad single[2];
    single[0].setBandPass (48000.0f, 360.0f, 0.9f);
    single[1].setBandPass (48000.0f, 3100.0f, 0.48f);
    drift::BiquadLanes lanes;
    for (int j = 0; j < 8; ++j)
        lanes.setLane (j, single[j / 4]);

    drift::Biquad reference[8] { single[0], single[0], single[0], single[0], single[1], single[1], single[1], single[1] };
    Noise noise;
    for (int n = 0; n < 4000; ++n)
    {
        float x[8], y[8];
        for (int j = 0; j < 8; ++j)
            x[j] = noise.next (n % 500 == 7 ? 100.0f : 1.0f);
        if (n == 1234)
            x[5] = nanF;
        lanes.process (x, y);
        for (int j = 0; j < 8; ++j)
            ASSERT_EQ (y[j], reference[j].process (x[j])) << "sample " << n << ", lane " << j;
    }

    // A sine at the centre comes out at its own level.
    for (int f = 0; f < 2; ++f)
    {
        drift::Biquad filter = single[f];
        filter.z1 = filter.z2 = 0.0f;
        const double centre = f == 0 ? 360.0 : 3100.0;
        double peak = 0.0;
        for (int n = 0; n < 48000; ++n)
        {
            const float y = filter.process (static_cast<float> (0.5 * std::sin (2 * pi * centre * n / 48000.0)));
            if (n > 24000)
                peak = std::fmax (peak, std::fabs (y));
        }
        EXPECT_NEAR (peak, 0.5, 0.005) << centre << " Hz";
    }
}
