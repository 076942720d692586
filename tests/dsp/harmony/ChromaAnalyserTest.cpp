// The pitch-class analyser from outside: its estimate period, what it finds in silence, a sine, a
// chord and bad input, and its behaviour before prepare and at low host rates.

#include "dsp/harmony/ChromaAnalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

using namespace quenor::dsp;

namespace
{
constexpr double twoPi = 6.283185307179586;

// Feeds n input pairs from the generator; calls onEstimate after every completed estimate.
void feed (ChromaAnalyser& analyser, size_t n, const std::function<float (size_t)>& signal,
           const std::function<void (const PitchClassProfile&)>& onEstimate = {})
{
    for (size_t i = 0; i < n; ++i)
    {
        const float x = signal (i);
        if (analyser.push (x, x) && onEstimate)
            onEstimate (analyser.getProfile());
    }
}

std::function<float (size_t)> sines (double rate, std::vector<double> hz, float amplitude)
{
    return [=] (size_t i)
    {
        double v = 0.0;
        for (double f : hz)
            v += std::sin (twoPi * f * static_cast<double> (i) / rate);
        return amplitude * static_cast<float> (v);
    };
}

// Pitch classes in order of falling weight.
std::vector<int> classesByWeight (const PitchClassProfile& p)
{
    std::vector<int> order (12);
    for (int k = 0; k < 12; ++k)
        order[static_cast<size_t> (k)] = k;
    std::stable_sort (order.begin(), order.end(), [&p] (int a, int b) { return p.weights[a] > p.weights[b]; });
    return order;
}
} // namespace

TEST (ChromaAnalyser, EstimatePeriodFollowsTheRate)
{
    struct Case
    {
        double rate;
        int32_t decimation;
        int32_t frames;
        size_t period;
    };
    const Case cases[] { { 44100.0, 4, 61, 244 }, { 48000.0, 4, 66, 264 }, { 88200.0, 8, 61, 488 },
                         { 96000.0, 8, 66, 528 },  { 192000.0, 8, 132, 1056 } };
    for (const auto& c : cases)
    {
        ChromaAnalyser analyser;
        analyser.prepare (c.rate);
        EXPECT_EQ (analyser.getDecimation(), c.decimation) << c.rate;
        EXPECT_EQ (analyser.getFramesPerAnalysis(), c.frames) << c.rate;

        // The counters run on across calls: every period-th push completes an estimate, no other.
        for (size_t i = 1; i <= 4 * c.period; ++i)
            ASSERT_EQ (analyser.push (0.1f, -0.1f), i % c.period == 0) << c.rate << " Hz, push " << i;
    }

    // Rates that are not finite or not above 1000 Hz run as 48 kHz.
    for (double bad : { 0.0, 1000.0, -1.0, std::nan ("") })
    {
        ChromaAnalyser analyser;
        analyser.prepare (bad);
        EXPECT_EQ (analyser.getFramesPerAnalysis(), 66) << bad;
        EXPECT_EQ (analyser.getAnalysisRate(), 12000.0) << bad;
    }
}

TEST (ChromaAnalyser, NothingHappensBeforePrepare)
{
    ChromaAnalyser analyser;
    EXPECT_FALSE (analyser.isReady());
    for (int i = 0; i < 5000; ++i)
        ASSERT_FALSE (analyser.push (0.5f * std::sin (0.0576f * static_cast<float> (i)), 0.3f));
    const auto& p = analyser.getProfile();
    for (float w : p.weights)
        EXPECT_EQ (w, 0.0f);
    EXPECT_EQ (p.strength, 0.0f);
}

TEST (ChromaAnalyser, SilenceGivesAnEmptyProfile)
{
    ChromaAnalyser analyser;
    analyser.prepare (48000.0);
    int estimates = 0;
    feed (analyser, 48000, [] (size_t) { return 0.0f; },
          [&estimates] (const PitchClassProfile& p)
          {
              ++estimates;
              for (float w : p.weights)
                  ASSERT_EQ (w, 0.0f);
              ASSERT_EQ (p.strength, 0.0f);
          });
    EXPECT_GT (estimates, 100);

    // Silence after a tone empties the profile again.
    feed (analyser, 24000, sines (48000.0, { 440.0 }, 0.5f));
    EXPECT_GT (analyser.getProfile().weights[9], 0.0f);
    feed (analyser, 96000, [] (size_t) { return 0.0f; });
    for (float w : analyser.getProfile().weights)
        EXPECT_EQ (w, 0.0f);
    EXPECT_EQ (analyser.getProfile().strength, 0.0f);
}

TEST (ChromaAnalyser, SineAt440IsA)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ChromaAnalyser analyser;
        analyser.prepare (rate);
        feed (analyser, static_cast<size_t> (rate), sines (rate, { 440.0 }, 0.5f));
        const auto& p = analyser.getProfile();
        EXPECT_EQ (p.weights[9], 1.0f) << rate;
        EXPECT_EQ (classesByWeight (p)[0], 9) << rate;
        // A single clear note earns the single-note floor: some strength, never full.
        EXPECT_GT (p.strength, 0.05f) << rate;
    }
}

TEST (ChromaAnalyser, MajorChordGivesItsThreeClasses)
{
    struct Case
    {
        std::vector<double> hz;
        std::vector<int> classes;
    };
    const Case cases[] { { { 261.6256, 329.6276, 391.9954 }, { 0, 4, 7 } },   // C E G
                         { { 220.0, 277.1826, 329.6276 }, { 1, 4, 9 } },       // A C# E
                         { { 349.2282, 440.0, 523.2511 }, { 0, 5, 9 } } };     // F A C
    for (const auto& c : cases)
    {
        ChromaAnalyser analyser;
        analyser.prepare (48000.0);
        feed (analyser, 72000, sines (48000.0, c.hz, 0.2f));
        const auto& p = analyser.getProfile();
        auto top = classesByWeight (p);
        top.resize (3);
        std::sort (top.begin(), top.end());
        EXPECT_EQ (top, c.classes);
        EXPECT_EQ (p.weights[classesByWeight (p)[0]], 1.0f);
        EXPECT_GT (p.weights[c.classes[0]], 0.1f);
        EXPECT_GT (p.weights[c.classes[1]], 0.1f);
        EXPECT_GT (p.weights[c.classes[2]], 0.1f);
        // A consonant chord is confident.
        EXPECT_GT (p.strength, 0.3f);
    }
}

// The host rates from 1001 to 4000 Hz analyse at 250..1000 Hz; the bands are designed there.
TEST (ChromaAnalyser, LowHostRateStillFindsTheNote)
{
    ChromaAnalyser analyser;
    analyser.prepare (4000.0);
    EXPECT_EQ (analyser.getAnalysisRate(), 1000.0);
    feed (analyser, 8000, sines (4000.0, { 220.0 }, 0.5f));
    EXPECT_EQ (classesByWeight (analyser.getProfile())[0], 9);
    EXPECT_EQ (analyser.getProfile().weights[9], 1.0f);
}

TEST (ChromaAnalyser, WeightsAndStrengthStayInRange)
{
    const std::function<float (size_t)> signals[] {
        sines (48000.0, { 261.6256, 329.6276, 391.9954, 466.1638 }, 0.3f),
        [] (size_t i) // noise bursts with sudden onsets
        {
            uint32_t s = static_cast<uint32_t> (i) * 2654435761u;
            s ^= s >> 13;
            const float noise = static_cast<float> (s & 0xffffu) / 32768.0f - 1.0f;
            return (i / 6000) % 2 == 0 ? 3.0f * noise : 0.001f * noise;
        },
        [] (size_t i) // a sweep at full scale, clipped
        {
            const double t = static_cast<double> (i) / 48000.0;
            return static_cast<float> (8.0 * std::sin (twoPi * (60.0 + 400.0 * t) * t));
        },
        [] (size_t i) { return i % 2 == 0 ? 4.0f : -4.0f; }, // Nyquist at full scale
    };
    for (const auto& signal : signals)
    {
        ChromaAnalyser analyser;
        analyser.prepare (48000.0);
        int estimates = 0;
        feed (analyser, 96000, signal,
              [&estimates] (const PitchClassProfile& p)
              {
                  ++estimates;
                  float largest = 0.0f;
                  for (float w : p.weights)
                  {
                      ASSERT_TRUE (w >= 0.0f && w <= 1.0f) << w;
                      largest = std::max (largest, w);
                  }
                  ASSERT_TRUE (p.strength >= 0.0f && p.strength <= 1.0f) << p.strength;
                  // The strongest class is exactly 1 unless the whole profile is empty.
                  ASSERT_TRUE (largest == 0.0f || largest == 1.0f) << largest;
              });
        EXPECT_GT (estimates, 300);
    }
}

// A non-finite sample reaches the analyser as 0: the profile is the same bits as with a 0 there.
TEST (ChromaAnalyser, NonFiniteInputActsAsZero)
{
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };
    const auto chord = sines (48000.0, { 261.6256, 329.6276, 391.9954 }, 0.2f);

    ChromaAnalyser zeros, nans;
    zeros.prepare (48000.0);
    nans.prepare (48000.0);
    for (size_t i = 0; i < 48000; ++i)
    {
        const bool hole = i % 97 == 0;
        const float x = hole ? 0.0f : chord (i);
        const float y = hole ? bad[(i / 97) % 3] : x;
        zeros.push (x, x);
        nans.push (y, y);
        if (hole || i % 264 == 0)
        {
            const auto& p = zeros.getProfile();
            const auto& q = nans.getProfile();
            for (int k = 0; k < 12; ++k)
                ASSERT_EQ (p.weights[k], q.weights[k]) << "class " << k << ", sample " << i;
            ASSERT_EQ (p.strength, q.strength) << "sample " << i;
        }
    }
    EXPECT_GT (zeros.getProfile().strength, 0.0f);
}

TEST (ChromaAnalyser, ResetClearsTheResultButKeepsTheDesign)
{
    ChromaAnalyser analyser;
    analyser.prepare (44100.0);
    feed (analyser, 44100, sines (44100.0, { 440.0 }, 0.5f));
    EXPECT_EQ (analyser.getProfile().weights[9], 1.0f);
    analyser.reset();
    for (float w : analyser.getProfile().weights)
        EXPECT_EQ (w, 0.0f);
    EXPECT_EQ (analyser.getProfile().strength, 0.0f);
    EXPECT_TRUE (analyser.isReady());
    EXPECT_EQ (analyser.getFramesPerAnalysis(), 61);

    // The counters restart: the first estimate comes after a full period again.
    for (size_t i = 1; i <= 244; ++i)
        ASSERT_EQ (analyser.push (0.0f, 0.0f), i == 244) << i;
}
