/*
 * Shapes the decoded stereo pair one sample at a time, through three mid/side width stages and a
 * soft clipper, each a free function. Every width stage first passes its width through limitWidth.
 * SubAnchor is the only stage that keeps state, and it keeps it in the caller's OnePole.
 */
#include "dsp/engine/OutputStages.h"

#include "dsp/blocks/Sanitisers.h"

#include <cmath>

namespace quenor::dsp
{

namespace
{
float limitWidth (float width) noexcept
{
    return clampOr (width, 0.0f, 2.0f, 1.0f);
}
} // namespace

StereoPair msWidth (float left, float right, float width) noexcept
{
    const float w = limitWidth (width);
    const float mid = (left + right) * 0.5f;
    const float side = (left - right) * 0.5f * w;
    return { side + mid, mid - side };
}

StereoPair SubAnchor (OnePole& filter, float left, float right, float width) noexcept
{
    const float w = limitWidth (width);
    const float c = filter.coefficient;

    float side = (left - right) * 0.5f;
    // Low-passes the side signal with pole c and stores the result back in the filter, so the next
    // sample continues from it.
    const float lp = flushTiny ((1.0f - c) * side + c * filter.state);
    filter.state = lp;

    const float mid = (left + right) * 0.5f;
    // 0.16000003 is 1 - 0.84 in float: 84 % of the low side stays.
    side = (side - 0.16000003f * lp) * w;
    return { side + mid, mid - side };
}

StereoPair energyPreservingWidth (StereoPair input, float width) noexcept
{
    const float w = limitWidth (width);
    if (w == 1.0f)
        return input;

    // Double precision: the gain and the sums are the tidal path's, which runs in double.
    const double wd = w;
    // At width 2 the mid gain is sqrt(2/3) ≈ 0.816 and the side gain 1.633; at width 0 the mid
    // gain is sqrt(2) ≈ 1.414 and the side drops out.
    const double gain = std::sqrt (2.0 / (wd + 1.0));
    const double l = input.left, r = input.right;
    const double mid = (l + r) * 0.5 * gain;
    const double side = (l - r) * 0.5 * (gain * wd);
    return { static_cast<float> (side + mid), static_cast<float> (mid - side) };
}

float softClip (float x) noexcept
{
    if (std::isnan (x))
        return 0.0f;

    constexpr double knee = 2.51188643150958;      // +8 dB
    constexpr double kneeEnd = 5.450256979560365;  // 2 x ceiling - knee
    constexpr double ceiling = 3.9810717055349722; // +12 dB
    constexpr double curve = 5.8767410961015685;   // 4 x (ceiling - knee)

    const double a = std::fabs (static_cast<double> (x));
    if (a <= knee)
        return x;

    // Between knee and kneeEnd the curve bends towards the ceiling: a = 4 gives 4 - 1.488² / 5.877
    // ≈ 3.623, and a = kneeEnd lands exactly on the ceiling.
    const double y = a >= kneeEnd ? ceiling : a - (a - knee) * (a - knee) / curve;
    return static_cast<float> (x < 0.0f ? -y : y);
}

} // namespace quenor::dsp
