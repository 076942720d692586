#pragma once

// Test signals and the measures the plug-in tests take of what comes out: the same for the VST3
// bundle and the CLAP module, so both formats are held to the same numbers.

#include "Noise.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace quenor::test
{
constexpr double twoPi = 6.283185307179586;

// One octave around centreHz (RBJ band-pass, 0 dB at the centre).
template <typename Sample>
std::vector<double> octaveBand (const std::vector<Sample>& x, double centreHz, double sampleRate)
{
    const double w0 = twoPi * centreHz / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * 1.41421356);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y (x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        y[n] = b0 * x[n] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

// Mean power of x in an octave around centreHz over the samples [from, to).
template <typename Sample>
double octavePower (const std::vector<Sample>& x, double centreHz, double sampleRate, size_t from, size_t to)
{
    const auto y = octaveBand (x, centreHz, sampleRate);
    double sum = 0.0;
    for (size_t i = from; i < to && i < y.size(); ++i)
        sum += y[i] * y[i];
    return sum / static_cast<double> (to - from);
}

// Schroeder's backward integration of the response from sample `from` on, T20 (-5 to -25 dB)
// extended to 60 dB.
inline double rt60FromSample (const std::vector<double>& h, size_t from, double sampleRate)
{
    std::vector<double> energy (h.size());
    double sum = 0.0;
    for (size_t n = h.size(); n-- > from;)
        energy[n] = (sum += h[n] * h[n]);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (size_t n = from; n < h.size(); ++n)
    {
        const double db = 10.0 * std::log10 (energy[n] / energy[from]);
        if (db > -5.0)
            continue;
        if (db < -25.0)
            break;
        const double t = static_cast<double> (n) / sampleRate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        count += 1.0;
    }
    return -60.0 / ((count * sxy - sx * sy) / (count * sxx - sx * sx));
}

// The same from fromSeconds on.
inline double rt60 (const std::vector<double>& h, double fromSeconds, double sampleRate)
{
    return rt60FromSample (h, static_cast<size_t> (fromSeconds * sampleRate), sampleRate);
}

// A C major chord (C4, E4, G4) over a little seeded noise.
inline std::vector<float> chordOverNoise (size_t n, double sampleRate)
{
    std::vector<float> x (n);
    Noise noise (7u);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        x[i] = static_cast<float> (0.05 * static_cast<double> (noise.next()) + 0.15 * std::sin (twoPi * 261.6256 * t)
                                   + 0.15 * std::sin (twoPi * 329.6276 * t) + 0.15 * std::sin (twoPi * 391.9954 * t));
    }
    return x;
}

// A steady voice with a strong 2200 Hz partial for the first voiceEnd samples, then silence.
inline float voice (size_t n, size_t voiceEnd, double sampleRate)
{
    if (n >= voiceEnd)
        return 0.0f;
    const double t = static_cast<double> (n) / sampleRate;
    return static_cast<float> (0.35 * std::sin (twoPi * 2200.0 * t) + 0.2 * std::sin (twoPi * 630.0 * t));
}

// Power at one frequency over [from, to), Hann-windowed.
inline double powerAt (const std::vector<float>& x, double hz, double sampleRate, size_t from, size_t to)
{
    const double n = static_cast<double> (to - from);
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double t = static_cast<double> (i - from);
        const double w = 0.5 - 0.5 * std::cos (twoPi * t / n);
        re += w * x[i] * std::cos (twoPi * hz * t / sampleRate);
        im += w * x[i] * std::sin (twoPi * hz * t / sampleRate);
    }
    return (re * re + im * im) / (n * n);
}

// The mean of powerAt over a set of frequencies.
inline double meanPower (const std::vector<float>& x, const std::vector<double>& hz, double sampleRate, size_t from, size_t to)
{
    double sum = 0.0;
    for (double f : hz)
        sum += powerAt (x, f, sampleRate, from, to);
    return sum / static_cast<double> (hz.size());
}
} // namespace quenor::test
