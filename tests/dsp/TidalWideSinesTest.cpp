// On the four-lane paths (AVX2 and AVX-512) the tidal model finds the sines of its line phases
// with a short series and asks the library wherever the float could differ. Each must be the float of the library's sine
// of the argument the two-lane path forms: over the whole period, around the zeros and the peaks,
// and for the large phases of the first ticks after a reset.

#include "dsp/TidalModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr int lanes = TidalModel::lineCount;

float expectedSine (float phase)
{
    const double p = static_cast<double> (phase);
    const double quarters = std::nearbyint (p / (pi / 2.0));
    return static_cast<float> (std::sin (p - quarters * 4.371139006309477e-8));
}

float floatsAway (float x, int32_t steps)
{
    int32_t bits = 0;
    std::memcpy (&bits, &x, sizeof bits);
    bits += steps;
    float y = 0.0f;
    std::memcpy (&y, &bits, sizeof y);
    return y;
}

// Runs count phases through, 32 at a time, on one path; the number of lanes whose sine differs, or
// -1 when the processor does not have the path.
template <typename PhaseAt>
int64_t countDifferingOn (TidalModel::LanePath path, int64_t count, PhaseAt phaseAt)
{
    int64_t differing = 0;
    float phases[lanes] {}, sines[lanes] {};
    for (int64_t i = 0; i < count; i += lanes)
    {
        for (int j = 0; j < lanes; ++j)
            phases[j] = phaseAt (i + j);
        if (! TidalModel::wideSinesOfPhases (phases, sines, path))
            return -1;
        for (int j = 0; j < lanes; ++j)
        {
            const float want = expectedSine (phases[j]);
            if (std::memcmp (&want, sines + j, sizeof want) != 0 && ++differing <= 5)
                ADD_FAILURE() << (path == TidalModel::LanePath::avx512 ? "AVX-512" : "AVX2") << ", phase " << phases[j] << ": " << sines[j] << " for " << want;
        }
    }
    return differing;
}

// countDifferingOn over both wide paths: the sum, or -1 when the processor has neither.
template <typename PhaseAt>
int64_t countDiffering (int64_t count, PhaseAt phaseAt)
{
    const int64_t avx2 = countDifferingOn (TidalModel::LanePath::avx2, count, phaseAt);
    const int64_t avx512 = countDifferingOn (TidalModel::LanePath::avx512, count, phaseAt);
    if (avx2 < 0 && avx512 < 0)
        return -1;
    return std::max<int64_t> (avx2, 0) + std::max<int64_t> (avx512, 0);
}
} // namespace

TEST (TidalWideSines, MatchTheLibraryOverThePeriod)
{
    // 4096 even steps over the period, then every 32nd float from 1e-3 on (to beyond 7).
    const int64_t differing = countDiffering (4 * 1024 * 1024, [] (int64_t i) {
        return i < 4096 ? 6.2831855f * static_cast<float> (i) / 4096.0f : floatsAway (1.0e-3f, static_cast<int32_t> (32 * (i - 4096)));
    });
    if (differing < 0)
        GTEST_SKIP() << "this processor has no AVX2";
    EXPECT_EQ (differing, 0);
}

TEST (TidalWideSines, MatchTheLibraryAroundTheZerosAndThePeaks)
{
    const double points[] { 0.0, pi / 2.0, pi, 1.5 * pi, 2.0 * pi, 7.0 };
    for (const double point : points)
    {
        const auto centre = static_cast<float> (point);
        const int64_t differing = countDiffering (64 * 1024, [centre] (int64_t i) {
            const auto steps = static_cast<int32_t> (i) - 32 * 1024;
            return centre == 0.0f ? floatsAway (0.0f, steps < 0 ? -steps : steps) : floatsAway (centre, steps);
        });
        if (differing < 0)
            GTEST_SKIP() << "this processor has no AVX2";
        EXPECT_EQ (differing, 0) << "near " << point;
    }
}

TEST (TidalWideSines, MatchTheLibraryForTheLargePhasesAfterAReset)
{
    // A reset starts line j at 22.5 j or 11.25 + 22.5 j radians.
    const int64_t differing = countDiffering (64 * 1024, [] (int64_t i) { return 0.01f * static_cast<float> (i); });
    if (differing < 0)
        GTEST_SKIP() << "this processor has no AVX2";
    EXPECT_EQ (differing, 0);
}
