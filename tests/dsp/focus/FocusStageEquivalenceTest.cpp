// The optimised Focus stage against the stage as first written (FocusReferenceStage): every
// output sample and every cut, bit for bit, on every path of the per-sample work (baseline, AVX2,
// and AVX-512 for the block form), over signals that drive each rule (loud and quiet bands,
// one-sided and centred dry, transients, silences, non-finite and out-of-range samples, amount
// ramps, resets).

#include "FocusReferenceStage.h"
#include "FloatBits.h"
#include "Noise.h"

#include "dsp/focus/FocusStage.h"
#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace quenor::dsp;

namespace
{
struct Frame
{
    float dryLeft = 0.0f, dryRight = 0.0f, wetLeft = 0.0f, wetRight = 0.0f;
};

using quenor::test::Noise;

// Seconds of material, one section after another, each a different situation for the rules.
std::vector<Frame> material (double rate)
{
    std::vector<Frame> frames;
    Noise noise (11);
    const auto seconds = [rate] (double s) { return static_cast<size_t> (s * rate); };
    const double twoPi = 6.283185307179586;
    size_t n = 0;
    const auto add = [&] (size_t count, auto make) {
        for (size_t i = 0; i < count; ++i, ++n)
            frames.push_back (make (i, static_cast<double> (n) / rate));
    };
    // Centred tonal dry in a noisy wet: linked cuts, the side signal restored.
    add (seconds (0.25), [&] (size_t, double t) {
        const auto d = static_cast<float> (0.5 * std::sin (twoPi * 630.0 * t) + 0.3 * std::sin (twoPi * 2200.0 * t));
        return Frame { d, d, noise.next (0.4f), noise.next (0.4f) };
    });
    // Left-only dry: the quiet side lets go.
    add (seconds (0.2), [&] (size_t, double t) {
        return Frame { static_cast<float> (0.8 * std::sin (twoPi * 160.0 * t)), 0.0f, noise.next (0.6f), noise.next (0.6f) };
    });
    // Dry clicks over a soft bed: transient cuts.
    add (seconds (0.2), [&] (size_t i, double) {
        const float click = i % 2400 < 24 ? noise.next (3.5f) : noise.next (0.01f);
        return Frame { click, 0.7f * click, noise.next (0.3f), noise.next (0.3f) };
    });
    // Independent loud noise everywhere, with samples out of range and non-finite.
    const float extremes[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 100.0f, -1.0e30f, 1.0e-30f, -0.0f, 40.0f };
    add (seconds (0.15), [&] (size_t i, double) {
        Frame f { noise.next (4.0f), noise.next (4.0f), noise.next (8.0f), noise.next (8.0f) };
        if (i % 97 == 0)
            f.dryLeft = extremes[(i / 97) % 8];
        if (i % 89 == 0)
            f.wetRight = extremes[(i / 89) % 8];
        if (i % 193 == 0)
            f.wetLeft = 50.0f;
        return f;
    });
    // Dry silence: the cuts release to exactly 0; the analysis states decay to flushed zeros.
    add (seconds (0.5), [&] (size_t, double) { return Frame { 0.0f, 0.0f, noise.next (0.2f), noise.next (0.2f) }; });
    // Everything silent, then a tiny dry and wet near the flush limits.
    add (seconds (0.1), [&] (size_t, double) { return Frame {}; });
    add (seconds (0.1), [&] (size_t, double) {
        return Frame { noise.next (1.0e-12f), noise.next (1.0e-12f), noise.next (1.0e-9f), noise.next (1.0e-9f) };
    });
    // Correlated but unbalanced dry with a one-sided wet.
    add (seconds (0.2), [&] (size_t, double t) {
        const auto d = static_cast<float> (std::sin (twoPi * 6500.0 * t) + 0.2 * std::sin (twoPi * 160.0 * t));
        return Frame { d, 0.3f * d, noise.next (0.9f), 0.0f };
    });
    return frames;
}

using quenor::dsp::simd::Path;

struct Difference
{
    size_t firstSample = 0;
    size_t count = 0;
};

// Runs both stages over the material with the same calls and counts the samples where an output
// or a cut differs in its bits. Focus changes part-way through (ramps up, down, to 0 and back),
// and one reset.
Difference compare (double rate, float startFocus, Path path)
{
    FocusStage stage;
    FocusReferenceStage reference;
    {
        // The stage reads the path it takes in prepare.
        const simd::ScopedPath force { path };
        stage.prepare (rate, startFocus);
    }
    reference.prepare (rate, startFocus);
    const auto frames = material (rate);
    const float focusChanges[] { 1.0f, 0.35f, 0.0f, 0.8f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f };

    Difference d { frames.size(), 0 };
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (i % 6000 == 3000)
        {
            const float f = focusChanges[(i / 6000) % 7];
            stage.setFocus (f);
            reference.setFocus (f);
        }
        if (i == frames.size() / 2)
        {
            stage.reset();
            reference.reset();
        }
        const Frame& f = frames[i];
        const StereoPair a = stage.tick (f.dryLeft, f.dryRight, f.wetLeft, f.wetRight);
        const StereoPair b = reference.tick (f.dryLeft, f.dryRight, f.wetLeft, f.wetRight);
        bool same = bitsOf (a.left) == bitsOf (b.left) && bitsOf (a.right) == bitsOf (b.right);
        for (size_t side = 0; side < 2; ++side)
        {
            same = same && bitsOf (stage.getTransientCutDb (side)) == bitsOf (reference.getTransientCutDb (side));
            for (size_t band = 0; band < FocusStage::numBands; ++band)
                same = same && bitsOf (stage.getBandCutDb (side, band)) == bitsOf (reference.getBandCutDb (side, band));
        }
        if (! same)
        {
            d.firstSample = std::min (d.firstSample, i);
            ++d.count;
        }
    }
    return d;
}

// The same through process, in blocks of changing lengths (odd ones and ones longer than the
// stage's inner runs among them); Focus changes and the reset fall between blocks.
Difference compareBlocks (double rate, float startFocus, Path path)
{
    FocusStage stage;
    FocusReferenceStage reference;
    {
        // The stage reads the path it takes in prepare.
        const simd::ScopedPath force { path };
        stage.prepare (rate, startFocus);
    }
    reference.prepare (rate, startFocus);
    const auto frames = material (rate);
    const float focusChanges[] { 1.0f, 0.35f, 0.0f, 0.8f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f };
    const size_t blockLengths[] { 512, 1, 31, 32, 33, 7, 1000, 64, 2, 480 };

    Difference d { frames.size(), 0 };
    std::vector<float> dryLeft, dryRight, wetLeft, wetRight;
    bool wasReset = false;
    size_t block = 0;
    for (size_t start = 0; start < frames.size(); ++block)
    {
        const size_t n = std::min (blockLengths[block % 10], frames.size() - start);
        if (block % 6 == 3)
        {
            const float f = focusChanges[(block / 6) % 7];
            stage.setFocus (f);
            reference.setFocus (f);
        }
        if (! wasReset && start >= frames.size() / 2)
        {
            stage.reset();
            reference.reset();
            wasReset = true;
        }
        dryLeft.resize (n);
        dryRight.resize (n);
        wetLeft.resize (n);
        wetRight.resize (n);
        for (size_t i = 0; i < n; ++i)
        {
            const Frame& f = frames[start + i];
            dryLeft[i] = f.dryLeft;
            dryRight[i] = f.dryRight;
            wetLeft[i] = f.wetLeft;
            wetRight[i] = f.wetRight;
        }
        stage.process (dryLeft.data(), dryRight.data(), wetLeft.data(), wetRight.data(), static_cast<int> (n));
        for (size_t i = 0; i < n; ++i)
        {
            const Frame& f = frames[start + i];
            const StereoPair b = reference.tick (f.dryLeft, f.dryRight, f.wetLeft, f.wetRight);
            if (bitsOf (wetLeft[i]) != bitsOf (b.left) || bitsOf (wetRight[i]) != bitsOf (b.right))
            {
                d.firstSample = std::min (d.firstSample, start + i);
                ++d.count;
            }
        }
        bool sameCuts = true;
        for (size_t side = 0; side < 2; ++side)
        {
            sameCuts = sameCuts && bitsOf (stage.getTransientCutDb (side)) == bitsOf (reference.getTransientCutDb (side));
            for (size_t band = 0; band < FocusStage::numBands; ++band)
                sameCuts = sameCuts && bitsOf (stage.getBandCutDb (side, band)) == bitsOf (reference.getBandCutDb (side, band));
        }
        if (! sameCuts)
        {
            d.firstSample = std::min (d.firstSample, start + n - 1);
            ++d.count;
        }
        start += n;
    }
    return d;
}
} // namespace

TEST (FocusStageEquivalence, BothBuildsMatchTheFirstWrittenStageBitForBit)
{
    struct Case
    {
        double rate;
        float focus;
    };
    const Case cases[] { { 48000.0, 1.0f }, { 44100.0, 1.0f }, { 96000.0, 0.6f }, { 22050.0, 0.0f } };
    for (const Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        for (const auto& c : cases)
        {
            const auto d = compare (c.rate, c.focus, path);
            EXPECT_EQ (d.count, 0u) << "rate " << c.rate << ", focus " << c.focus << ", " << simd::nameOf (path)
                                    << ": first difference at sample " << d.firstSample;
        }
    }
}

TEST (FocusStageEquivalence, BlocksMatchTheFirstWrittenStageBitForBit)
{
    struct Case
    {
        double rate;
        float focus;
    };
    const Case cases[] { { 48000.0, 1.0f }, { 44100.0, 0.0f }, { 192000.0, 1.0f } };
    for (const Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        for (const auto& c : cases)
        {
            const auto d = compareBlocks (c.rate, c.focus, path);
            EXPECT_EQ (d.count, 0u) << "rate " << c.rate << ", focus " << c.focus << ", " << simd::nameOf (path)
                                    << ": first difference at sample " << d.firstSample;
        }
    }
}

TEST (FocusStageEquivalence, AnEmptyOrNegativeBlockChangesNothing)
{
    FocusStage stage;
    stage.prepare (48000.0, 1.0f);
    float dry[1] { 0.5f }, wetLeft[1] { 0.25f }, wetRight[1] { -0.25f };
    stage.process (dry, dry, wetLeft, wetRight, 0);
    stage.process (dry, dry, wetLeft, wetRight, -5);
    EXPECT_EQ (wetLeft[0], 0.25f);
    EXPECT_EQ (wetRight[0], -0.25f);
    EXPECT_EQ (stage.getBandCutDb (0, 2), 0.0f);
}
