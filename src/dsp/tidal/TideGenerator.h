#pragma once

#include <cmath>
#include <cstdint>

namespace quenor::dsp
{

// The tide: per group (0 left, 1 right) a slow random curve through seeded breakpoints joined by
// raised-cosine segments. The curves are pure functions of the seed and of the time since seeding,
// so the same seed repeats them after every reset and an idling model keeps them in step with time.
// The tidal model turns the curves into the gains, cut-offs and resonances of its four TideFilters
// once every 44 internal samples.

namespace tide
{
constexpr uint64_t golden = 0x9e3779b97f4a7c15ull;

// The SplitMix64 finaliser, all arithmetic modulo 2^64.
constexpr uint64_t splitMix64 (uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// A value in [0, 1) from the top 53 bits.
constexpr double unitInterval (uint64_t z) noexcept
{
    return static_cast<double> (z >> 11) * 1.1102230246251565e-16; // 2^-53
}

// Breakpoints per second and value range, by curve.
constexpr double breakpointRatesPerSecond[2] { 0.136, 0.16 };
constexpr double curveLow[2] { 0.184, -0.007 };
constexpr double curveHigh[2] { 0.591, 0.433 };

// How far the tide filters' cut-off can close, in Hz: 0 at evolution 0, 19536 at evolution 1.
inline double spanHz (double evolution) noexcept
{
    return 19990.0 * (1.0 - std::exp (-3.0 * 0.88 * evolution)) / (1.0 - std::exp (-3.0));
}

// How far the resonance moves from its no-evolution column to its full-evolution one, 0..1.
inline double resonanceDepth (double evolution) noexcept
{
    return (1.0 - std::exp (-3.0 * evolution)) / (1.0 - std::exp (-3.0));
}

// A sawtooth in the tide value x: open at 20 kHz, closing exponentially towards 20 kHz - span.
inline double cutoffHz (double x, double span) noexcept
{
    return 20000.0 - span * (1.0 - std::exp (-3.0 * (x - std::floor (x)))) / (1.0 - std::exp (-3.0));
}

// Resonance by cut-off, interpolated in the table between the no-evolution and the
// full-evolution column by depth.
inline double resonance (double fc, double depth) noexcept
{
    constexpr double frequencies[6] { 0.0, 1000.0, 3000.0, 5000.0, 15000.0, 20000.0 };
    constexpr double qNoEvolution[6] { 3.365, 7.01, 10.0, 7.0, 7.0, 1.0 };
    constexpr double qFullEvolution[6] { 3.365, 7.01, 2.09, 1.36, 1.36, 1.0 };
    int r = 5;
    for (int row = 1; row <= 4; ++row)
    {
        if (frequencies[row] >= fc)
        {
            r = row;
            break;
        }
    }
    const double q0 = qNoEvolution[r - 1] + depth * (qFullEvolution[r - 1] - qNoEvolution[r - 1]);
    const double q1 = qNoEvolution[r] + depth * (qFullEvolution[r] - qNoEvolution[r]);
    return q0 + (fc - frequencies[r - 1]) / (frequencies[r] - frequencies[r - 1]) * (q1 - q0);
}
} // namespace tide

struct TideBreakpoint
{
    double timeSeconds = 0.0;
    double value = 0.0;
};

struct TideState
{
    uint64_t key[2] { 0, 0 };
    double base[2] { 0.0, 0.0 };
    int64_t controlSteps = 0;
    double drift = 0.0;

    // The two curves mostly start in opposite halves of their ranges.
    void seed (uint64_t s) noexcept
    {
        using namespace tide;
        const bool flagA = unitInterval (splitMix64 (s + 3 * golden)) < 0.5;
        const bool flagB = unitInterval (splitMix64 (s + 4 * golden)) >= 0.83;
        key[0] = splitMix64 (s + golden);
        key[1] = splitMix64 (s + 2 * golden);
        base[0] = (unitInterval (splitMix64 (key[0] + golden)) + (flagA != flagB ? 1.0 : 0.0)) * 0.5 * 0.407 + 0.184;
        base[1] = (unitInterval (splitMix64 (key[1] + golden)) + (flagA ? 1.0 : 0.0)) * 0.5 * 0.44 - 0.007;
        controlSteps = 0;
        drift = 0.0;
    }

    // Breakpoint k of a curve falls at a random point of the k-th interval of 1 / rate seconds;
    // the curve is flat at its base until breakpoint 1.
    TideBreakpoint breakpoint (int curve, int64_t k) const noexcept
    {
        using namespace tide;
        if (k < 1)
            return { 0.0, base[curve] };
        const uint64_t x = key[curve] + static_cast<uint64_t> (k) * (2 * golden);
        const double time = (static_cast<double> (k) + unitInterval (splitMix64 (x))) / breakpointRatesPerSecond[curve];
        if (k == 1)
            return { time, base[curve] };
        return { time, curveLow[curve] + unitInterval (splitMix64 (x + golden)) * (curveHigh[curve] - curveLow[curve]) };
    }

    double curveValue (int curve, double timeSeconds) const noexcept
    {
        auto k = static_cast<int64_t> (std::floor (timeSeconds * tide::breakpointRatesPerSecond[curve]));
        if (! (k >= 1 && breakpoint (curve, k).timeSeconds <= timeSeconds))
        {
            --k;
            if (k < 1)
                return base[curve];
        }
        const TideBreakpoint a = breakpoint (curve, k);
        const TideBreakpoint b = breakpoint (curve, k + 1);
        const double span = b.timeSeconds - a.timeSeconds;
        const double x = span > 0.0 ? std::fmin (1.0, (timeSeconds - a.timeSeconds) / span) : 1.0;
        return a.value + (b.value - a.value) * (0.5 - 0.5 * std::cos (3.141592653589793 * x));
    }
};

// Trapezoidal state-variable low-pass (the tide's output filter); its gain is applied by the model.
struct TideFilter
{
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double ic1eq = 0.0, ic2eq = 0.0;
    double q = 1.0;    // smoothed resonance
    double gain = 1.0; // tide gain of this filter's output

    double process (double x) noexcept
    {
        const double r3 = x - ic2eq;
        const double r1 = a1 * ic1eq + a2 * r3;
        const double r2 = ic2eq + a2 * ic1eq + a3 * r3;
        ic1eq = 2.0 * r1 - ic1eq;
        ic2eq = 2.0 * r2 - ic2eq;
        if (std::fabs (ic1eq) < 1.0e-30 && std::fabs (ic2eq) < 1.0e-30)
            ic1eq = ic2eq = 0.0;
        return r2;
    }
};

} // namespace quenor::dsp
