// The analyser's bands and followers stepped in runs of frames, on every lane path,
// against each band filter and follower stepped alone frame after frame: the same bits for
// every state, output and envelope, through each of the bank's paths (plain, checked, silent).

#include "dsp/harmony/ChromaAnalyser.h"
#include "HarmonyReferenceSteps.h"
#include "FloatBits.h"
#include "PathSuite.h"
#include "dsp/harmony/ChromaBandBank.h"
#include "dsp/harmony/ChromaBandFilter.h"

#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace quenor::dsp;
using harmonyreference::coefficient;
using harmonyreference::follow;

namespace
{
// Steps 60 left and 60 right band filters one frame at a time. The mean of the two squared outputs
// then drives a fast and a slow follower per band, with attack and release coefficients fa/fr and
// sa/sr. This gives the bits the bank must reproduce.
struct Reference
{
    std::array<ChromaBandFilter, 60> left, right;
    std::array<float, 60> outLeft {}, outRight {}, fast {}, slow {};
    float fa = 0, fr = 0, sa = 0, sr = 0;

    void step (float xl, float xr)
    {
        for (size_t i = 0; i < 60; ++i)
        {
            outLeft[i] = left[i].process (xl);
            outRight[i] = right[i].process (xr);
            // The power is written in the same form for every band, so the followers get identical
            // input bits.
            const float p = (outRight[i] * outRight[i] + outLeft[i] * outLeft[i]) * 0.5f;
            fast[i] = follow (p, fast[i], fa, fr);
            slow[i] = follow (p, slow[i], sa, sr);
        }
    }
};

struct Signal
{
    const char* name;
    std::vector<float> left, right;
};

// Builds four stereo signals from one generator seeded with 7, so every call for a rate yields the
// same samples.
std::vector<Signal> signals (double rate)
{
    std::vector<Signal> out;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const size_t n = 3000;

    Signal quietNoise { "noise", {}, {} };
    for (size_t t = 0; t < n; ++t)
    {
        quietNoise.left.push_back (0.05f * noise (rng));
        quietNoise.right.push_back (0.05f * noise (rng));
    }
    out.push_back (quietNoise);

    // A full-scale square at a band's centre drives its states into their bound.
    Signal loud { "loud square on a band", {}, {} };
    // Band 21's centre frequency, so the square wave sits on one band's peak.
    const double hz = static_cast<double> (ChromaAnalyser::centreHz (21));
    for (size_t t = 0; t < n; ++t)
    {
        const float s = std::sin (6.283185307179586 * hz * static_cast<double> (t) / rate) >= 0.0 ? 4.0f : -4.0f;
        loud.left.push_back (s);
        // The right channel is the left inverted, so both channels are driven at full scale.
        loud.right.push_back (-s);
    }
    out.push_back (loud);

    // Three frames of signal, then silence long enough for every state to flush to 0.
    Signal tail { "burst then silence", std::vector<float> (80000, 0.0f), std::vector<float> (80000, 0.0f) };
    for (size_t t = 0; t < 3; ++t)
    {
        tail.left[t] = 0.01f * noise (rng);
        tail.right[t] = 1.0e-3f * noise (rng);
    }
    out.push_back (tail);

    // Silence, then signal in one channel only.
    Signal late { "silence then one channel", std::vector<float> (600, 0.0f), std::vector<float> (600, 0.0f) };
    // Only the right channel gets noise after 300 silent frames; the left stays zero throughout.
    for (size_t t = 300; t < 600; ++t)
        late.right[t] = 2.0f * noise (rng);
    out.push_back (late);
    return out;
}

class ChromaBandBankOnPath : public ::testing::TestWithParam<simd::Path>
{
};

TEST_P (ChromaBandBankOnPath, RunsOfFramesGiveTheBitsOfOneFrameAtATime)
{
    const simd::Path lanePath = GetParam();
    QN_SKIP_UNLESS_RUNS (lanePath);
    const double rate = 12000.0;
    // The reference and the bank share these coefficients, so any difference comes from stepping
    // alone.
    const float fa = coefficient (rate, 0.02), fr = coefficient (rate, 0.08);
    const float sa = coefficient (rate, 0.11), sr = coefficient (rate, 0.35);
    // Run lengths are cycled in order; for example, the fourth call processes maxFrames frames and
    // the sixth starts again at 1.
    const size_t runs[] { 1, 7, 66, ChromaBandBank::maxFrames, 97 };

    // Indexed by bit of lastPaths(): bit 0 silent, bit 1 plain, bit 2 checked, matching the checks
    // at the end.
    bool pathSeen[3] {};
    for (const auto& s : signals (rate))
    {
        Reference ref;
        ref.fa = fa, ref.fr = fr, ref.sa = sa, ref.sr = sr;
        ChromaBandBank bank;
        for (size_t i = 0; i < 60; ++i)
        {
            ref.left[i].setup (rate, ChromaAnalyser::centreHz (i), 22.0f);
            ref.right[i] = ref.left[i];
            bank.setBand (i, ref.left[i]);
        }
        bank.setFollowers (fa, fr, sa, sr);
        {
            // The lane path is forced only while prepare runs, so the bank fixes its path there.
            const simd::ScopedPath force { lanePath };
            bank.prepare();
        }

        size_t t = 0, r = 0, mismatches = 0;
        // Stops at the first run with any mismatch, so each signal reports at most one failing
        // point.
        while (t < s.left.size() && mismatches == 0)
        {
            const size_t count = std::min (runs[r++ % 5], s.left.size() - t);
            for (size_t j = 0; j < count; ++j)
                ref.step (s.left[t + j], s.right[t + j]);
            // The bank gets the same run in one call, after the reference has stepped it frame by
            // frame.
            bank.process (s.left.data() + t, s.right.data() + t, count);
            t += count;
            for (int path = 0; path < 3; ++path)
                pathSeen[path] = pathSeen[path] || (bank.lastPaths() & (1 << path)) != 0;

            // Every state, output and envelope of both channels is compared by bits after each
            // run.
            for (size_t i = 0; i < 60; ++i)
            {
                const ChromaBandFilter l = bank.band (i, 0), rr = bank.band (i, 1);
                mismatches += bitsOf (l.ic1eq) != bitsOf (ref.left[i].ic1eq) || bitsOf (l.ic2eq) != bitsOf (ref.left[i].ic2eq)
                              || bitsOf (rr.ic1eq) != bitsOf (ref.right[i].ic1eq) || bitsOf (rr.ic2eq) != bitsOf (ref.right[i].ic2eq)
                              || bitsOf (bank.output (i, 0)) != bitsOf (ref.outLeft[i])
                              || bitsOf (bank.output (i, 1)) != bitsOf (ref.outRight[i])
                              || bitsOf (bank.fastEnvelope (i)) != bitsOf (ref.fast[i])
                              || bitsOf (bank.slowEnvelope (i)) != bitsOf (ref.slow[i]);
            }
            EXPECT_EQ (mismatches, 0u) << s.name << " (" << simd::nameOf (lanePath) << ")" << ", frames up to " << t;
        }
        // After the burst's long silence, every left band's first state must have reached exactly
        // 0, not a tiny leftover value.
        if (std::string (s.name) == "burst then silence")
        {
            for (size_t i = 0; i < 60; ++i)
                EXPECT_EQ (bank.band (i, 0).ic1eq, 0.0f) << "the tail has not flushed to silence in band " << i;
        }
    }
    // Across all four signals together, each of the three bank paths must have run at least once.
    EXPECT_TRUE (pathSeen[0]) << "silent path";
    EXPECT_TRUE (pathSeen[1]) << "plain path";
    EXPECT_TRUE (pathSeen[2]) << "checked path";
}

// Every lane path the processor runs, the bank prepared with it forced.
INSTANTIATE_TEST_SUITE_P (EveryPath, ChromaBandBankOnPath, ::testing::ValuesIn (simd::allPaths), quenor::test::pathName);
} // namespace
