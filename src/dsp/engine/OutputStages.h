#pragma once

#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/StereoPair.h"

namespace quenor::dsp
{

// The stages that shape the decoded pair on its way out. Widths are limited to 0..2; a
// non-finite width counts as 1.

// Mid/side width: 0 is mono, 1 unchanged, 2 doubles the side.
StereoPair msWidth (float left, float right, float width) noexcept;

// Width with the low end centred: the side content below 145 Hz keeps 84 % of its level; the mid
// is never changed. Advances the filter by one sample, so it must run once per sample.
StereoPair SubAnchor (OnePole& filter, float left, float right, float width) noexcept;

// Width with the common gain sqrt(2 / (w + 1)) on mid and side, so the level holds as the side
// grows. Width 1 returns the pair bit for bit.
StereoPair energyPreservingWidth (StereoPair input, float width) noexcept;

// Unity up to +8 dB (2.51188643), a quadratic knee with slope 0 at 5.45025698 and a ceiling at
// +12 dB (3.98107171). NaN gives 0.
float softClip (float x) noexcept;

} // namespace quenor::dsp
