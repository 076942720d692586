#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace enginetest;

namespace
{
constexpr double rate = 48000.0;

// RT60 from Schroeder's backward integration, extrapolated from the -5 to -25 dB range (T20).
double schroederRt60 (const std::vector<double>& h)
{
    std::vector<double> energy (h.size());
    double sum = 0.0;
    for (size_t n = h.size(); n-- > 0;)
    {
        sum += h[n] * h[n];
        energy[n] = sum;
    }

    // Least-squares line through the decay curve between -5 and -25 dB.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    size_t count = 0;
    for (size_t n = 0; n < h.size(); ++n)
    {
        const double db = 10.0 * std::log10 (energy[n] / energy[0]);
        if (db > -5.0)
            continue;
        if (db < -25.0)
            break;
        const double t = static_cast<double> (n) / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    const double slope = (static_cast<double> (count) * sxy - sx * sy) / (static_cast<double> (count) * sxx - sx * sx);
    return -60.0 / slope;
}

double measureRt60 (float decaySeconds)
{
    EngineParameters p;
    p.mix = 1.0f;
    p.decay = decaySeconds;
    p.preDelay = 0.0f;
    p.evolution = 0.0f;
    p.lowCut = 20.0f;        // keep the feedback filters away from the 1 kHz band
    p.highDamping = 20000.0f;
    ReverbEngine engine;
    prepareWith (engine, p, rate);

    // Long enough for the whole 60 dB, so the integration's truncation does not bend the curve.
    Stereo ir (static_cast<size_t> ((1.1 * decaySeconds + 0.1) * rate));
    ir.left[0] = 1.0f;
    ir.right[0] = 1.0f;
    run (engine, ir);
    return schroederRt60 (octaveBandPass (ir.left, 1000.0, rate));
}
} // namespace

TEST (EngineDecay, MeasuredRt60FollowsDecay)
{
    for (float decay : { 0.5f, 1.0f, 2.0f, 4.0f })
    {
        const double measured = measureRt60 (decay);
        std::printf ("[ RT60     ] decay %.1f s: measured %.3f s (%+.1f %%)\n", decay, measured, 100.0 * (measured / decay - 1.0));
        EXPECT_NEAR (measured, decay, 0.1 * decay) << "decay " << decay << " s";
    }
}
