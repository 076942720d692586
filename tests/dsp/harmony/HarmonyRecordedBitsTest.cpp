// The pitch analyser's estimates and Harmony's output, kept as hashes of their bits over inputs
// that reach every path: a chord, noise, loud input that meets the limits, a long silent tail (the
// bands and followers flushing to zero), non-finite values; Harmony with its amount off, ramping
// and full, Freeze on and off, retuned by the analyser. A change of how the work is done must leave
// every bit where it was.

#include "dsp/harmony/ChromaAnalyser.h"
#include "dsp/harmony/HarmonyResonatorBank.h"
#include "dsp/simd/Path.h"
#include "FloatBits.h"
#include "PathSuite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace quenor::dsp;

namespace
{
// Input pair n of a 6 s test signal at the given rate.
struct Source
{
    double rate;
    std::mt19937 rng { 0x5eedu };
    std::uniform_real_distribution<float> unit { -1.0f, 1.0f };

    void next (size_t n, float& left, float& right)
    {
        const double t = static_cast<double> (n) / rate;
        const double twoPi = 6.283185307179586;
        const double chord = 0.2 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.18 * t) + std::sin (twoPi * 329.63 * t));
        const double note = 0.3 * std::sin (twoPi * 523.25 * t);
        left = right = 0.0f;
        if (t < 1.0)
        {
            left = static_cast<float> (chord);
            right = static_cast<float> (0.5 * chord + note);
        }
        else if (t < 1.5)
        {
            left = 0.5f * unit (rng);
            right = 0.5f * unit (rng);
        }
        else if (t < 2.0)
        {
            // Far past the limits: the inputs, the pre-filters and the band states all clamp.
            left = static_cast<float> (40.0 * std::sin (twoPi * 110.0 * t));
            right = static_cast<float> (60.0 * std::sin (twoPi * 440.0 * t));
        }
        else if (t < 2.5)
        {
            left = static_cast<float> (note);
            right = static_cast<float> (chord);
            if (n % 977 == 0)
                left = std::numeric_limits<float>::quiet_NaN();
            if (n % 1291 == 0)
                right = std::numeric_limits<float>::infinity();
        }
        else if (t < 2.6)
        {
            // Tiny values near the flush thresholds.
            left = 1.0e-19f * unit (rng);
            right = 3.0e-20f;
        }
        // Then silence: every band rings down and flushes.
    }
};

struct Case
{
    double rate;
    uint64_t analyser;
    uint64_t harmony;
};

// The largest strength an estimate reached, and how many output samples Harmony changed: the
// inputs have to reach the paths the hashes stand for.
struct Reach
{
    float strongest = 0.0f;
    size_t changed = 0;
};

uint64_t analyserHash (double rate, Reach& reach)
{
    ChromaAnalyser analyser;
    analyser.prepare (rate);
    Source source { rate };
    BitHash h;
    const auto count = static_cast<size_t> (6.0 * rate);
    for (size_t n = 0; n < count; ++n)
    {
        float l = 0.0f, r = 0.0f;
        source.next (n, l, r);
        if (! analyser.push (l, r))
            continue;
        const auto& p = analyser.getProfile();
        for (float w : p.weights)
            h.add (w);
        h.add (p.strength);
        reach.strongest = std::max (reach.strongest, p.strength);
    }
    const auto& bands = analyser.getLeftBands();
    for (size_t i = 0; i < ChromaAnalyser::numBands; ++i)
    {
        h.add (bands.ic1eq[i]);
        h.add (bands.ic2eq[i]);
        h.add (bands.output[i]);
    }
    return h.value;
}

uint64_t harmonyHash (double rate, Reach& reach)
{
    ChromaAnalyser analyser;
    analyser.prepare (rate);
    HarmonyResonatorBank bank;
    bank.prepare (rate, analyser.getProfile(), 0.0f);
    Source source { rate };
    BitHash h;
    const auto count = static_cast<size_t> (6.0 * rate);
    constexpr size_t block = 300;
    std::vector<float> left (block), right (block), amounts (block), outLeft (block), outRight (block);
    for (size_t from = 0; from < count; from += block)
    {
        const size_t blockIndex = from / block;
        const float freeze = blockIndex % 11 == 7 ? 1.0f : 0.0f;
        for (size_t i = 0; i < block; ++i)
        {
            source.next (from + i, left[i], right[i]);
            // Off, full, ramping up and down, and off again inside a block.
            const size_t phase = blockIndex % 9;
            const float x = static_cast<float> (i) / static_cast<float> (block);
            amounts[i] = phase < 3 ? 0.0f : phase < 5 ? 1.0f : phase == 5 ? x : phase == 6 ? 1.0f - x : (i < block / 2 ? 0.7f : 0.0f);
        }
        size_t start = 0;
        for (size_t i = 0; i < block; ++i)
        {
            if (! analyser.push (left[i], right[i]))
                continue;
            bank.process (left.data() + start, right.data() + start, amounts.data() + start, freeze, outLeft.data() + start,
                          outRight.data() + start, i - start);
            bank.retune (analyser.getProfile(), analyser.getProfile().strength);
            start = i;
        }
        bank.process (left.data() + start, right.data() + start, amounts.data() + start, freeze, outLeft.data() + start,
                      outRight.data() + start, block - start);
        for (size_t i = 0; i < block; ++i)
        {
            h.add (outLeft[i]);
            h.add (outRight[i]);
            if (std::memcmp (&outLeft[i], &left[i], sizeof (float)) != 0 || std::memcmp (&outRight[i], &right[i], sizeof (float)) != 0)
                ++reach.changed;
        }
        if (blockIndex % 50 == 0)
        {
            for (float w : bank.getSmoothedWeights())
                h.add (w);
            h.add (bank.getSmoothedStrength());
        }
    }
    return h.value;
}

const Case cases[] {
    { 44100.0, 0xc49d5227c7cd7a92ull, 0x2b7337de84b8a2bbull },
    { 48000.0, 0xfd35994dc473686aull, 0xefe377835e6257daull },
    { 96000.0, 0x3384644f033fd3faull, 0x6ef5c42fbf749101ull },
};

// Every path the processor runs keeps the same bits: the stages are prepared with the path forced.
class HarmonyRecordedBits : public ::testing::TestWithParam<simd::Path>
{
};

TEST_P (HarmonyRecordedBits, AnalyserEstimatesKeepTheirBits)
{
    QN_SKIP_UNLESS_RUNS (GetParam());
    const simd::ScopedPath force { GetParam() };
    for (const auto& c : cases)
    {
        Reach reach;
        const uint64_t hash = analyserHash (c.rate, reach);
        EXPECT_EQ (hash, c.analyser) << "at " << c.rate << " Hz: 0x" << std::hex << hash;
        EXPECT_GT (reach.strongest, 0.5f) << "at " << c.rate << " Hz";
    }
}

TEST_P (HarmonyRecordedBits, HarmonyOutputKeepsItsBits)
{
    QN_SKIP_UNLESS_RUNS (GetParam());
    const simd::ScopedPath force { GetParam() };
    for (const auto& c : cases)
    {
        Reach reach;
        const uint64_t hash = harmonyHash (c.rate, reach);
        EXPECT_EQ (hash, c.harmony) << "at " << c.rate << " Hz: 0x" << std::hex << hash;
        EXPECT_GT (reach.changed, static_cast<size_t> (c.rate)) << "at " << c.rate << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPath, HarmonyRecordedBits, ::testing::ValuesIn (simd::allPaths), quenor::test::pathName);
} // namespace
