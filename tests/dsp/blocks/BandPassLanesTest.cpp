// The band-passes of Harmony's resonators and of the pitch-class analyser: their designs, their own
// limits, and that a bank stepped as vector lanes gives exactly the bits of each filter stepped
// alone.

#include "dsp/blocks/BandPassLanes.h"
#include "FloatBits.h"
#include "Noise.h"
#include "dsp/blocks/SvfBandPass.h"
#include "dsp/harmony/ChromaAnalyser.h"
#include "dsp/harmony/ChromaBandFilter.h"
#include "dsp/harmony/HarmonyResonatorBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace quenor::dsp;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Peak output over the last quarter of a steady sine at the given frequency.
template <typename Filter>
float settledPeak (Filter filter, double rate, double hz, float amplitude, size_t n)
{
    float peak = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const float y = filter.process (amplitude * static_cast<float> (std::sin (6.283185307179586 * hz * static_cast<double> (i) / rate)));
        if (i > 3 * n / 4)
            peak = std::max (peak, std::fabs (y));
    }
    return peak;
}

// An input that reaches every branch of the step: ordinary noise, a loud stretch near the limits,
// single non-finite samples and a long run of signed zeros in which most lanes decay through the
// flush to exact zero.
std::vector<float> demandingInput()
{
    std::vector<float> x (200000);
    quenor::test::Noise source (4321u);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float noise = source.next();
        if (i < 5000)
            x[i] = 0.5f * noise;
        else if (i < 10000)
            x[i] = 4.0f * static_cast<float> (std::sin (0.06 * static_cast<double> (i))) + noise;
        else if (i < 12500)
            x[i] = 1.0e30f * noise;
        else
            x[i] = i % 2 == 0 ? 0.0f : -0.0f; // decays into the flush, then sits at exact zero
    }
    x[2500] = nanF;
    x[2550] = inf;
    x[7500] = -inf;
    return x;
}

template <typename Record, typename Rules, size_t N>
void expectLanesMatchSingleFilters (const std::vector<Record>& designs)
{
    BandPassLanes<N, Rules> lanes;
    std::vector<Record> alone = designs;
    for (size_t i = 0; i < N; ++i)
        lanes.set (i, designs[i]);

    const auto input = demandingInput();
    for (size_t n = 0; n < input.size(); ++n)
    {
        lanes.process (input[n]);
        for (size_t i = 0; i < N; ++i)
        {
            const float y = alone[i].process (input[n]);
            ASSERT_EQ (bitsOf (lanes.output[i]), bitsOf (y)) << "lane " << i << ", sample " << n;
        }
    }
    size_t silent = 0;
    for (size_t i = 0; i < N; ++i)
    {
        EXPECT_EQ (bitsOf (lanes.ic1eq[i]), bitsOf (alone[i].ic1eq)) << "lane " << i;
        EXPECT_EQ (bitsOf (lanes.ic2eq[i]), bitsOf (alone[i].ic2eq)) << "lane " << i;
        if (bitsOf (lanes.ic1eq[i]) == 0 && bitsOf (lanes.ic2eq[i]) == 0)
            ++silent;
    }
    EXPECT_GT (silent, N / 2) << "the input should take most lanes through the flush";
}
} // namespace

// The centres are 440 x 2^(semitones/12) with the exponent in float: an integer division would put
// every band from A4 up to G#5 on 440 Hz.
TEST (BandCentres, SemitonesFromC3ToB5)
{
    struct Case
    {
        size_t resonator;
        size_t band;
        float hz;
    };
    const Case cases[] { { 0, 12, 130.81f }, { 21, 33, 440.0f }, { 22, 34, 466.16f }, { 35, 47, 987.77f } };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (HarmonyResonatorBank::centreHz (c.resonator), c.hz, 0.01f) << "resonator " << c.resonator;
        EXPECT_NEAR (ChromaAnalyser::centreHz (c.band), c.hz, 0.01f) << "band " << c.band;
    }
    EXPECT_NEAR (ChromaAnalyser::centreHz (0), 65.41f, 0.01f);
    EXPECT_NEAR (ChromaAnalyser::centreHz (59), 1975.53f, 0.01f);
    for (size_t i = 1; i < ChromaAnalyser::numBands; ++i)
        EXPECT_NEAR (ChromaAnalyser::centreHz (i) / ChromaAnalyser::centreHz (i - 1), 1.0594631f, 1.0e-5f) << "band " << i;
}

TEST (SvfBandPass, UnitGainAtTheCentre)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (float hz : { 130.81f, 440.0f, 987.77f })
        {
            SvfBandPass r;
            r.design (rate, hz, 16.0f);
            EXPECT_NEAR (settledPeak (r, rate, hz, 0.5f, static_cast<size_t> (rate)), 0.5f, 0.005f) << rate << " Hz, " << hz;
        }

    // An octave away the Q 16 resonance is far down.
    SvfBandPass r;
    r.design (48000.0, 440.0f, 16.0f);
    EXPECT_LT (settledPeak (r, 48000.0, 880.0, 0.5f, 48000), 0.5f * 0.06f);
}

TEST (SvfBandPass, DesignLimits)
{
    // Rates that are not finite or not above 1000 Hz design for 48 kHz.
    SvfBandPass at48k;
    at48k.design (48000.0, 440.0f, 16.0f);
    for (double bad : { 0.0, 1000.0, -44100.0, std::nan (""), static_cast<double> (inf) })
    {
        SvfBandPass r;
        r.design (bad, 440.0f, 16.0f);
        EXPECT_EQ (r.a1, at48k.a1) << bad;
        EXPECT_EQ (r.k, at48k.k) << bad;
    }

    // Q limited to 0.5..60, the centre to 20 Hz .. 0.45 x rate.
    SvfBandPass r;
    r.design (48000.0, 440.0f, 0.01f);
    EXPECT_EQ (r.k, 2.0f);
    r.design (48000.0, 440.0f, 1000.0f);
    EXPECT_EQ (r.k, 1.0f / 60.0f);
    SvfBandPass low, at20;
    low.design (48000.0, 1.0f, 16.0f);
    at20.design (48000.0, 20.0f, 16.0f);
    EXPECT_EQ (low.a2, at20.a2);
    SvfBandPass high, at045;
    high.design (48000.0, 30000.0f, 16.0f);
    at045.design (48000.0, 21600.0f, 16.0f);
    EXPECT_EQ (high.a2, at045.a2);
}

// The analyser designs its bands at the analysis rate, which is at most 1000 Hz for host rates up
// to 4000 Hz: those rates are real and must not fall back to the 12 kHz design.
TEST (ChromaBandFilter, DesignsAtLowAnalysisRates)
{
    for (double rate : { 250.0, 500.0, 1000.0, 12000.0 })
    {
        ChromaBandFilter band;
        band.setup (rate, 110.0f, 22.0f);
        EXPECT_NEAR (settledPeak (band, rate, 110.0, 0.5f, static_cast<size_t> (rate * 4)), 0.5f, 0.01f) << rate;
    }

    ChromaBandFilter at12k;
    at12k.setup (12000.0, 440.0f, 22.0f);
    for (double bad : { 0.0, -1.0, std::nan (""), static_cast<double> (inf) })
    {
        ChromaBandFilter band;
        band.setup (bad, 440.0f, 22.0f);
        EXPECT_EQ (band.a1, at12k.a1) << bad;
    }

    // Q limited to 1..60.
    ChromaBandFilter band;
    band.setup (12000.0, 440.0f, 0.5f);
    EXPECT_EQ (band.k, 1.0f);
}

// tan in double on the float arguments, stored as float; the rest in float from that value.
TEST (ChromaBandFilter, DesignPrecision)
{
    ChromaBandFilter band;
    band.setup (12000.0, 440.0f, 22.0f);
    const auto g = static_cast<float> (std::tan (static_cast<double> (3.1415927f) * 440.0 / 12000.0));
    const float k = 1.0f / 22.0f;
    EXPECT_EQ (band.k, k);
    EXPECT_EQ (band.a1, 1.0f / (1.0f + g * (g + k)));
    EXPECT_EQ (band.a2, band.a1 * g);
    EXPECT_EQ (band.a3, band.a2 * g);
}

// A loud input right at the centre drives the states to their bounds: +-64 for the analyser,
// +-128 for Harmony; the outputs stay within +-4 and everything stays finite.
TEST (BandPassLimits, StatesStayWithinTheirOwnBounds)
{
    ChromaBandFilter band;
    band.setup (12000.0, 440.0f, 60.0f);
    SvfBandPass resonator;
    resonator.design (12000.0, 440.0f, 60.0f);
    float bandState = 0.0f, resonatorState = 0.0f;
    for (int i = 0; i < 24000; ++i)
    {
        const float x = 4.0f * static_cast<float> (std::sin (6.283185307179586 * 440.0 * i / 12000.0));
        const float yb = band.process (x);
        const float yr = resonator.process (x);
        ASSERT_LE (std::fabs (yb), 4.0f);
        ASSERT_LE (std::fabs (yr), 4.0f);
        ASSERT_LE (std::fabs (band.ic1eq), 64.0f);
        ASSERT_LE (std::fabs (band.ic2eq), 64.0f);
        ASSERT_LE (std::fabs (resonator.ic1eq), 128.0f);
        ASSERT_LE (std::fabs (resonator.ic2eq), 128.0f);
        bandState = std::max (bandState, std::fabs (band.ic1eq));
        resonatorState = std::max (resonatorState, std::fabs (resonator.ic1eq));
    }
    EXPECT_EQ (bandState, 64.0f);
    EXPECT_EQ (resonatorState, 128.0f);
}

TEST (BandPassLimits, NonFiniteStepClearsTheFilter)
{
    for (float bad : { nanF, inf, -inf })
    {
        SvfBandPass r;
        r.design (48000.0, 440.0f, 16.0f);
        for (int i = 0; i < 100; ++i)
            r.process (0.5f);
        EXPECT_EQ (r.process (bad), 0.0f);
        EXPECT_EQ (r.ic1eq, 0.0f);
        EXPECT_EQ (r.ic2eq, 0.0f);

        ChromaBandFilter b;
        b.setup (12000.0, 440.0f, 22.0f);
        for (int i = 0; i < 100; ++i)
            b.process (0.5f);
        EXPECT_EQ (b.process (bad), 0.0f);
        EXPECT_EQ (b.ic1eq, 0.0f);
        EXPECT_EQ (b.ic2eq, 0.0f);
    }
}

TEST (BandPassLanes, HarmonyBankMatchesEachResonatorAlone)
{
    std::vector<SvfBandPass> designs (HarmonyResonatorBank::numResonators);
    for (size_t i = 0; i < designs.size(); ++i)
        designs[i].design (48000.0, HarmonyResonatorBank::centreHz (i), 16.0f);
    // Also lanes with the lowest Q, where the loud stretch saturates states and outputs.
    designs[3].design (48000.0, 440.0f, 0.5f);
    designs[7].design (48000.0, 20.0f, 60.0f);
    expectLanesMatchSingleFilters<SvfBandPass, SvfBandPassRules, HarmonyResonatorBank::numResonators> (designs);
}

TEST (BandPassLanes, AnalyserBankMatchesEachBandAlone)
{
    std::vector<ChromaBandFilter> designs (ChromaAnalyser::numBands);
    for (size_t i = 0; i < designs.size(); ++i)
        designs[i].setup (12000.0, ChromaAnalyser::centreHz (i), 22.0f);
    designs[5].setup (12000.0, 440.0f, 1.0f);
    expectLanesMatchSingleFilters<ChromaBandFilter, ChromaBandFilterRules, ChromaAnalyser::numBands> (designs);
}

// The banks inside the stages hold exactly the designs of their single filters.
TEST (BandPassLanes, StagesHoldTheSingleFilterDesigns)
{
    HarmonyResonatorBank bank;
    bank.prepare (44100.0, PitchClassProfile {}, 0.0f);
    for (size_t i = 0; i < HarmonyResonatorBank::numResonators; ++i)
    {
        SvfBandPass r;
        r.design (44100.0, HarmonyResonatorBank::centreHz (i), 16.0f);
        const auto lane = bank.getLeftResonators().get<SvfBandPass> (i);
        EXPECT_EQ (lane.a1, r.a1) << i;
        EXPECT_EQ (lane.a2, r.a2) << i;
        EXPECT_EQ (lane.a3, r.a3) << i;
        EXPECT_EQ (lane.k, r.k) << i;
    }

    ChromaAnalyser analyser;
    analyser.prepare (44100.0);
    for (size_t i = 0; i < ChromaAnalyser::numBands; ++i)
    {
        ChromaBandFilter b;
        b.setup (11025.0, ChromaAnalyser::centreHz (i), 22.0f);
        const auto lane = analyser.getLeftBands().get<ChromaBandFilter> (i);
        EXPECT_EQ (lane.a1, b.a1) << i;
        EXPECT_EQ (lane.a2, b.a2) << i;
        EXPECT_EQ (lane.a3, b.a3) << i;
        EXPECT_EQ (lane.k, b.k) << i;
    }
}
