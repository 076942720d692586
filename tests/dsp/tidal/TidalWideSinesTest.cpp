// On every path the tidal model carries the sines of its line phases from tick to tick by
// rotations (four lanes at a time: two pairs of doubles on the baseline), seeds them from the
// library and asks the library wherever the float could differ. Each must be the float of the
// library's sine of the line's argument: tick by tick from a reset over more than a period, across idle stretches of any
// length, and walking float by float over the zeros and the peaks.

#include "dsp/simd/Path.h"
#include "dsp/tidal/TidalModel.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>

using namespace quenor::dsp;

namespace
{
constexpr double pi = 3.141592653589793;
constexpr int lanes = TidalModel::lineCount;
constexpr float twoPi = 6.2831855f;
constexpr float phaseStep = 8.548552e-5f;

float expectedSine (float phase)
{
    const double p = static_cast<double> (phase);
    const double quarters = std::nearbyint (p / (pi / 2.0));
    return static_cast<float> (std::sin (p - quarters * 4.371139006309477e-8));
}

using Phases = std::array<float, lanes>;

// A tick's step of the phases: each is read (wrapped) before it advances.
void stepPhases (Phases& phases, float (&used)[lanes])
{
    for (int j = 0; j < lanes; ++j)
    {
        used[j] = phases[j] >= twoPi ? phases[j] - twoPi : phases[j];
        phases[j] = used[j] + phaseStep;
    }
}

// The phases a reset starts the lines at.
Phases resetPhases()
{
    Phases phases {};
    for (int j = 0; j < lanes / 2; ++j)
    {
        phases[j] = 22.5f * static_cast<float> (j);
        phases[lanes / 2 + j] = 11.25f + 22.5f * static_cast<float> (j);
    }
    return phases;
}

// Feeds each set of phases that next (phases) produces, count times, to one track on one path;
// the number of lanes whose sine differs, or -1 when the processor does not have the path.
template <typename Next>
int64_t countDifferingOn (simd::Path path, int64_t count, Next next)
{
    auto track = std::make_unique<TidalModel::SineTrack>();
    int64_t differing = 0;
    float phases[lanes] {}, sines[lanes] {};
    for (int64_t i = 0; i < count; ++i)
    {
        next (phases);
        if (! TidalModel::trackedSinesOfPhases (*track, phases, sines, path))
            return -1;
        for (int j = 0; j < lanes; ++j)
        {
            const float want = expectedSine (phases[j]);
            if (std::memcmp (&want, sines + j, sizeof want) != 0 && ++differing <= 5)
                ADD_FAILURE() << simd::nameOf (path) << ", call " << i << ", lane " << j << ", phase " << phases[j] << ": " << sines[j] << " for " << want;
        }
    }
    return differing;
}

// countDifferingOn over every path the processor has, each from its own start: the sum.
template <typename MakeNext>
int64_t countDiffering (int64_t count, MakeNext makeNext)
{
    int64_t sum = 0;
    for (const auto path : simd::allPaths)
        sum += std::max<int64_t> (countDifferingOn (path, count, makeNext()), 0);
    return sum;
}
} // namespace

TEST (TidalTrackedSines, MatchTheLibraryTickByTickFromAReset)
{
    // More than one period of the 0.6 Hz phases: every line wraps, crosses each octave and
    // quarter turn, and the lanes are seeded again on schedule many times.
    const int64_t differing = countDiffering (80000, [] {
        return [phases = resetPhases()] (float (&used)[lanes]) mutable { stepPhases (phases, used); };
    });
    EXPECT_EQ (differing, 0);
}

TEST (TidalTrackedSines, MatchTheLibraryAcrossGapsOfAnyLength)
{
    // Between calls the phases take from 1 to 2000 steps, as around an idle stretch: turns up to
    // the longest a rotation takes (11 steps), just beyond it (12) and far beyond.
    const int64_t differing = countDiffering (20000, [] {
        return [phases = resetPhases(), random = std::mt19937 (7)] (float (&used)[lanes]) mutable {
            constexpr int gaps[] { 1, 1, 1, 2, 3, 5, 8, 11, 11, 12, 13, 40, 2000 };
            const int gap = gaps[random() % std::size (gaps)];
            for (int k = 0; k < gap; ++k)
                stepPhases (phases, used);
        };
    });
    EXPECT_EQ (differing, 0);
}

TEST (TidalTrackedSines, MatchTheLibraryFloatByFloatOverTheZerosAndPeaks)
{
    // Each lane walks up one float per call from 32768 floats below the point (from 0 at 0), lane
    // j a float further along than lane j - 1: the sine's zeros, where its floats are densest, and
    // its peaks, where the quarter turn changes.
    const double points[] { 0.0, pi / 2.0, pi, 1.5 * pi, 2.0 * pi, 7.0 };
    for (const double point : points)
    {
        const auto centre = static_cast<float> (point);
        const int64_t differing = countDiffering (64 * 1024, [centre] {
            return [centre, call = int32_t { 0 }] (float (&phases)[lanes]) mutable {
                for (int j = 0; j < lanes; ++j)
                    phases[j] = floatsAway (centre, call + j - (centre == 0.0f ? 0 : 32 * 1024));
                ++call;
            };
        });
        EXPECT_EQ (differing, 0) << "near " << point;
    }
}
