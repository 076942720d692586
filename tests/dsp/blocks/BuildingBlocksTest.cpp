/*
 * Checks the basic DSP blocks one at a time against fixed tables, worked values and properties:
 * the prime search, the linear ramp smoother, the ring-buffer delay line, the allpass stage and
 * chain, the sanitising clamps and the 8-point Hadamard transform. Each test builds its own block,
 * drives it with chosen input and compares the result with an expected value, so no state passes
 * between tests. The delay and allpass cases also feed NaN, infinities and huge values, and expect
 * every output to come back finite and within its clamp.
 */
#include "dsp/blocks/AllpassStage.h"
#include "dsp/blocks/DelayLine.h"
#include "dsp/blocks/Hadamard.h"
#include "dsp/blocks/LinearSmoother.h"
#include "dsp/blocks/Primes.h"
#include "dsp/blocks/Sanitisers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quenor::dsp;

namespace
{
// Non-finite inputs shared by the delay, allpass and sanitiser tests below.
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Trial division up to the square root, an independent check on nearestPrime: for 25 the loop
// reaches k = 5 and returns false.
bool isPrime (int m)
{
    if (m < 2)
        return false;
    for (int k = 2; k * k <= m; ++k)
        if (m % k == 0)
            return false;
    return true;
}
} // namespace

TEST (NearestPrime, Table)
{
    // Anything below 3, negatives included, gives 3, and a prime such as 1423 maps to itself;
    // otherwise the closest prime is expected, for example 62 and 63 both give 61.
    const struct { int n, expected; } cases[] {
        { -5, 3 }, { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 4, 5 }, { 8, 7 }, { 9, 7 }, { 10, 11 },
        { 24, 23 }, { 25, 23 }, { 62, 61 }, { 63, 61 }, { 64, 67 }, { 120, 127 }, { 1000, 997 },
        { 1423, 1423 }, { 1307, 1307 }, { 2843, 2843 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nearestPrime (c.n), c.expected) << "n = " << c.n;
}

TEST (NearestPrime, AlwaysPrimeAndClose)
{
    // Samples every seventh value up to 200000 rather than all of them; each result must be prime
    // and at most 120 away from its input.
    for (int n = 3; n < 200000; n += 7)
    {
        const int p = nearestPrime (n);
        ASSERT_TRUE (isPrime (p)) << "n = " << n << " gave " << p;
        ASSERT_LE (std::abs (p - n), 120) << "n = " << n;
    }
}

TEST (LinearSmoother, DefaultIsIdleAtZero)
{
    LinearSmoother s;
    EXPECT_EQ (s.steps, 1);
    EXPECT_EQ (s.next(), 0.0f);
}

TEST (LinearSmoother, RampLengths)
{
    // The step count is rate times seconds rounded to nearest, at least one: 1000 Hz for 0.0014 s
    // gives 1 and for 0.0015 s gives 2, while a NaN or absurdly high rate falls back to a single
    // step.
    const struct { double rate, seconds; int32_t steps; } cases[] {
        { 48000.0, 0.2, 9600 }, { 44100.0, 0.02, 882 }, { 96000.0, 0.25, 24000 },
        { 48000.0, 1.0 / 48000.0, 1 }, { 1000.0, 0.0014, 1 }, { 1000.0, 0.0015, 2 },
        { 48000.0, 0.0, 1 }, { 1.0e12, 1.0, 1 }, { std::nan (""), 0.2, 1 },
    };
    for (const auto& c : cases)
    {
        LinearSmoother s;
        s.reset (c.rate, c.seconds, 0.5f);
        EXPECT_EQ (s.steps, c.steps) << c.rate << " Hz, " << c.seconds << " s";
        // reset puts both the current value and the target on the given value, so the smoother
        // starts idle.
        EXPECT_EQ (s.current, 0.5f);
        EXPECT_EQ (s.target, 0.5f);
    }
}

// Linear in the value, landing exactly on the target. The float increments may stray from the
// ideal line by accumulated rounding (about 6e-4 of the jump on the longest ramps) before the last step.
TEST (LinearSmoother, RampIsLinearAndLandsExactly)
{
    const struct { double rate, seconds; float from, to; } cases[] {
        { 48000.0, 0.2, 0.0f, 1.0f }, { 44100.0, 0.05, 1.0f, 0.25f }, { 192000.0, 0.25, 0.15f, 2.0f },
        { 384000.0, 0.2, 0.0f, 1.0f }, { 48000.0, 0.1, 960.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        LinearSmoother s;
        s.reset (c.rate, c.seconds, c.from);
        s.setTarget (c.to);
        const int n = s.steps;
        const double jump = std::fabs (static_cast<double> (c.to) - c.from);
        // Steps 1 to n - 1 only need to stay near the straight line; step n must hit the target
        // exactly and then hold it for the next 100 calls.
        for (int k = 1; k < n; ++k)
        {
            const double ideal = c.from + (static_cast<double> (c.to) - c.from) * k / n;
            ASSERT_NEAR (s.next(), ideal, 1e-3 * jump) << "step " << k << " of " << n;
        }
        EXPECT_EQ (s.next(), c.to);
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ (s.next(), c.to);
    }
}

TEST (LinearSmoother, FirstStepsOfTheCharacterRamp)
{
    LinearSmoother s;
    s.reset (48000.0, 0.2, 0.0f);
    s.setTarget (1.0f);
    // 48 kHz for 0.2 s is 9600 steps, so a ramp from 0 to 1 moves by 1/9600 per sample.
    EXPECT_FLOAT_EQ (s.next(), 1.0f / 9600.0f);
    EXPECT_FLOAT_EQ (s.next(), 2.0f / 9600.0f);
}

TEST (LinearSmoother, TinyTargetChangeDoesNotRestart)
{
    LinearSmoother s;
    // 48000 x 0.01 gives 480 steps, so after 100 calls 380 remain.
    s.reset (48000.0, 0.01, 0.0f);
    s.setTarget (1.0f);
    for (int k = 0; k < 100; ++k)
        s.next();
    const float halfway = s.current;
    // A change of 1e-7 leaves the target and countdown untouched, so the ramp carries on from
    // halfway instead of restarting.
    s.setTarget (1.0f + 1.0e-7f);
    EXPECT_EQ (s.target, 1.0f);
    EXPECT_EQ (s.countdown, 380);
    EXPECT_GT (s.next(), halfway);
}

TEST (LinearSmoother, NewTargetRestartsFullRampFromCurrent)
{
    LinearSmoother s;
    // After 5 of 10 steps the value is about 0.5; the new target restarts all 10 steps from there,
    // so the first step takes off a tenth of it.
    s.reset (1000.0, 0.01, 0.0f); // 10 steps
    s.setTarget (1.0f);
    for (int k = 0; k < 5; ++k)
        s.next();
    const float from = s.current;
    s.setTarget (0.0f);
    EXPECT_EQ (s.countdown, 10);
    EXPECT_NEAR (s.next(), from - from / 10.0f, 1e-6);
}

TEST (LinearSmoother, ShortRampTakesOneSample)
{
    LinearSmoother s;
    // 1000 Hz for 1 ms is one step, so the first call already returns the target.
    s.reset (1000.0, 0.001, 0.0f);
    s.setTarget (3.0f);
    EXPECT_EQ (s.next(), 3.0f);
}

TEST (DelayLine, ReadsAndWrites)
{
    // Plain reads clamp the delay to 1 .. N - 2 and read non-finite delays at 1, while
    // writeAndRead also allows 0 and reads a NaN or negative delay at 0. With 1 to 7 written into
    // 5 slots, delay 1 is 7, delay 3 is 5, and delay 2.5 interpolates 6 and 5 to 5.5.
    const struct { const char* what; size_t size; std::vector<float> written; float delay; bool writeFirst; float x; float expected; } cases[] {
        { "minimum size, delay clamped to N - 2", 1, { 1, 2, 3 }, 100.0f, false, 0, 2.0f },
        { "delay below 1 reads at 1", 4, { 1, 2, 3 }, 0.25f, false, 0, 3.0f },
        { "fractional delay", 4, { 1, 2, 3 }, 1.5f, false, 0, 2.5f },
        { "delay 1 is the newest", 8, { 5, 6, 7 }, 1.0f, false, 0, 7.0f },
        { "wraps around the ring", 5, { 1, 2, 3, 4, 5, 6, 7 }, 3.0f, false, 0, 5.0f },
        { "interpolates across the end of the ring", 5, { 1, 2, 3, 4, 5, 6, 7 }, 2.5f, false, 0, 5.5f },
        { "largest delay, N - 2, is kept", 8, { 1, 2, 3, 4, 5, 6 }, 6.0f, false, 0, 1.0f },
        { "NaN delay reads at 1", 8, { 1, 2, 3 }, nanF, false, 0, 3.0f },
        { "infinite delay reads at 1", 8, { 1, 2, 3 }, inf, false, 0, 3.0f },
        { "minus infinite delay reads at 1", 8, { 1, 2, 3 }, -inf, false, 0, 3.0f },
        { "write-and-read at 0 returns x", 4, { 1, 2, 3 }, 0.0f, true, 9.0f, 9.0f },
        { "write-and-read at 1", 8, { 1, 2, 3 }, 1.0f, true, 9.0f, 3.0f },
        { "write-and-read above N - 2", 4, { 1, 2, 3 }, 50.0f, true, 9.0f, 2.0f },
        { "write-and-read with NaN delay reads at 0", 8, { 1, 2, 3 }, nanF, true, 9.0f, 9.0f },
        { "write-and-read below 0 reads at 0", 8, { 1, 2, 3 }, -3.0f, true, 9.0f, 9.0f },
    };
    for (const auto& c : cases)
    {
        DelayLine line;
        line.prepare (c.size);
        for (float v : c.written)
            line.write (v);
        // Each case uses either a plain read or a write followed by a read of the same sample.
        const float y = c.writeFirst ? line.writeAndRead (c.x, c.delay) : line.read (c.delay);
        EXPECT_FLOAT_EQ (y, c.expected) << c.what;
    }
}

TEST (DelayLine, EmptyLineIsHarmless)
{
    // An unprepared line has size 0: writes are ignored, reads give 0 and writeAndRead hands back
    // its input.
    DelayLine line;
    EXPECT_EQ (line.size(), 0u);
    line.write (1.0f);
    EXPECT_EQ (line.read (1.0f), 0.0f);
    EXPECT_EQ (line.writeAndRead (0.7f, 3.0f), 0.7f);
    line.clear();
    EXPECT_EQ (line.size(), 0u);
}

TEST (DelayLine, ClearKeepsSize)
{
    DelayLine line;
    line.prepare (10);
    for (int i = 0; i < 7; ++i)
        line.write (1.0f);
    line.clear();
    EXPECT_EQ (line.size(), 10u);
    // After clear every delay, whole or fractional, reads zero, while the size stays at 10.
    for (float d = 1.0f; d <= 8.0f; d += 0.5f)
        EXPECT_EQ (line.read (d), 0.0f);
}

TEST (AllpassStage, ImpulseResponse)
{
    AllpassStage stage;
    stage.prepare (3, 0.5f);
    // With length 3 and coefficient 0.5 the impulse gives -0.5 at once, then 1 - 0.25 = 0.75 three
    // samples later, halving every further three samples to 0.375 and 0.1875.
    const float expected[] { -0.5f, 0, 0, 0.75f, 0, 0, 0.375f, 0, 0, 0.1875f };
    for (size_t n = 0; n < std::size (expected); ++n)
        EXPECT_FLOAT_EQ (stage.process (n == 0 ? 1.0f : 0.0f), expected[n]) << "sample " << n;
}

TEST (AllpassStage, PrepareLimitsCoefficientAndLength)
{
    AllpassStage stage;
    // Length 0 becomes 1 and the coefficient is clamped to plus or minus 0.75; the constructor's
    // value 0.47 is kept.
    stage.prepare (0, 0.9f);
    EXPECT_EQ (stage.size(), 1u);
    EXPECT_EQ (stage.coefficient, 0.75f);
    stage.prepare (5, -2.0f);
    EXPECT_EQ (stage.coefficient, -0.75f);
    EXPECT_EQ (AllpassStage().coefficient, 0.5f);
    EXPECT_EQ (AllpassStage (0.47f).coefficient, 0.47f);
}

TEST (AllpassStage, EmptyStagePassesInput)
{
    AllpassStage stage;
    EXPECT_EQ (stage.process (0.3f), 0.3f);
}

TEST (AllpassStage, BadInputDoesNotPoisonTheRing)
{
    AllpassStage stage;
    stage.prepare (3, 0.5f);
    // NaN and infinity come out as 0, and 1e30 is clamped to -8; the 30 silent samples that follow
    // must stay finite and within 8.
    EXPECT_EQ (stage.process (nanF), 0.0f);
    EXPECT_EQ (stage.process (inf), 0.0f);
    EXPECT_EQ (stage.process (1.0e30f), -8.0f);
    for (int n = 0; n < 30; ++n)
    {
        const float y = stage.process (0.0f);
        ASSERT_TRUE (std::isfinite (y));
        ASSERT_LE (std::fabs (y), 8.0f);
    }
}

TEST (AllpassChain, LimitsOutput)
{
    std::array<AllpassStage, 4> chain;
    for (auto& s : chain)
        s.prepare (2, 0.75f);
    for (int n = 0; n < 50; ++n)
    {
        // Four stages of coefficient 0.75 fed alternating plus and minus one million must still
        // keep every output within 8.
        const float y = processAllpassChain (chain, n % 2 == 0 ? 1.0e6f : -1.0e6f);
        ASSERT_LE (std::fabs (y), 8.0f);
    }
    // An empty stage inside the chain passes its input on.
    std::array<AllpassStage, 4> empty;
    // Stages never prepared pass their input on, yet the chain still clamps 20 to 8 and turns NaN
    // into 0.
    EXPECT_EQ (processAllpassChain (empty, 0.25f), 0.25f);
    EXPECT_EQ (processAllpassChain (empty, 20.0f), 8.0f);
    EXPECT_EQ (processAllpassChain (empty, nanF), 0.0f);
}

TEST (Sanitisers, Table)
{
    const float smallestNormal = std::numeric_limits<float>::min();
    // flushClamp8 zeroes 1e-21 but keeps 2e-20, whereas flushDenormalClamp8 keeps 1e-21 and zeroes
    // only values below the smallest normal float; clampFinite maps non-finite values to 0, while
    // clampOr keeps its fallback.
    const struct { const char* what; float got, expected; } cases[] {
        { "flushClamp8 tiny", flushClamp8 (1.0e-21f), 0.0f },
        { "flushClamp8 small", flushClamp8 (2.0e-20f), 2.0e-20f },
        { "flushClamp8 big", flushClamp8 (9.0f), 8.0f },
        { "flushClamp8 negative big", flushClamp8 (-9.0f), -8.0f },
        { "flushClamp8 NaN", flushClamp8 (nanF), 0.0f },
        { "flushClamp8 inf", flushClamp8 (inf), 0.0f },
        { "flushDenormalClamp8 tiny but normal", flushDenormalClamp8 (1.0e-21f), 1.0e-21f },
        { "flushDenormalClamp8 denormal", flushDenormalClamp8 (smallestNormal / 2.0f), 0.0f },
        { "flushDenormalClamp8 smallest normal", flushDenormalClamp8 (smallestNormal), smallestNormal },
        { "flushDenormalClamp8 big", flushDenormalClamp8 (9.0f), 8.0f },
        { "flushDenormalClamp8 NaN", flushDenormalClamp8 (nanF), 0.0f },
        { "clampFinite -inf", clampFinite (-inf, 4.0f), 0.0f },
        { "clampFinite NaN", clampFinite (nanF, 8.0f), 0.0f },
        { "clampFinite big", clampFinite (-10.0f, 4.0f), -4.0f },
        { "clampFinite inside", clampFinite (3.5f, 4.0f), 3.5f },
        { "clampOr NaN keeps fallback", clampOr (nanF, 0.0f, 1.0f, 0.3f), 0.3f },
        { "clampOr inf keeps fallback", clampOr (inf, 0.0f, 1.0f, 0.3f), 0.3f },
        { "clampOr above", clampOr (5.0f, 0.0f, 1.0f, 0.3f), 1.0f },
        { "clampOr below", clampOr (-5.0f, 0.0f, 1.0f, 0.3f), 0.0f },
        { "clamp01 NaN", clamp01 (nanF), 0.0f },
        { "clamp01 above", clamp01 (1.5f), 1.0f },
        { "clamp01 inside", clamp01 (0.25f), 0.25f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.got, c.expected) << c.what;
}

TEST (Hadamard8, ImpulseSpreadsEvenly)
{
    // A single 1 spreads to 1/sqrt(8), about 0.35355338, in all eight outputs.
    float v[8] { 1, 0, 0, 0, 0, 0, 0, 0 };
    hadamard8 (v);
    for (float x : v)
        EXPECT_EQ (x, 0.35355338f);
}

TEST (Hadamard8, MatchesSylvesterMatrix)
{
    for (int c = 0; c < 8; ++c)
    {
        float v[8] {};
        v[c] = 1.0f;
        hadamard8 (v);
        for (int r = 0; r < 8; ++r)
        {
            // The Sylvester entry is negative when r AND c has an odd number of set bits: row 3,
            // column 1 gives 1, one bit, so minus.
            const float sign = __builtin_popcount (static_cast<unsigned> (r & c)) % 2 == 0 ? 1.0f : -1.0f;
            EXPECT_EQ (v[r], sign * 0.35355338f) << "row " << r << " column " << c;
        }
    }
}

TEST (Hadamard8, IsItsOwnInverse)
{
    const float input[8] { 0.3f, -1.2f, 2.5f, 0.0f, -0.7f, 3.9f, 1.1f, -2.2f };
    float v[8];
    std::copy (input, input + 8, v);
    // The scaled transform is symmetric and orthonormal, so applying it twice gives back the input
    // within 1e-6.
    hadamard8 (v);
    hadamard8 (v);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (v[i], input[i], 1e-6f);
}
