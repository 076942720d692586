// The band bank leaves the output limit's check out only where the states' check implies it. Bands
// of a low Q (whose output can pass its limit while the states stay within theirs) and states
// handed in beyond their bound keep the check: on every lane path alike, every
// state, output and envelope holds the bits of each band and follower stepped alone.

#include "dsp/harmony/ChromaBandBank.h"
#include "HarmonyReferenceSteps.h"
#include "FloatBits.h"
#include "PathSuite.h"
#include "dsp/harmony/ChromaBandFilter.h"

#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace quenor::dsp;
using harmonyreference::follow;

namespace
{
struct BankDesign
{
    const char* name;
    float q;
    float firstState; // handed to band 5 through its record
};

class ChromaBandBankOutputLimit : public ::testing::TestWithParam<simd::Path>
{
};

TEST_P (ChromaBandBankOutputLimit, LowQAndLargeStatesKeepTheOutputCheck)
{
    const simd::Path path = GetParam();
    QN_SKIP_UNLESS_RUNS (path);
    const double rate = 12000.0;
    const float fa = 0.99f, fr = 0.999f, sa = 0.9995f, sr = 0.9999f;
    const BankDesign designs[] { { "Q 1", 1.0f, 0.0f }, { "Q 2", 2.0f, 0.0f }, { "Q 22, a state of 100 handed in", 22.0f, 100.0f } };

    for (const auto& setup : designs)
    {
        std::array<ChromaBandFilter, 60> left, right;
        std::array<float, 60> fast {}, slow {}, outLeft {}, outRight {};
        ChromaBandBank bank;
        for (size_t i = 0; i < 60; ++i)
        {
            left[i].setup (rate, 65.4f * std::exp2 (static_cast<float> (i) / 12.0f), setup.q);
            if (i == 5)
                left[i].ic1eq = setup.firstState;
            right[i] = left[i];
            bank.setBand (i, left[i]);
        }
        bank.setFollowers (fa, fr, sa, sr);
        {
            const simd::ScopedPath force { path };
            bank.prepare();
        }

        // Full-scale tones at band centres: a low Q's outputs reach past +-4.
        std::vector<float> inLeft (700), inRight (700);
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        for (size_t t = 0; t < inLeft.size(); ++t)
        {
            const auto n = static_cast<double> (t);
            inLeft[t] = static_cast<float> (4.0 * std::sin (6.283185307179586 * 440.0 * n / rate));
            inRight[t] = t < 350 ? static_cast<float> (3.9 * std::sin (6.283185307179586 * 110.0 * n / rate)) : 0.2f * noise (rng);
        }

        bool checked = false;
        size_t mismatches = 0;
        for (size_t t = 0; t < inLeft.size() && mismatches == 0; t += 70)
        {
            for (size_t j = t; j < t + 70; ++j)
                for (size_t i = 0; i < 60; ++i)
                {
                    const float yl = left[i].process (inLeft[j]);
                    const float yr = right[i].process (inRight[j]);
                    const float p = (yr * yr + yl * yl) * 0.5f;
                    fast[i] = follow (p, fast[i], fa, fr);
                    slow[i] = follow (p, slow[i], sa, sr);
                    outLeft[i] = yl;
                    outRight[i] = yr;
                }
            bank.process (inLeft.data() + t, inRight.data() + t, 70);
            checked = checked || (bank.lastPaths() & 4) != 0;
            for (size_t i = 0; i < 60; ++i)
            {
                const ChromaBandFilter l = bank.band (i, 0), r = bank.band (i, 1);
                mismatches += bitsOf (l.ic1eq) != bitsOf (left[i].ic1eq) || bitsOf (l.ic2eq) != bitsOf (left[i].ic2eq)
                              || bitsOf (r.ic1eq) != bitsOf (right[i].ic1eq) || bitsOf (r.ic2eq) != bitsOf (right[i].ic2eq)
                              || bitsOf (bank.output (i, 0)) != bitsOf (outLeft[i])
                              || bitsOf (bank.output (i, 1)) != bitsOf (outRight[i])
                              || bitsOf (bank.fastEnvelope (i)) != bitsOf (fast[i])
                              || bitsOf (bank.slowEnvelope (i)) != bitsOf (slow[i]);
            }
            EXPECT_EQ (mismatches, 0u) << setup.name << " (" << simd::nameOf (path) << ")" << ", frames up to " << t + 70;
        }
        EXPECT_TRUE (checked) << setup.name << " (" << simd::nameOf (path) << ")" << ": the limits never acted";
    }
}

// Every lane path the processor runs, the bank prepared with it forced.
INSTANTIATE_TEST_SUITE_P (EveryPath, ChromaBandBankOutputLimit, ::testing::ValuesIn (simd::allPaths), quenor::test::pathName);
} // namespace
