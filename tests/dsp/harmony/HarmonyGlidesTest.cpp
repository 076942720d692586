// Harmony's glides, run in stretches of any length with and without a record of every step, on
// every lane path: every lane holds the bits of the glide rule applied step by
// step, inside the ranges the bank keeps them in (where the loops leave out the limits that cannot
// act) and outside them (where the limits act).

#include "dsp/harmony/HarmonyResonatorLanes.h"
#include "FloatBits.h"
#include "HarmonyReferenceSteps.h"
#include "PathSuite.h"
#include "dsp/blocks/Sanitisers.h"

#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace quenor::dsp;
using harmonyreference::glide;

namespace
{
struct Case
{
    const char* name;
    float targetLow, targetHigh;   // targets drawn from this range
    float currentLow, currentHigh; // starting lanes
    float attack, release;
};

class HarmonyGlidesOnPath : public ::testing::TestWithParam<simd::Path>
{
};

TEST_P (HarmonyGlidesOnPath, StretchesGiveTheBitsOfOneStepAtATime)
{
    const simd::Path path = GetParam();
    QN_SKIP_UNLESS_RUNS (path);
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] {
        { "within the ranges", 0.0f, 1.0f, -1.0f, 1.0f, 0.9997f, 0.9999f },
        { "fast coefficients", 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5f },
        { "targets past the ranges", -3.0f, 3.0f, -1.0f, 1.0f, 0.2f, 0.6f },
        { "lanes past the ranges", 0.0f, 1.0f, -5.0f, 5.0f, 0.9f, 0.95f },
        { "coefficients past the ranges", 0.0f, 1.0f, -1.0f, 1.0f, -0.5f, 1.5f },
        { "tiny values", 0.0f, 1.0e-19f, 0.0f, 1.0e-18f, 0.5f, 0.7f },
    };
    const uint32_t runs[] { 1, 3, 8, 9, 64, 256, 17 };
    const float holds[] { 1.0f, 0.0f, 0.5f, 1.0f, inf };

    for (const auto& c : cases)
        for (const bool recorded : { false, true })
        {
            std::mt19937 rng (5);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            HarmonyGlides g;
            {
                const simd::ScopedPath force { path };
                g.prepare();
            }
            std::array<float, HarmonyGlides::numLanes> ref {};
            for (size_t k = 0; k < HarmonyGlides::numLanes; ++k)
            {
                g.attack[k] = c.attack;
                g.release[k] = c.release;
                g.current[k] = ref[k] = c.currentLow + (c.currentHigh - c.currentLow) * unit (rng);
            }
            std::vector<float> record (HarmonyGlides::numLanes * 256);
            size_t mismatches = 0;
            for (int r = 0; r < 21 && mismatches == 0; ++r)
            {
                for (size_t k = 0; k < HarmonyGlides::numLanes; ++k)
                    g.target[k] = c.targetLow + (c.targetHigh - c.targetLow) * unit (rng);
                const uint32_t steps = runs[r % 7];
                const float hold = holds[r % 5];
                if (recorded)
                    g.runRecorded (hold, steps, record.data());
                else
                    g.run (hold, steps);
                for (uint32_t n = 0; n < steps; ++n)
                    for (size_t k = 0; k < HarmonyGlides::numLanes; ++k)
                    {
                        ref[k] = glide (ref[k], g.target[k], g.attack[k], g.release[k], hold);
                        if (recorded)
                            mismatches += bitsOf (record[HarmonyGlides::numLanes * n + k]) != bitsOf (ref[k]);
                    }
                for (size_t k = 0; k < HarmonyGlides::numLanes; ++k)
                    mismatches += bitsOf (g.current[k]) != bitsOf (ref[k]);
                EXPECT_EQ (mismatches, 0u) << c.name << " (" << simd::nameOf (path) << ")" << (recorded ? " (recorded)" : "") << ", run " << r;
            }
        }
}

// Every lane path the processor runs, the bank prepared with it forced.
INSTANTIATE_TEST_SUITE_P (EveryPath, HarmonyGlidesOnPath, ::testing::ValuesIn (simd::allPaths), quenor::test::pathName);
} // namespace
