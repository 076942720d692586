// The optimised Focus stage against the stage as first written (FocusReferenceStage): every
// output sample and every cut, bit for bit, in both builds of the per-sample work, over signals
// that drive each rule (loud and quiet bands, one-sided and centred dry, transients, silences,
// non-finite and out-of-range samples, amount ramps, resets).

#include "FocusReferenceStage.h"

#include "dsp/FocusStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

struct Frame
{
    float dryLeft = 0.0f, dryRight = 0.0f, wetLeft = 0.0f, wetRight = 0.0f;
};

class Noise
{
public:
    explicit Noise (uint32_t seed) : state (seed) {}
    float next (float amplitude)
    {
        state = state * 1664525u + 1013904223u;
        return amplitude * (static_cast<float> (state >> 8) / 8388608.0f - 1.0f);
    }

private:
    uint32_t state;
};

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

struct Difference
{
    size_t firstSample = 0;
    size_t count = 0;
};

// Runs both stages over the material with the same calls and counts the samples where an output
// or a cut differs in its bits. Focus changes part-way through (ramps up, down, to 0 and back),
// and one reset.
Difference compare (double rate, float startFocus, bool allowWide)
{
    FocusStage stage;
    FocusReferenceStage reference;
    stage.allowWideInstructions (allowWide);
    stage.prepare (rate, startFocus);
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
} // namespace

TEST (FocusStageEquivalence, BothBuildsMatchTheFirstWrittenStageBitForBit)
{
    struct Case
    {
        double rate;
        float focus;
    };
    const Case cases[] { { 48000.0, 1.0f }, { 44100.0, 1.0f }, { 96000.0, 0.6f }, { 22050.0, 0.0f } };
    for (const bool wide : { false, true })
    {
        for (const auto& c : cases)
        {
            const auto d = compare (c.rate, c.focus, wide);
            EXPECT_EQ (d.count, 0u) << "rate " << c.rate << ", focus " << c.focus << (wide ? ", wide" : ", baseline")
                                    << ": first difference at sample " << d.firstSample;
        }
    }
}
