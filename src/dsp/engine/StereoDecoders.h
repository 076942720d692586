#pragma once

#include "dsp/blocks/StereoPair.h"

#include <cstddef>

namespace quenor::dsp
{

// Decoders from the eight delay-line outputs to a stereo pair.
//
// The plain decoder uses rows 2 and 3 of the Hadamard matrix (scaled by 1/sqrt 8). The mono-safe
// decoder gives each line weights of 0.5, 0.5 cos 9 deg or 0.5 sin 9 deg whose left and right
// signs agree (or one is 0), so no line cancels in the mono sum L + R.
//
// The rotated forms turn each line's decode vector by an angle of at most 0.22 (plain) or
// 0.28 rad (mono-safe) times strength times rotation[i]; the mono-safe rotation stays in the
// positive quadrant, so the mono-safe property holds at every angle. A strength that is 0 or not
// finite gives exactly the unrotated decoder.

StereoPair decodePlain (const float raw[8]) noexcept;
StereoPair decodeMonoSafe (const float raw[8]) noexcept;
StereoPair decodePlainRotated (const float raw[8], const float rotation[8], float strength) noexcept;
StereoPair decodeMonoSafeRotated (const float raw[8], const float rotation[8], float strength) noexcept;

// decodePlainRotated for count samples of one strength: raw and rotation hold eight values a
// sample, one sample after the other; the bits of calling it sample by sample.
void decodePlainRotatedBlock (const float* raw, const float* rotation, float strength, float* left, float* right, size_t count) noexcept;

} // namespace quenor::dsp
