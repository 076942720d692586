#include "dsp/characters/drift/DriftSteps.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/Stamp.h"

#include <cmath>

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

// Both kernels' process on copies of the lines, then the fade between their results: the eight
// lines a register, the tilt's 600 Hz and 18 kHz states in one, the eight band-passes (360 Hz,
// then 3.1 kHz, per combination) in another. Per lane every value goes through the kernels' own
// operations in their order (tilt: mixed, target, change; band: the two cuts, target, change; then
// per line the four changes summed in combination order and added), so the bits are theirs.
//
// The filter steps run first without their sanitisers, which sit on the recursions (a sample's
// states wait on the last ones): where the sanitiser would keep every value as it is, the steps
// worked on the values the sanitised steps work on, and the results stand. That is nearly always
// so; otherwise the sanitised steps run from the start.
template <class F>
QN_SIMD_INLINE void DriftSteps::active (DriftKernels& d, float* lines, float amount, float evolution, const float* steering) noexcept
{
    using namespace drift;
    using F4 = decltype (simd::lowHalf (F {}));
    static_assert (simd::countOf<F> == numLines && simd::countOf<F4> == numCombinations, "a line a lane, a combination a lane");

    TiltKernel& tilt = d.tilt;
    BiquadLanes& f = d.band.filters;

    const F in = simd::load<F> (lines);
    const F4 v = combinedLanes<F4> (lines);
    const F vk = simd::join (v, v);

    // The tilt's one-poles: the 600 Hz states in the low half, the 18 kHz states in the high half.
    const F keep = simd::join (simd::fill<F4> (tilt.coefLow), simd::fill<F4> (tilt.coefHigh));
    const F take = simd::join (simd::fill<F4> (1.0f - tilt.coefLow), simd::fill<F4> (1.0f - tilt.coefHigh));
    const F lowHigh = simd::join (simd::load<F4> (tilt.low), simd::load<F4> (tilt.high));
    const F filteredRaw = onePoleStep (keep, lowHigh, take, vk);

    // BiquadLanes::process with every lane fed its combination.
    const auto c = BandCoefficients<F>::of (f);
    const F z1In = simd::load<F> (f.z1), z2In = simd::load<F> (f.z2);
    const F yRaw = bandOutput (vk, c, z1In);
    const F z1Raw = c.noB1 ? bandFirstState<true> (vk, yRaw, c, z2In) : bandFirstState<false> (vk, yRaw, c, z2In);
    const F z2Raw = bandSecondState (vk, yRaw, c);

    FlushWatch<F> watch;
    watch.note (filteredRaw);
    watch.note (yRaw);
    watch.note (z1Raw);
    watch.note (z2Raw);
    F filtered = filteredRaw, y = yRaw;
    d.activePlain = watch.untouched();
    if (__builtin_expect (d.activePlain, 1))
    {
        simd::store (f.z1, z1Raw);
        simd::store (f.z2, z2Raw);
    }
    else
    {
        filtered = flushClamp (filteredRaw, 16.0f);
        F z1 = z1In, z2 = z2In;
        y = bandStep (vk, c, z1, z2);
        simd::store (f.z1, z1);
        simd::store (f.z2, z2);
    }
    const F4 low = simd::lowHalf (filtered), high = simd::highHalf (filtered);
    simd::store (tilt.low, low);
    simd::store (tilt.high, high);

    F tilted = in, banded = in;
    if (std::isfinite (amount) && clampRange (amount, 0.0f, 1.0f) != 0.0f)
    {
        const float level = clampRange (amount, 0.0f, 1.0f);
        const float e = clamp01 (evolution);

        // The tilt kernel's changes.
        const float g = (0.7f * e + 0.15f) * level;
        const F4 tiltBy { steering[0], steering[0], steering[1], steering[1] };
        const F4 mixed = low + (high - low) * tiltBy;
        const F4 dTilt = (v + (mixed - v) * g) - v;

        // The band kernel's changes; -a * b is -(a * b) exactly.
        const F4 lowCut { -steering[2], -steering[2], -steering[3], -steering[3] };
        const F4 highCut { steering[4], steering[4], steering[5], steering[5] };
        const F4 dBand = (v + (lowCut * simd::lowHalf (y) - highCut * simd::highHalf (y)) * level) - v;

        tilted = spreadLanes (in, dTilt);
        banded = spreadLanes (in, dBand);
    }

    simd::store (tilt.lfos.phase, advancedPhases (simd::load<simd::double4> (tilt.lfos.phase), simd::load<simd::double4> (tilt.lfos.increment)));
    LfoBank& bandLfos = d.band.lfos;
    simd::store (bandLfos.phase, advancedPhases (simd::load<simd::double4> (bandLfos.phase), simd::load<simd::double4> (bandLfos.increment)));

    simd::store (lines, tilted + (banded - tilted) * clamp01 (evolution));
}

using ActiveSteps = simd::Stamp<&DriftSteps::active<simd::float8>>;

DriftKernels::ActiveStep DriftKernels::activeStepFor (simd::Path path) noexcept
{
    return ActiveSteps::of (path);
}

} // namespace quenor::dsp
