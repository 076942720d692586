// The analyser lets its input wait until an estimate (or a full buffer) runs the pre-filters and
// bands over all of it. Read at any moment, its bands hold exactly the bits of the pre-filters and
// band filters stepped sample by sample, whatever the input: noise, full scale, silence, values
// near the flush threshold, non-finite values.

#include "dsp/harmony/ChromaAnalyser.h"
#include "FloatBits.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/harmony/ChromaBandFilter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace quenor::dsp;

namespace
{
float flushClamp4 (float x)
{
    if (! std::isfinite (x) || std::fabs (x) < 1.0e-20f)
        return 0.0f;
    return clampRange (x, -4.0f, 4.0f);
}

// The analyser's input path for one channel, sample by sample: two one-pole high-passes (54 Hz)
// and four one-pole low-passes (2400 Hz), every value flushed and limited to +-4, then every
// decimation-th value into the left bands.
struct Reference
{
    float hc = 0, lc = 0;
    float highPass[2] {}, lowPass[4] {};
    int decimation = 4, phase = 0;
    std::array<ChromaBandFilter, 60> bands;

    Reference (double rate)
    {
        hc = static_cast<float> (std::exp (-static_cast<double> (6.2831855f) * 54.0 / rate));
        lc = static_cast<float> (std::exp (-static_cast<double> (6.2831855f) * 2400.0 / rate));
        decimation = rate > 66000.0 ? 8 : 4;
        for (size_t i = 0; i < 60; ++i)
            bands[i].setup (rate / decimation, ChromaAnalyser::centreHz (i), 22.0f);
    }

    void push (float input)
    {
        float x = flushClamp4 (input);
        for (float& s : highPass)
        {
            const float l = flushClamp4 ((1.0f - hc) * x + hc * s);
            s = l;
            x = x - l;
        }
        for (float& s : lowPass)
        {
            x = flushClamp4 ((1.0f - lc) * x + lc * s);
            s = x;
        }
        x = flushClamp4 (x);
        if (++phase < decimation)
            return;
        phase = 0;
        for (auto& b : bands)
            b.process (x);
    }
};

std::vector<float> input (uint32_t seed, size_t n)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> x (n, 0.0f);
    const float specials[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f, 3.0e-20f, -1.0e-21f, -0.0f };
    for (size_t t = 0; t < n; ++t)
    {
        const size_t section = (t / 3000) % 6;
        if (section == 0)
            x[t] = 0.3f * noise (rng);
        else if (section == 1)
            x[t] = noise (rng) > 0.0f ? 6.0f : -6.0f; // beyond the +-4 limit
        else if (section == 3)
            x[t] = 6.0e-20f * noise (rng);            // near the flush threshold
        else if (section == 4)
            x[t] = t % 701 == 0 ? specials[(t / 701) % 6] : 0.01f * noise (rng);
        // sections 2 and 5: silence, long enough for the pre-filters to flush
    }
    return x;
}

TEST (ChromaAnalyserDeferred, BandsReadAnyTimeHoldTheBitsOfSampleBySample)
{
    // Frequent reads cut the waiting input into short runs, rare ones leave long runs.
    for (double rate : { 44100.0, 96000.0 })
        for (uint32_t readOdds : { 7u, 997u })
    {
        ChromaAnalyser analyser;
        analyser.prepare (rate);
        Reference left (rate);
        const auto xl = input (1, 40000), xr = input (2, 40000);
        std::mt19937 rng (9);
        size_t mismatches = 0, estimates = 0;
        for (size_t t = 0; t < xl.size() && mismatches == 0; ++t)
        {
            estimates += analyser.push (xl[t], xr[t]) ? 1 : 0;
            left.push (xl[t]);
            if (rng() % readOdds == 0 || t + 1 == xl.size())
            {
                const auto& lanes = analyser.getLeftBands();
                for (size_t i = 0; i < 60; ++i)
                    mismatches += bitsOf (lanes.ic1eq[i]) != bitsOf (left.bands[i].ic1eq) || bitsOf (lanes.ic2eq[i]) != bitsOf (left.bands[i].ic2eq);
                EXPECT_EQ (mismatches, 0u) << rate << " Hz, sample " << t;
            }
        }
        // One estimate every round (5.5 ms of analysis frames) of decimated input.
        const double frames = static_cast<double> (xl.size()) / (rate > 66000.0 ? 8 : 4);
        EXPECT_EQ (estimates, static_cast<size_t> (frames / analyser.getFramesPerAnalysis())) << rate;
    }
}
} // namespace
