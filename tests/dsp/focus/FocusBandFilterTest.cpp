/*
 * Tests the Focus band-pass filter: its design, its response to sines, its handling of non-finite,
 * loud and decaying input, and its lane forms. Design is checked exactly against a tangent warp in
 * double with float coefficients, and against the limits on rate, centre and Q. A 16-lane bank is
 * stepped alongside 16 filters stepped alone and compared bit for bit, output and both states, on
 * every sample. The lane forms of flushed and clamped32 are run through simd::Stamp on each path
 * the processor runs and compared with the one-value flush and clamp32 over a table of boundary
 * floats.
 */
#include "dsp/focus/FocusBandFilter.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/Stamp.h"
#include "FloatBits.h"
#include "Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace quenor::dsp;

QN_SIMD_KERNEL_FILE

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Returns a freshly designed copy, so tests can copy or compare filters without sharing state.
FocusBandFilter designed (double rate, double centre, double q)
{
    FocusBandFilter f;
    f.design (rate, centre, q);
    return f;
}

// Peak of the filter's answer to a unit sine at hz, after it has settled.
float settledPeak (FocusBandFilter f, double hz, double rate)
{
    // The filter is taken by value, so the caller's filter keeps its state; only the second half
    // of the second is measured, so the start-up transient is ignored.
    const int n = static_cast<int> (rate); // one second
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float y = f.step (static_cast<float> (std::sin (2.0 * 3.141592653589793 * hz * i / rate)));
        if (i > n / 2)
            peak = std::fmax (peak, std::fabs (y));
    }
    return peak;
}
// Both signs of the flush bounds, their neighbours, the smallest and largest numbers, zeros,
// the infinities and NaNs with different payloads.
std::vector<float> boundaryValues()
{
    // The values just either side of lowest check which side of it flush treats as flushed.
    const float lowest = 1.0e-20f;
    const float largest = std::numeric_limits<float>::max();
    const float positives[] { 0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              1.0e-30f,
                              std::nextafter (lowest, 0.0f),
                              lowest,
                              std::nextafter (lowest, 1.0f),
                              0.5f,
                              1.0f,
                              32.0f,
                              1.0e30f,
                              std::nextafter (largest, 0.0f),
                              largest,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              fromBits (0x7F800001u),
                              fromBits (0x7FFFFFFFu),
                              fromBits (0x7FC12345u) };
    std::vector<float> values;
    for (const float x : positives)
    {
        values.push_back (x);
        values.push_back (-x);
    }
    // Every power of two and its neighbours across the whole range.
    for (uint32_t exponent = 0; exponent < 256; ++exponent)
    {
        // Shifting the exponent into bit 23 gives a zero mantissa: exponent 0 is +0, 255 is
        // +infinity (with b + 1 a NaN), and the rest are powers of two, with b - 1 the largest
        // float below each. For exponent 0, b - 1 would wrap, so 0 is used instead.
        const uint32_t b = exponent << 23;
        for (const uint32_t bits : { b, b + 1u, b == 0 ? 0u : b - 1u })
        {
            values.push_back (fromBits (bits));
            values.push_back (fromBits (bits | 0x80000000u));
        }
    }
    // The lane loops step by 4 or 8 with no tail, so the table is padded to a multiple of 8.
    while (values.size() % 8 != 0)
        values.push_back (0.0f);
    return values;
}

// The lane forms of the filter's limits over n values (a multiple of 8), built once for each path:
// flushed and clamped32 in lanes of V.
template <class V>
QN_SIMD_INLINE void flushedLanes (const float* in, float* out, int n) noexcept
{
    // n must be a multiple of countOf<V>; each step loads, limits and stores one whole vector.
    for (int i = 0; i < n; i += simd::countOf<V>)
        simd::store (out + i, focusfilter::flushed (simd::load<V> (in + i)));
}

template <class V>
QN_SIMD_INLINE void clamped32Lanes (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; i += simd::countOf<V>)
        simd::store (out + i, focusfilter::clamped32 (simd::load<V> (in + i)));
}
} // namespace

TEST (FocusBandFilter, DesignWarpsInDoubleAndKeepsTheRestInFloat)
{
    const auto f = designed (48000.0, 2200.0, 1.45);
    // The expected warp takes pi rounded to float, does the tangent in double and then casts to
    // float; exact equality means any change in that precision order fails.
    const auto g = static_cast<float> (std::tan (2200.0 * static_cast<double> (3.1415927f) / 48000.0));
    const float k = 1.0f / 1.45f;
    EXPECT_EQ (f.k, k);
    // a1 to a3 are chained in float, each from the one before times g.
    EXPECT_EQ (f.a1, 1.0f / ((g + k) * g + 1.0f));
    EXPECT_EQ (f.a2, f.a1 * g);
    EXPECT_EQ (f.a3, f.a2 * g);
    EXPECT_EQ (f.ic1eq, 0.0f);
    EXPECT_EQ (f.ic2eq, 0.0f);
    EXPECT_NEAR (g, 0.144993, 1e-6);
}

TEST (FocusBandFilter, DesignLimitsRateCentreAndQ)
{
    struct Case
    {
        double rate, centre, q;
        double sameRate, sameCentre, sameQ;
    };
    // Each case must design exactly like its limited values: centre between 20 Hz and 0.45 × rate
    // (48000 gives 21600), and Q between 0.25 and 4. A NaN, negative or 1000 Hz rate falls back to
    // 48000, and NaN centre and Q become 20 and 0.25.
    const Case cases[] {
        { 48000.0, 30000.0, 1.0, 48000.0, 21600.0, 1.0 }, // centre up to 0.45 x rate
        { 48000.0, 5.0, 1.0, 48000.0, 20.0, 1.0 },        // and down to 20 Hz
        { 48000.0, 1000.0, 10.0, 48000.0, 1000.0, 4.0 },  // Q at most 4
        { 48000.0, 1000.0, 0.1, 48000.0, 1000.0, 0.25 },  // and at least 0.25
        { std::nan (""), 1000.0, 1.0, 48000.0, 1000.0, 1.0 },
        { 1000.0, 160.0, 1.0, 48000.0, 160.0, 1.0 },      // 1000 Hz is not a usable rate
        { -44100.0, 160.0, 1.0, 48000.0, 160.0, 1.0 },
        { 48000.0, std::nan (""), std::nan (""), 48000.0, 20.0, 0.25 },
    };
    for (const auto& c : cases)
    {
        const auto got = designed (c.rate, c.centre, c.q);
        const auto want = designed (c.sameRate, c.sameCentre, c.sameQ);
        EXPECT_EQ (got.k, want.k) << c.rate << " " << c.centre << " " << c.q;
        EXPECT_EQ (got.a1, want.a1) << c.rate << " " << c.centre << " " << c.q;
        EXPECT_EQ (got.a2, want.a2) << c.rate << " " << c.centre << " " << c.q;
        EXPECT_EQ (got.a3, want.a3) << c.rate << " " << c.centre << " " << c.q;
    }
    // k is 1/Q after limiting, so Q 10 gives k 0.25 and Q 0.1 gives k 4.
    EXPECT_EQ (designed (48000.0, 1000.0, 10.0).k, 0.25f);
    EXPECT_EQ (designed (48000.0, 1000.0, 0.1).k, 4.0f);
}

TEST (FocusBandFilter, UnitGainAtItsCentreAndLessAway)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const double centre : { 160.0, 630.0, 2200.0, 6500.0 })
        {
            const auto f = designed (rate, centre, 1.0);
            // Unit gain at the centre within 2e-3, at every rate and centre tried.
            EXPECT_NEAR (settledPeak (f, centre, rate), 1.0f, 2e-3f) << rate << " Hz rate, " << centre << " Hz";
            // Q 1: an octave away the band-pass is about 3.6 dB down.
            EXPECT_LT (settledPeak (f, centre * 2.0, rate), 0.7f) << rate << " Hz rate, " << centre << " Hz";
            EXPECT_LT (settledPeak (f, centre * 0.5, rate), 0.7f) << rate << " Hz rate, " << centre << " Hz";
        }
    }
}

TEST (FocusBandFilter, NewFilterOutputsSilence)
{
    FocusBandFilter f;
    // A filter that was never designed outputs exactly 0 even for nonzero input.
    EXPECT_EQ (f.k, 1.0f);
    for (const float x : { 1.0f, -3.0f, 0.5f })
        EXPECT_EQ (f.step (x), 0.0f);
}

TEST (FocusBandFilter, NonFiniteInputActsAsZeroAndLoudInputAsThirtyTwo)
{
    // The 100 sine samples leave both states nonzero, so the substitution is tested on a filter
    // that is already ringing.
    auto reference = designed (48000.0, 630.0, 1.5);
    for (int i = 0; i < 100; ++i)
        reference.step (std::sin (0.1f * static_cast<float> (i)));

    struct Case
    {
        float input, actsAs;
    };
    const Case cases[] { { nanF, 0.0f }, { inf, 0.0f }, { -inf, 0.0f }, { 1.0e6f, 32.0f }, { -40.0f, -32.0f } };
    for (const auto& c : cases)
    {
        // Both copies start from the same state, and three steps check that the states, not just
        // the output, stay identical after the substituted input.
        auto a = reference, b = reference;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (bitsOf (a.step (c.input)), bitsOf (b.step (c.actsAs))) << c.input;
            EXPECT_EQ (bitsOf (a.ic1eq), bitsOf (b.ic1eq));
            EXPECT_EQ (bitsOf (a.ic2eq), bitsOf (b.ic2eq));
        }
    }
}

TEST (FocusBandFilter, TinyStatesAndOutputsBecomeExactlyZero)
{
    auto f = designed (48000.0, 160.0, 1.5);
    f.step (1.0f);
    float y = 1.0f;
    // The loop stops once both states reach zero, or after four seconds at 48 kHz; the test then
    // requires exact zeros, so the decay must be flushed rather than left trailing through
    // denormals.
    for (int i = 0; i < 48000 * 4 && (f.ic1eq != 0.0f || f.ic2eq != 0.0f); ++i)
        y = f.step (0.0f);
    EXPECT_EQ (f.ic1eq, 0.0f);
    EXPECT_EQ (f.ic2eq, 0.0f);
    EXPECT_EQ (y, 0.0f);
}

// The lane loop is what the compiler vectorises: every lane must give exactly the bits of its
// filter stepped on its own, whatever the input (extremes and non-finite values included).
TEST (FocusBandFilterLanes, EveryLaneMatchesItsFilterSteppedAloneBitForBit)
{
    // The design parameters are indexed differently so the lanes differ; for example lane 5 gets
    // rate 48000, centre 630 and q index (5 + 1) % 4 = 2, which is Q 1.0.
    constexpr size_t lanes = 16;
    FocusBandFilterLanes<lanes> bank;
    std::vector<FocusBandFilter> alone (lanes);
    const double rates[] { 44100.0, 48000.0, 96000.0, 22050.0 };
    const double centres[] { 160.0, 630.0, 2200.0, 6500.0 };
    const double qs[] { 1.5, 1.45, 1.0, 0.9 };
    for (size_t i = 0; i < lanes; ++i)
    {
        alone[i].design (rates[i % 4], centres[(i / 4) % 4], qs[(i + i / 4) % 4]);
        bank.setLane (i, alone[i]);
    }

    quenor::test::Noise noise (7u);
    float input[lanes], output[lanes];
    for (int n = 0; n < 20000; ++n)
    {
        for (size_t i = 0; i < lanes; ++i)
            input[i] = noise.next (2.0f);
        // The prime spacings move the NaN, huge and -inf inputs across different lanes over the
        // run.
        if (n % 997 == 0)
            input[n % lanes] = nanF;
        if (n % 1499 == 0)
            input[(n + 3) % lanes] = 1.0e9f;
        if (n % 2003 == 0)
            input[(n + 5) % lanes] = -inf;
        if (n > 15000)
            for (auto& x : input)
                x *= 1.0e-18f; // down into the flushed range

        // ASSERT stops at the first mismatch, since every later sample of that lane would differ
        // too.
        bank.step (input, output);
        for (size_t i = 0; i < lanes; ++i)
        {
            const float y = alone[i].step (input[i]);
            ASSERT_EQ (bitsOf (output[i]), bitsOf (y)) << "lane " << i << ", sample " << n;
            ASSERT_EQ (bitsOf (bank.ic1eq[i]), bitsOf (alone[i].ic1eq)) << "lane " << i << ", sample " << n;
            ASSERT_EQ (bitsOf (bank.ic2eq[i]), bitsOf (alone[i].ic2eq)) << "lane " << i << ", sample " << n;
        }
    }
}

// Each lane form of the filter's limits against the one-value rule it stands for, on the values
// at and around every bound, on every path the processor runs.
TEST (FocusBandFilterLanes, LimitsMatchTheOneValueRulesOnEveryBoundOnEveryPath)
{
    using Lanes = void (*) (simd::Path, const float*, float*, int);
    struct Case
    {
        const char* name;
        Lanes lanes;
        float (*one) (float);
    };
    // Each case pairs a stamped lane runner with the one-value rule it must match; the lambdas
    // capture nothing, so they convert to plain function pointers.
    const Case cases[] {
        { "flushed, four lanes", [] (simd::Path p, const float* in, float* out, int n) { simd::Stamp<&flushedLanes<simd::float4>>::run (p, in, out, n); },
          [] (float x) { return focusfilter::flush (x); } },
        { "flushed, eight lanes", [] (simd::Path p, const float* in, float* out, int n) { simd::Stamp<&flushedLanes<simd::float8>>::run (p, in, out, n); },
          [] (float x) { return focusfilter::flush (x); } },
        { "clamped32, four lanes", [] (simd::Path p, const float* in, float* out, int n) { simd::Stamp<&clamped32Lanes<simd::float4>>::run (p, in, out, n); },
          [] (float x) { return focusfilter::clamp32 (x); } },
        { "clamped32, eight lanes", [] (simd::Path p, const float* in, float* out, int n) { simd::Stamp<&clamped32Lanes<simd::float8>>::run (p, in, out, n); },
          [] (float x) { return focusfilter::clamp32 (x); } },
    };
    const auto values = boundaryValues();
    std::vector<float> out (values.size());
    for (const simd::Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + simd::nameOf (path));
            c.lanes (path, values.data(), out.data(), static_cast<int> (values.size()));
            for (size_t i = 0; i < values.size(); ++i)
                EXPECT_EQ (bitsOf (out[i]), bitsOf (c.one (values[i]))) << "input bits " << std::hex << bitsOf (values[i]);
        }
    }
}
