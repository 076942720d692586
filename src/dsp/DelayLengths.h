#pragma once

#include "dsp/Primes.h"

#include <cmath>
#include <cstdint>

// Delay lengths that follow the sample rate: scaled, rounded half away from zero and moved to
// the nearest prime.

// Rates that are not finite or not above 1 kHz cannot be real; they run as 48 kHz.
inline double sanitiseSampleRate (double sampleRate) noexcept
{
    return (std::isfinite (sampleRate) && sampleRate > 1000.0) ? sampleRate : 48000.0;
}

inline int primeLengthForMilliseconds (double sampleRate, double milliseconds) noexcept
{
    return nearestPrime (static_cast<int32_t> (std::round (sampleRate * milliseconds / 1000.0)));
}

inline int primeLengthForSamplesAt48k (double sampleRate, double samplesAt48k) noexcept
{
    return nearestPrime (static_cast<int32_t> (std::round (sampleRate * samplesAt48k / 48000.0)));
}
