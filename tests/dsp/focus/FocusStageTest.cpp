#include "dsp/focus/FocusStage.h"
#include "FloatBits.h"
#include "Noise.h"
#include "SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace quenor::dsp;

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

float clamp32 (float x)
{
    return std::isfinite (x) ? std::fmax (-32.0f, std::fmin (32.0f, x)) : 0.0f;
}

float sine (double hz, size_t n, double amplitude = 1.0)
{
    return static_cast<float> (amplitude * std::sin (twoPi * hz * static_cast<double> (n) / rate));
}

using quenor::test::Noise;

struct Frame
{
    float dryLeft = 0.0f, dryRight = 0.0f, wetLeft = 0.0f, wetRight = 0.0f;
};

struct Rendered
{
    std::vector<float> wetLeft, wetRight, outLeft, outRight;
};

// Runs the stage over n frames from source and keeps what went in (wet) and what came out.
Rendered render (FocusStage& stage, size_t n, const std::function<Frame (size_t)>& source,
                 const std::function<void (size_t, const FocusStage&)>& check = {})
{
    Rendered r;
    for (size_t i = 0; i < n; ++i)
    {
        const Frame f = source (i);
        const StereoPair out = stage.tick (f.dryLeft, f.dryRight, f.wetLeft, f.wetRight);
        r.wetLeft.push_back (f.wetLeft);
        r.wetRight.push_back (f.wetRight);
        r.outLeft.push_back (out.left);
        r.outRight.push_back (out.right);
        if (check)
            check (i, stage);
    }
    return r;
}

FocusStage preparedStage (float focus)
{
    FocusStage stage;
    stage.prepare (rate, focus);
    return stage;
}

double power (const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (left[i]) * left[i] + static_cast<double> (right[i]) * right[i];
    return sum / static_cast<double> (to - from);
}

double bandPower (const std::vector<float>& left, const std::vector<float>& right, double centre, size_t from, size_t to)
{
    const auto l = quenor::test::octaveBand (left, centre, rate), r = quenor::test::octaveBand (right, centre, rate);
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += l[i] * l[i] + r[i] * r[i];
    return sum / static_cast<double> (to - from);
}

double decibels (double powerRatio)
{
    return 10.0 * std::log10 (powerRatio);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Amount 0 and dry silence: the wet passes.

TEST (FocusStage, AmountZeroPassesTheWetBitForBitWhateverTheDry)
{
    auto stage = preparedStage (0.0f);
    Noise noise (3);
    const float extremes[] { nanF, inf, -inf, 100.0f, -1.0e30f, 1.0e-30f, -0.0f };
    const auto r = render (stage, 24000, [&] (size_t i) {
        Frame f { noise.next (4.0f), noise.next (1.0f), noise.next (2.0f), noise.next (2.0f) };
        if (i % 101 == 0)
            f.wetLeft = extremes[(i / 101) % 7];
        if (i % 103 == 0)
            f.wetRight = extremes[(i / 103) % 7];
        if (i % 107 == 0)
            f.dryLeft = nanF;
        return f;
    });
    for (size_t i = 0; i < r.outLeft.size(); ++i)
    {
        const float wantLeft = std::isfinite (r.wetLeft[i]) ? r.wetLeft[i] : 0.0f;
        const float wantRight = std::isfinite (r.wetRight[i]) ? r.wetRight[i] : 0.0f;
        ASSERT_EQ (bitsOf (r.outLeft[i]), bitsOf (wantLeft)) << "sample " << i;
        ASSERT_EQ (bitsOf (r.outRight[i]), bitsOf (wantRight)) << "sample " << i;
    }
}

// The amount ramps linearly over 50 ms; from the ramp's last sample on the wet passes exactly.
TEST (FocusStage, AmountRampsOverFiftyMillisecondsBackToAnExactBypass)
{
    auto stage = preparedStage (1.0f);
    const size_t ramp = 2400; // 0.05 x 48000
    bool stepped = false;
    const auto r = render (stage, 12000, [&] (size_t i) {
        if (i == 6000 && ! stepped)
        {
            stage.setFocus (0.0f);
            stepped = true;
        }
        return Frame { sine (2200.0, i, 0.8), sine (2200.0, i, 0.8), sine (2200.0, i + 7, 0.5), sine (2200.0, i + 3, 0.5) };
    });
    // Loud dry and wet in the same band: Focus is cutting right up to the ramp's end...
    EXPECT_NE (r.outLeft[6000 + ramp - 100], r.wetLeft[6000 + ramp - 100]);
    EXPECT_NE (r.outLeft[6000 + ramp / 2], r.wetLeft[6000 + ramp / 2]);
    // ...and not at all from its last step on.
    for (size_t i = 6000 + ramp - 1; i < r.outLeft.size(); ++i)
    {
        ASSERT_EQ (bitsOf (r.outLeft[i]), bitsOf (r.wetLeft[i])) << "sample " << i;
        ASSERT_EQ (bitsOf (r.outRight[i]), bitsOf (r.wetRight[i])) << "sample " << i;
    }
}

TEST (FocusStage, DrySilenceReleasesEveryCutToExactlyZeroAndPassesTheWet)
{
    auto stage = preparedStage (1.0f);
    Noise noise (11);
    // Half a second of loud, transient dry first, so there is something to release.
    render (stage, 24000, [&] (size_t i) {
        const float click = (i % 4800) < 20 ? 3.0f : 0.0f;
        const float d = sine (2200.0, i, 0.7) + sine (630.0, i, 0.5) + click;
        return Frame { d, d, noise.next (1.0f), noise.next (1.0f) };
    });
    EXPECT_GT (stage.getBandCutDb (0, 2), 1.0f);

    const auto r = render (stage, 4 * 48000, [&] (size_t i) {
        Frame f { 0.0f, 0.0f, noise.next (1.0f), noise.next (1.0f) };
        if (i % 1000 == 0)
            f.wetLeft = 50.0f;
        return f;
    });
    for (size_t side = 0; side < 2; ++side)
    {
        for (size_t band = 0; band < FocusStage::numBands; ++band)
            EXPECT_EQ (stage.getBandCutDb (side, band), 0.0f) << side << " " << band;
        EXPECT_EQ (stage.getTransientCutDb (side), 0.0f) << side;
    }
    for (size_t i = 3 * 48000; i < r.outLeft.size(); ++i)
    {
        ASSERT_EQ (bitsOf (r.outLeft[i]), bitsOf (clamp32 (r.wetLeft[i]))) << "sample " << i;
        ASSERT_EQ (bitsOf (r.outRight[i]), bitsOf (clamp32 (r.wetRight[i]))) << "sample " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Bounds: never louder, never more than each band's own maximum.

TEST (FocusStage, NoCutEverLeavesItsRangeWhateverTheInput)
{
    struct Case
    {
        const char* name;
        std::function<Frame (size_t)> source;
    };
    Noise noise (5);
    const Case cases[] {
        { "loud mono tones in every band, loud wet",
          [&] (size_t i) {
              const float d = sine (160.0, i) + sine (630.0, i) + sine (2200.0, i) + sine (6500.0, i);
              return Frame { d, d, 30.0f * noise.next (1.0f), 30.0f * noise.next (1.0f) };
          } },
        { "dry clicks over silence, wet beyond the limits",
          [&] (size_t i) {
              const float d = (i % 3000) < 3 ? 4.0f : 0.0f;
              return Frame { d, -d, 1.0e6f * noise.next (1.0f), inf };
          } },
        { "left-only dry, right-only wet",
          [&] (size_t) { return Frame { 4.0f * noise.next (1.0f), 0.0f, 0.0f, noise.next (1.0f) }; } },
        { "non-finite and huge dry",
          [&] (size_t i) {
              const float d = (i % 7 == 0) ? nanF : ((i % 11 == 0) ? 1.0e30f : noise.next (8.0f));
              return Frame { d, (i % 13 == 0) ? -inf : d, noise.next (2.0f), noise.next (2.0f) };
          } },
    };
    for (const auto& c : cases)
    {
        auto stage = preparedStage (1.0f);
        float deepest[FocusStage::numBands] {};
        float deepestTransient = 0.0f;
        const auto r = render (stage, 48000, c.source, [&] (size_t, const FocusStage& s) {
            for (size_t side = 0; side < 2; ++side)
            {
                for (size_t b = 0; b < FocusStage::numBands; ++b)
                {
                    const float cut = s.getBandCutDb (side, b);
                    ASSERT_GE (cut, 0.0f);
                    ASSERT_LE (cut, FocusStage::maxBandCutDb[b]);
                    deepest[b] = std::fmax (deepest[b], cut);
                }
                ASSERT_GE (s.getTransientCutDb (side), 0.0f);
                ASSERT_LE (s.getTransientCutDb (side), FocusStage::maxTransientCutDb);
                deepestTransient = std::fmax (deepestTransient, s.getTransientCutDb (side));
            }
        });
        for (size_t i = 0; i < r.outLeft.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (r.outLeft[i]) && std::fabs (r.outLeft[i]) <= 32.0f) << c.name << ", sample " << i;
            ASSERT_TRUE (std::isfinite (r.outRight[i]) && std::fabs (r.outRight[i]) <= 32.0f) << c.name << ", sample " << i;
        }
        SCOPED_TRACE (c.name);
        // The cases do reach into the cuts, so the bounds above were under load.
        EXPECT_GT (deepest[0] + deepest[1] + deepest[2] + deepest[3] + deepestTransient, 0.5f);
    }
}

// A loud dry tone at a band's centre, a wet tone of the same pitch: in steady state the wet at
// that pitch is lowered by the band's maximum.
TEST (FocusStage, LowersAMaskedBandByItsMaximumAndNoMore)
{
    for (size_t band = 0; band < FocusStage::numBands; ++band)
    {
        const double hz = FocusStage::bandCentresHz[band];
        auto stage = preparedStage (1.0f);
        const auto r = render (stage, 48000, [&] (size_t i) {
            // A wet without side signal: the restored side would otherwise hide the cut.
            const float d = sine (hz, i, 0.5), w = sine (hz, i + 11, 0.5);
            return Frame { d, d, w, w };
        });
        const size_t from = 24000, to = 48000;
        const double gainDb = decibels (power (r.outLeft, r.outRight, from, to) / power (r.wetLeft, r.wetRight, from, to));
        SCOPED_TRACE (hz);
        // The band's own shaper has unit gain and zero phase at its centre, so its cut is the
        // whole loss there; the neighbouring bands hardly cut at all.
        EXPECT_NEAR (gainDb, -FocusStage::maxBandCutDb[band], 0.05);
        EXPECT_NEAR (stage.getBandCutDb (0, band), FocusStage::maxBandCutDb[band], 0.05f);
        EXPECT_EQ (stage.getTransientCutDb (0), 0.0f); // a steady tone is no transient
    }
}

// Presence is relative to the loudest dry band of the side: a low band at 1 % of the loudest
// one's power is not there at all, one at 49 % counts fully.
TEST (FocusStage, ADryBandCountsOnlyNextToTheLoudestOne)
{
    struct Case
    {
        double lowAmplitude;
        float lowCutMin, lowCutMax;
    };
    const Case cases[] { { 0.05, 0.0f, 0.0f }, { 0.35, 0.40f, 0.45f } };
    for (const auto& c : cases)
    {
        auto stage = preparedStage (1.0f);
        render (stage, 48000, [&] (size_t i) {
            const float d = sine (2200.0, i, 0.5) + sine (160.0, i, c.lowAmplitude);
            const float w = sine (160.0, i + 40, 0.5);
            return Frame { d, d, w, w };
        });
        SCOPED_TRACE (c.lowAmplitude);
        EXPECT_GE (stage.getBandCutDb (0, 0), c.lowCutMin);
        EXPECT_LE (stage.getBandCutDb (0, 0), c.lowCutMax);
    }
}

TEST (FocusStage, NeverMakesTheWetLouderInAnyBand)
{
    struct Case
    {
        const char* name;
        std::function<Frame (size_t)> source;
    };
    Noise noise (17), wetNoise (23);
    const Case cases[] {
        { "mono noise dry, noise wet",
          [&] (size_t) {
              const float d = noise.next (1.0f);
              return Frame { d, d, wetNoise.next (1.0f), wetNoise.next (1.0f) };
          } },
        { "bursts of dry tone, one-sided wet",
          [&] (size_t i) {
              const float d = (i / 2400) % 2 == 0 ? sine (2200.0, i) + sine (160.0, i) : 0.0f;
              return Frame { d, 0.3f * d, wetNoise.next (1.0f), 0.0f };
          } },
        { "dry clicks, wide wet",
          [&] (size_t i) {
              const float d = (i % 2000) < 5 ? 3.0f : 0.01f * noise.next (1.0f);
              const float w = wetNoise.next (1.0f);
              return Frame { d, d, w, -w + 0.2f * wetNoise.next (1.0f) };
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto stage = preparedStage (1.0f);
        const auto r = render (stage, 96000, c.source);
        for (size_t from = 4800; from + 4800 <= r.outLeft.size(); from += 4800)
            EXPECT_LE (power (r.outLeft, r.outRight, from, from + 4800), power (r.wetLeft, r.wetRight, from, from + 4800) * 1.0001)
                << "block from " << from;
        for (const double hz : { 160.0, 630.0, 2200.0, 6500.0, 12000.0 })
        {
            const double wanted = bandPower (r.wetLeft, r.wetRight, hz, 4800, r.outLeft.size());
            EXPECT_LE (bandPower (r.outLeft, r.outRight, hz, 4800, r.outLeft.size()), wanted * 1.0001) << hz << " Hz";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The stereo image of the dry.

// A centred dry is symmetric in the two sides, so mirroring the wet mirrors the output exactly.
TEST (FocusStage, WithAMonoDrySwappingTheWetSidesSwapsTheOutputExactly)
{
    auto a = preparedStage (1.0f), b = preparedStage (1.0f);
    Noise noise (29);
    for (size_t i = 0; i < 48000; ++i)
    {
        const float click = (i % 6000) < 4 ? 2.5f : 0.0f;
        const float d = sine (2200.0, i, 0.6) + sine (160.0, i, 0.3) + click + noise.next (0.1f);
        const float wL = sine (2200.0, i + 13, 0.7) + noise.next (0.5f);
        const float wR = sine (630.0, i, 0.4) + noise.next (0.5f);
        if (i == 30000)
        {
            a.setFocus (0.4f);
            b.setFocus (0.4f);
        }
        const auto outA = a.tick (d, d, wL, wR);
        const auto outB = b.tick (d, d, wR, wL);
        ASSERT_EQ (bitsOf (outA.left), bitsOf (outB.right)) << "sample " << i;
        ASSERT_EQ (bitsOf (outA.right), bitsOf (outB.left)) << "sample " << i;
    }
    EXPECT_GT (a.getBandCutDb (0, 2), 0.5f);
}

// A mono dry links the sides: both take the larger cut of each band, even the side whose wet does
// not mask anything.
TEST (FocusStage, AMonoDryLinksTheCutsOfBothSides)
{
    auto stage = preparedStage (1.0f);
    render (stage, 48000, [&] (size_t i) {
        const float d = sine (2200.0, i, 0.5);
        return Frame { d, d, sine (2200.0, i, 0.5), 0.0f };
    });
    EXPECT_NEAR (stage.getBandCutDb (0, 2), 5.5f, 0.05f);
    EXPECT_EQ (stage.getBandCutDb (1, 2), stage.getBandCutDb (0, 2));
}

// With dry only on the left nothing is linked: the right wet passes untouched and its side
// signal is not restored on the left.
TEST (FocusStage, ALeftOnlyDryLinksNothing)
{
    auto stage = preparedStage (1.0f);
    Noise noise (31);
    const auto r = render (stage, 48000, [&] (size_t i) {
        const float click = (i % 6000) < 4 ? 2.5f : 0.0f;
        return Frame { sine (2200.0, i, 0.6) + click, 0.0f, sine (2200.0, i + 9, 0.6), noise.next (1.0f) };
    });
    for (size_t i = 0; i < r.outRight.size(); ++i)
        ASSERT_EQ (bitsOf (r.outRight[i]), bitsOf (r.wetRight[i])) << "sample " << i;
    for (size_t b = 0; b < FocusStage::numBands; ++b)
        EXPECT_EQ (stage.getBandCutDb (1, b), 0.0f) << b;
    EXPECT_EQ (stage.getTransientCutDb (1), 0.0f);
    EXPECT_GT (stage.getBandCutDb (0, 2), 5.0f);
    EXPECT_LT (power (r.outLeft, r.outLeft, 24000, 48000), 0.5 * power (r.wetLeft, r.wetLeft, 24000, 48000));
}

// Dry clicks lower the whole wet for a moment, by at most 1.8 dB.
TEST (FocusStage, DryTransientsDuckTheWholeWet)
{
    auto stage = preparedStage (1.0f);
    float deepest = 0.0f;
    render (
        stage, 48000,
        [&] (size_t i) {
            const float d = (i % 9600) < 48 ? 3.0f * sine (1000.0, i) : 0.001f * sine (300.0, i);
            return Frame { d, d, 0.2f, 0.2f };
        },
        [&] (size_t, const FocusStage& s) { deepest = std::fmax (deepest, s.getTransientCutDb (0)); });
    EXPECT_GT (deepest, 1.0f);
    EXPECT_LE (deepest, 1.8f);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle and bad values.

// The analysis and the cuts run whatever the amount, so they are the same at 0 and at 1 and
// Focus acts at once when it rises.
TEST (FocusStage, AnalysisRunsAtAmountZero)
{
    auto off = preparedStage (0.0f), on = preparedStage (1.0f);
    Noise noise (37);
    for (size_t i = 0; i < 24000; ++i)
    {
        const float d = sine (2200.0, i, 0.5) + ((i % 5000) < 4 ? 2.0f : 0.0f);
        const float wL = noise.next (0.5f), wR = noise.next (0.5f);
        off.tick (d, 0.7f * d, wL, wR);
        on.tick (d, 0.7f * d, wL, wR);
        for (size_t side = 0; side < 2; ++side)
        {
            for (size_t b = 0; b < FocusStage::numBands; ++b)
                ASSERT_EQ (bitsOf (off.getBandCutDb (side, b)), bitsOf (on.getBandCutDb (side, b))) << i;
            ASSERT_EQ (bitsOf (off.getTransientCutDb (side)), bitsOf (on.getTransientCutDb (side))) << i;
        }
    }
    EXPECT_GT (off.getBandCutDb (0, 2), 1.0f);
}

TEST (FocusStage, NonFiniteDryActsAsSilenceAndLoudDryAsFour)
{
    struct Case
    {
        float dry, actsAs;
    };
    const Case cases[] { { nanF, 0.0f }, { inf, 0.0f }, { -inf, 0.0f }, { 9.0f, 4.0f }, { -1.0e20f, -4.0f } };
    for (const auto& c : cases)
    {
        auto a = preparedStage (1.0f), b = preparedStage (1.0f);
        for (size_t i = 0; i < 4800; ++i)
        {
            const float d = i % 50 == 0 ? c.dry : sine (2200.0, i, 0.5);
            const float e = i % 50 == 0 ? c.actsAs : sine (2200.0, i, 0.5);
            const auto outA = a.tick (d, e, sine (2200.0, i, 0.5), sine (2200.0, i, 0.4));
            const auto outB = b.tick (e, e, sine (2200.0, i, 0.5), sine (2200.0, i, 0.4));
            ASSERT_EQ (bitsOf (outA.left), bitsOf (outB.left)) << c.dry << ", sample " << i;
            ASSERT_EQ (bitsOf (outA.right), bitsOf (outB.right)) << c.dry << ", sample " << i;
        }
    }
}

TEST (FocusStage, FocusValuesAreClampedAndNonFiniteOnesIgnored)
{
    const auto cutsAt = [] (float focus) {
        auto stage = preparedStage (1.0f);
        stage.setFocus (focus);
        const auto r = render (stage, 12000, [&] (size_t i) {
            const float d = sine (2200.0, i, 0.5);
            return Frame { d, d, d, d };
        });
        return power (r.outLeft, r.outRight, 6000, 12000) / power (r.wetLeft, r.wetRight, 6000, 12000);
    };
    EXPECT_EQ (cutsAt (nanF), cutsAt (1.0f));
    EXPECT_EQ (cutsAt (inf), cutsAt (1.0f));
    EXPECT_EQ (cutsAt (7.0f), cutsAt (1.0f));
    EXPECT_EQ (cutsAt (-2.0f), 1.0);
    EXPECT_LT (cutsAt (0.5f), 1.0);
    EXPECT_GT (cutsAt (0.5f), cutsAt (1.0f));

    FocusStage nanStart;
    nanStart.prepare (rate, nanF);
    const auto out = nanStart.tick (1.0f, 1.0f, 100.0f, -0.5f);
    EXPECT_EQ (out.left, 100.0f); // NaN counts as 0: a bypass
    EXPECT_EQ (out.right, -0.5f);
}

TEST (FocusStage, ResetClearsTheCutsAndEndsTheRamp)
{
    auto stage = preparedStage (1.0f);
    render (stage, 24000, [&] (size_t i) {
        const float d = sine (2200.0, i, 0.5);
        return Frame { d, d, d, d };
    });
    ASSERT_GT (stage.getBandCutDb (0, 2), 1.0f);
    stage.setFocus (0.0f);
    stage.reset();
    for (size_t b = 0; b < FocusStage::numBands; ++b)
        EXPECT_EQ (stage.getBandCutDb (0, b), 0.0f);
    // The ramp to 0 ended at once: an exact bypass from the first sample.
    const auto out = stage.tick (1.0f, 1.0f, 0.3f, inf);
    EXPECT_EQ (out.left, 0.3f);
    EXPECT_EQ (out.right, 0.0f);
}

// Any host rate works; the ones the engine never passes run as 48 kHz.
TEST (FocusStage, WorksAtEveryRate)
{
    for (const double r : { 8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 384000.0, 500.0, std::nan ("") })
    {
        FocusStage stage;
        stage.prepare (r, 1.0f);
        const double actual = (std::isfinite (r) && r > 1000.0) ? r : 48000.0;
        float deepest = 0.0f;
        for (size_t i = 0; i < static_cast<size_t> (actual * 0.3); ++i)
        {
            const float d = static_cast<float> (0.5 * std::sin (twoPi * 2200.0 * static_cast<double> (i) / actual));
            const auto out = stage.tick (d, d, d, d);
            ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << r;
            deepest = std::fmax (deepest, stage.getBandCutDb (0, 2));
        }
        if (actual > 4400.0) // below that the 2200 Hz band sits at 0.45 x rate
        {
            EXPECT_GT (deepest, 4.0f) << r;
        }
        EXPECT_LE (deepest, 5.5f) << r;
    }
}
