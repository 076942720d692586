// The closed-form phase jump against the single steps it replaces, bit for bit: the tidal model's
// own clock from its starting phases and from anywhere in the period, and other step sizes, some
// of which round ties to even in one of the binades crossed.

#include "dsp/blocks/PhaseJump.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace quenor::dsp;

namespace
{
constexpr float tidalPeriod = 6.2831855f;
constexpr float tidalStep = 8.548552e-5f;

// Steps one at a time and checks the jump at every count in `checkpoints` (ascending).
void expectJumpMatchesSteps (float start, float period, float step, const std::vector<uint64_t>& checkpoints)
{
    float stepped = start;
    uint64_t done = 0;
    for (const uint64_t n : checkpoints)
    {
        for (; done < n; ++done)
            stepped = phasejump::stepOnce (stepped, period, step);
        const float jumped = phasejump::advance (start, n, period, step);
        ASSERT_EQ (bitsOf (jumped), bitsOf (stepped)) << "start " << start << " step " << step << " after " << n;
    }
}
} // namespace

TEST (PhaseJump, MatchesSingleStepsOfTheTidalClock)
{
    std::vector<uint64_t> checkpoints { 0, 1, 2, 3, 4, 5, 7, 44, 512, 4095, 4096, 4097, 20000, 73499, 73500, 73501, 150001, 230000 };
    std::vector<float> starts;
    for (int j = 0; j < 16; ++j)
    {
        starts.push_back (22.5f * static_cast<float> (j));
        starts.push_back (11.25f + 22.5f * static_cast<float> (j));
    }
    std::mt19937 random (7);
    std::uniform_real_distribution<float> anywhere (0.0f, tidalPeriod + tidalStep);
    for (int i = 0; i < 24; ++i)
        starts.push_back (anywhere (random));
    starts.push_back (tidalPeriod);
    starts.push_back (0.0f);
    starts.push_back (1.0f);
    starts.push_back (std::nextafter (2.0f, 0.0f));

    for (const float start : starts)
        expectJumpMatchesSteps (start, tidalPeriod, tidalStep, checkpoints);
}

TEST (PhaseJump, MatchesSingleStepsForOtherSteps)
{
    // Steps with few mantissa bits land on ties early; the random ones anywhere.
    std::vector<float> steps { 0.001f, 1.0f / 1024.0f + 1.0f / 65536.0f, 3.0f * 1.1920929e-7f, 0.37f, 1.5e-5f };
    std::mt19937 random (11);
    std::uniform_real_distribution<float> size (1.0e-6f, 0.01f);
    for (int i = 0; i < 6; ++i)
        steps.push_back (size (random));

    std::uniform_real_distribution<float> anywhere (0.0f, 1.0f);
    for (const float step : steps)
    {
        const auto period = 1.0f + 3.0f * anywhere (random);
        for (int i = 0; i < 4; ++i)
            expectJumpMatchesSteps (period * anywhere (random), period, step, { 3, 100, 999, 5000, 60000 });
    }
}
