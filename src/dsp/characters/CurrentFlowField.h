#pragma once

#include "dsp/engine/FlowState.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quenor::dsp
{

// The Current character's coherent flow field: one slowly turning flow vector
// 0.78 e^(i thetaA) + 0.22 e^(-i thetaB), thetaA turning at 0.0173 Hz and thetaB at 0.0067 Hz, and
// its projections on eight fixed directions, one per delay line (delay and damping modulation, and
// the decoder rotation at 30 degrees from the delay direction). Its length stays within 0.56..1 and
// every projection within -1..1.
//
// Costs two complex multiplications in double and 24 projections per active sample; no
// trigonometry per sample. While Current is faded out the rotators keep turning (so the flow keeps
// its phase) and the whole FlowState is exactly 0.
class CurrentFlowField
{
public:
    // Not finite or not above 1 kHz runs as 48 kHz. Restarts the rotators.
    void prepare (double sampleRate) noexcept
    {
        if (! std::isfinite (sampleRate) || sampleRate <= 1000.0)
            sampleRate = 48000.0;
        const double omegaA = 0.10869910581420683 / sampleRate; // 2 pi 0.0173 Hz per sample
        const double omegaB = 0.04209734155810323 / sampleRate; // 2 pi 0.0067 Hz per sample
        stepA = { std::cos (omegaA), std::sin (omegaA) };
        stepB = { std::cos (omegaB), std::sin (omegaB) };
        reset();
    }

    // Back to the starting angles 0.26 pi and 1.22 pi, the flow at 0; the rate stays.
    void reset() noexcept
    {
        rotorA = startA;
        rotorB = startB;
        flow = FlowState {};
        renormCountdown = renormPeriod;
        wasActive = false;
    }

    // One sample. Active, the record holds the flow before this sample's turn; the first inactive
    // call zeroes it and later ones leave it alone. The reference stays valid and in place for the
    // life of the object.
    const FlowState& tick (bool active) noexcept
    {
        if (active)
        {
            // The slow rotator enters mirrored, so the two components turn against each other.
            const double x = 0.78 * rotorA.re + 0.22 * rotorB.re;
            const double y = 0.78 * rotorA.im - 0.22 * rotorB.im;
            flow.flowX = static_cast<float> (x);
            flow.flowY = static_cast<float> (y);

            for (int i = 0; i < numLines; ++i)
            {
                const double along = directionCos[i] * x + directionSin[i] * y;  // along theta_i
                const double across = directionSin[i] * x - directionCos[i] * y; // along theta_i - 90 deg
                flow.delayModulation[i] = static_cast<float> (along);
                flow.dampingModulation[i] = static_cast<float> (across);
                flow.decoderRotation[i] = static_cast<float> (rotationCos * along + rotationSin * across);
            }
            wasActive = true;
        }
        else if (wasActive)
        {
            flow = FlowState {};
            wasActive = false;
        }

        advance();
        return flow;
    }

    // count inactive ticks in turn.
    void tickIdle (size_t count) noexcept
    {
        if (count == 0)
            return;
        if (wasActive)
        {
            flow = FlowState {};
            wasActive = false;
        }
        for (size_t n = 0; n < count; ++n)
            advance();
    }

    const FlowState& getFlowState() const noexcept { return flow; }

    // The rotators' magnitudes (1 up to rounding) and the samples until their next renormalisation.
    double getMagnitudeA() const noexcept { return std::sqrt (rotorA.re * rotorA.re + rotorA.im * rotorA.im); }
    double getMagnitudeB() const noexcept { return std::sqrt (rotorB.re * rotorB.re + rotorB.im * rotorB.im); }
    int32_t getRenormCountdown() const noexcept { return renormCountdown; }

private:
    struct Complex
    {
        double re = 1.0;
        double im = 0.0;
    };

    static constexpr int numLines = 8;
    static constexpr int32_t renormPeriod = 65536;

    // cos and sin of 0.26 pi and 1.22 pi.
    static constexpr Complex startA { 0.6845471059286886, 0.7289686274214116 };
    static constexpr Complex startB { -0.7705132427757893, -0.6374239897486896 };

    // cos and sin of 22.5 degrees as single-precision constants, used in double.
    static constexpr double cos22 = 0.9238795f;
    static constexpr double sin22 = 0.38268343f;

    // Each line's direction theta_i as (cos, sin): 202.5, 247.5, 337.5, 112.5, 292.5, 67.5, 157.5
    // and 22.5 degrees.
    static constexpr double directionCos[numLines] { -cos22, -sin22, cos22, -sin22, sin22, sin22, -cos22, cos22 };
    static constexpr double directionSin[numLines] { -sin22, -cos22, -sin22, cos22, -cos22, cos22, sin22, sin22 };

    // The decoder turns at theta_i - 30 degrees: cos 30 (sqrt 3 / 2 in single precision) and sin 30.
    static constexpr double rotationCos = 0.8660254f;
    static constexpr double rotationSin = 0.5;

    // One sample's turn of both rotators; their magnitude drift is removed every 65536 samples.
    void advance() noexcept
    {
        --renormCountdown;
        rotorA = multiply (rotorA, stepA);
        rotorB = multiply (rotorB, stepB);
        if (renormCountdown <= 0)
        {
            normalise (rotorA);
            normalise (rotorB);
            renormCountdown = renormPeriod;
        }
    }

    static Complex multiply (Complex a, Complex b) noexcept
    {
        return { a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re };
    }

    static void normalise (Complex& z) noexcept
    {
        const double m = z.re * z.re + z.im * z.im;
        if (m > 1e-24)
        {
            const double r = std::sqrt (m);
            z.re /= r;
            z.im /= r;
        }
    }

    // An unprepared field holds still at the starting angles.
    Complex rotorA = startA;
    Complex rotorB = startB;
    Complex stepA;
    Complex stepB;
    int32_t renormCountdown = renormPeriod;
    FlowState flow;
    bool wasActive = false;
};

} // namespace quenor::dsp
