#pragma once

#include "dsp/blocks/Primes.h"

#include <cmath>
#include <cstdint>

namespace quenor::dsp
{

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

// For tables kept as float milliseconds: the float's exact value is scaled in double. This gives
// a different prime from the double-millisecond helper where the two land either side of a
// rounding boundary (8.11 ms at 50 kHz: 405.49998 against 405.5).
inline int primeLengthForFloatMilliseconds (double sampleRate, float milliseconds) noexcept
{
    return nearestPrime (static_cast<int32_t> (std::round (static_cast<double> (milliseconds) * 0.001 * sampleRate)));
}

} // namespace quenor::dsp
