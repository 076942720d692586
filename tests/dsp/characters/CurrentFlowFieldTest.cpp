#include "dsp/characters/CurrentFlowField.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace quenor::dsp;

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double startAngleA = 0.26 * pi;
constexpr double startAngleB = 1.22 * pi;
constexpr double rateA = 0.0173; // Hz
constexpr double rateB = 0.0067;

// Every one of the 26 values, in record order.
bool allZero (const FlowState& f)
{
    for (int i = 0; i < 8; ++i)
        if (f.delayModulation[i] != 0.0f || f.dampingModulation[i] != 0.0f || f.decoderRotation[i] != 0.0f)
            return false;
    return f.flowX == 0.0f && f.flowY == 0.0f;
}

// The flow and its projections straight from the angles, independent of the stage's tables.
void expectFlowAtAngles (const FlowState& f, double angleA, double angleB, double tolerance, const char* where)
{
    const double x = 0.78 * std::cos (angleA) + 0.22 * std::cos (angleB);
    const double y = 0.78 * std::sin (angleA) - 0.22 * std::sin (angleB);
    EXPECT_NEAR (f.flowX, x, tolerance) << where;
    EXPECT_NEAR (f.flowY, y, tolerance) << where;

    const double lineDegrees[8] { 202.5, 247.5, 337.5, 112.5, 292.5, 67.5, 157.5, 22.5 };
    for (int i = 0; i < 8; ++i)
    {
        const double theta = lineDegrees[i] * pi / 180.0;
        auto along = [x, y] (double a) { return x * std::cos (a) + y * std::sin (a); };
        EXPECT_NEAR (f.delayModulation[i], along (theta), tolerance) << where << ", line " << i;
        EXPECT_NEAR (f.dampingModulation[i], along (theta - pi / 2.0), tolerance) << where << ", line " << i;
        EXPECT_NEAR (f.decoderRotation[i], along (theta - pi / 6.0), tolerance) << where << ", line " << i;
    }
}
} // namespace

TEST (CurrentFlowField, FirstActiveTickReportsTheStartingAngles)
{
    CurrentFlowField field;
    field.prepare (48000.0);
    const FlowState& f = field.tick (true);
    EXPECT_NEAR (f.flowX, 0.3644338f, 1e-6f);
    EXPECT_NEAR (f.flowY, 0.7088288f, 1e-6f);
    EXPECT_NEAR (f.delayModulation[7], 0.60795f, 1e-5f);
    EXPECT_NEAR (f.dampingModulation[7], -0.51541f, 1e-5f);
    expectFlowAtAngles (f, startAngleA, startAngleB, 2e-7, "after prepare");

    // The record is the one the getter shows, at one place for the object's life.
    EXPECT_EQ (&f, &field.getFlowState());
    EXPECT_EQ (&f, &field.tick (true));

    // Reset restarts the angles and keeps the rate.
    for (int n = 0; n < 5000; ++n)
        field.tick (true);
    field.reset();
    EXPECT_TRUE (allZero (field.getFlowState()));
    expectFlowAtAngles (field.tick (true), startAngleA, startAngleB, 2e-7, "after reset");
}

TEST (CurrentFlowField, FadedOutTheRecordIsZeroAndTheRotatorsTurnOn)
{
    constexpr double fs = 48000.0;
    CurrentFlowField field;
    field.prepare (fs);

    constexpr int idle = 100000;
    for (int n = 0; n < idle; ++n)
        ASSERT_TRUE (allZero (field.tick (false))) << "tick " << n;

    // Coming back, the flow shows the angles advanced by every tick made meanwhile.
    const double t = idle / fs;
    expectFlowAtAngles (field.tick (true), startAngleA + 2 * pi * rateA * t, startAngleB + 2 * pi * rateB * t, 1e-6, "after idling");

    // The first inactive tick zeroes all 26 values; later ones keep them so.
    field.tick (false);
    EXPECT_TRUE (allZero (field.getFlowState()));
    field.tick (false);
    EXPECT_TRUE (allZero (field.getFlowState()));
}

// The flow's length stays in 0.56..1 and both rotators keep their rates at any sample rate: after a
// long run the flow sits where the two frequencies put it, and the rotators are still unit vectors.
TEST (CurrentFlowField, LongRunsKeepLengthRatesAndMagnitudes)
{
    struct Run
    {
        double sampleRate, seconds;
    };
    // 45 s covers more than one beat of the two rotators (41.7 s), so both extremes are reached.
    const Run runs[] { { 22050.0, 45.0 }, { 48000.0, 45.0 }, { 96000.0, 10.0 }, { 384000.0, 8.0 } };
    for (const auto& r : runs)
    {
        const double fs = r.sampleRate;
        CurrentFlowField field;
        field.prepare (fs);
        const auto ticks = static_cast<int64_t> (r.seconds * fs);
        float shortest = 2.0f, longest = 0.0f;
        for (int64_t n = 0; n < ticks; ++n)
        {
            const FlowState& f = field.tick (true);
            const float length = std::sqrt (f.flowX * f.flowX + f.flowY * f.flowY);
            shortest = std::fmin (shortest, length);
            longest = std::fmax (longest, length);
        }
        EXPECT_GE (shortest, 0.56f - 1e-6f) << fs << " Hz";
        EXPECT_LE (longest, 1.0f + 1e-6f) << fs << " Hz";
        if (r.seconds > 41.7)
        {
            EXPECT_LT (shortest, 0.5601f) << fs << " Hz";
            EXPECT_GT (longest, 0.9999f) << fs << " Hz";
        }

        const double t = static_cast<double> (ticks) / fs;
        expectFlowAtAngles (field.tick (true), startAngleA + 2 * pi * rateA * t, startAngleB + 2 * pi * rateB * t, 1e-6, "after the run");
        EXPECT_NEAR (field.getMagnitudeA(), 1.0, 1e-10) << fs << " Hz";
        EXPECT_NEAR (field.getMagnitudeB(), 1.0, 1e-10) << fs << " Hz";
    }
}

TEST (CurrentFlowField, RenormalisesEvery65536Ticks)
{
    CurrentFlowField field;
    field.prepare (44100.0);
    EXPECT_EQ (field.getRenormCountdown(), 65536);
    for (int n = 0; n < 65535; ++n)
        field.tick (n % 2 == 0);
    EXPECT_EQ (field.getRenormCountdown(), 1);
    field.tick (false);
    EXPECT_EQ (field.getRenormCountdown(), 65536);
    field.tick (true);
    EXPECT_EQ (field.getRenormCountdown(), 65535);
    field.reset();
    EXPECT_EQ (field.getRenormCountdown(), 65536);
}

TEST (CurrentFlowField, ImpossibleRatesTurnAsAt48k)
{
    CurrentFlowField reference;
    reference.prepare (48000.0);
    for (double fs : { 0.0, 1000.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        CurrentFlowField field;
        field.prepare (fs);
        reference.reset();
        for (int n = 0; n < 20000; ++n)
        {
            field.tick (true);
            reference.tick (true);
        }
        EXPECT_EQ (field.getFlowState().flowX, reference.getFlowState().flowX) << fs;
        EXPECT_EQ (field.getFlowState().flowY, reference.getFlowState().flowY) << fs;
    }
}

// Never prepared, the field still answers with a valid flow and a zero record while inactive.
TEST (CurrentFlowField, UnpreparedFieldHoldsStill)
{
    CurrentFlowField field;
    EXPECT_TRUE (allZero (field.tick (false)));
    expectFlowAtAngles (field.tick (true), startAngleA, startAngleB, 2e-7, "unprepared");
    expectFlowAtAngles (field.tick (true), startAngleA, startAngleB, 2e-7, "unprepared, later");
}
