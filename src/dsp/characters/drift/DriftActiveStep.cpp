#include "dsp/characters/drift/DriftSteps.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/Stamp.h"

#include <cmath>

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

// Both kernels' process on copies of the lines, then the fade between their results: the eight
// lines a register (or two), the tilt's 600 Hz and 18 kHz states in one, the eight band-passes (360 Hz,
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
    using F4 = simd::float4;
    constexpr int parts = partsOf<F>, lanes = simd::countOf<F>;
    static_assert (lanes * parts == numLines && simd::countOf<F4> == numCombinations, "a line a lane, a combination a lane");

    TiltKernel& tilt = d.tilt;
    BiquadLanes& f = d.band.filters;

    F in[parts];
    for (int h = 0; h < parts; ++h)
        in[h] = simd::load<F> (lines + lanes * h);
    const F4 v = combinedLanes<F4> (lines);
    F vk[parts];
    fromHalves (v, v, vk);

    // The tilt's one-poles: the 600 Hz states in the low half, the 18 kHz states in the high half.
    F keep[parts], take[parts], lowHigh[parts], filteredRaw[parts];
    fromHalves (simd::fill<F4> (tilt.coefLow), simd::fill<F4> (tilt.coefHigh), keep);
    fromHalves (simd::fill<F4> (1.0f - tilt.coefLow), simd::fill<F4> (1.0f - tilt.coefHigh), take);
    fromHalves (simd::load<F4> (tilt.low), simd::load<F4> (tilt.high), lowHigh);
    for (int h = 0; h < parts; ++h)
        filteredRaw[h] = onePoleStep (keep[h], lowHigh[h], take[h], vk[h]);

    // BiquadLanes::process with every lane fed its combination.
    BandCoefficients<F> c[parts];
    bool noB1 = true;
    for (int h = 0; h < parts; ++h)
    {
        c[h] = BandCoefficients<F>::of (f, lanes * h);
        noB1 = noB1 && c[h].noB1;
    }
    F z1In[parts], z2In[parts], yRaw[parts], z1Raw[parts], z2Raw[parts];
    FlushWatch<F> watch;
    for (int h = 0; h < parts; ++h)
    {
        z1In[h] = simd::load<F> (f.z1 + lanes * h);
        z2In[h] = simd::load<F> (f.z2 + lanes * h);
        yRaw[h] = bandOutput (vk[h], c[h], z1In[h]);
        z1Raw[h] = noB1 ? bandFirstState<true> (vk[h], yRaw[h], c[h], z2In[h]) : bandFirstState<false> (vk[h], yRaw[h], c[h], z2In[h]);
        z2Raw[h] = bandSecondState (vk[h], yRaw[h], c[h]);
        watch.note (filteredRaw[h]);
        watch.note (yRaw[h]);
        watch.note (z1Raw[h]);
        watch.note (z2Raw[h]);
    }
    F filtered[parts], y[parts];
    d.activePlain = watch.untouched();
    for (int h = 0; h < parts; ++h)
    {
        if (__builtin_expect (d.activePlain, 1))
        {
            filtered[h] = filteredRaw[h];
            y[h] = yRaw[h];
            simd::store (f.z1 + lanes * h, z1Raw[h]);
            simd::store (f.z2 + lanes * h, z2Raw[h]);
        }
        else
        {
            filtered[h] = flushClamp (filteredRaw[h], 16.0f);
            F z1 = z1In[h], z2 = z2In[h];
            y[h] = bandStep (vk[h], c[h], z1, z2);
            simd::store (f.z1 + lanes * h, z1);
            simd::store (f.z2 + lanes * h, z2);
        }
    }
    const F4 low = lowOf (filtered), high = highOf (filtered);
    simd::store (tilt.low, low);
    simd::store (tilt.high, high);

    F tilted[parts], banded[parts];
    for (int h = 0; h < parts; ++h)
        tilted[h] = banded[h] = in[h];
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
        const F4 dBand = (v + (lowCut * lowOf (y) - highCut * highOf (y)) * level) - v;

        for (int h = 0; h < parts; ++h)
        {
            tilted[h] = spreadLanes (in[h], dTilt, lanes * h);
            banded[h] = spreadLanes (in[h], dBand, lanes * h);
        }
    }

    PhaseLanes<F> tiltPhases (tilt.lfos.phase, tilt.lfos.increment);
    tiltPhases.advance();
    tiltPhases.store (tilt.lfos.phase);
    LfoBank& bandLfos = d.band.lfos;
    PhaseLanes<F> bandPhases (bandLfos.phase, bandLfos.increment);
    bandPhases.advance();
    bandPhases.store (bandLfos.phase);

    const float mix = clamp01 (evolution);
    for (int h = 0; h < parts; ++h)
        simd::store (lines + lanes * h, tilted[h] + (banded[h] - tilted[h]) * mix);
}

// The baseline takes four lanes a vector: SSE2 has no eight-lane compare or select, which the
// sanitisers and the watch need.
using ActiveSteps = simd::StampEach<&DriftSteps::active<simd::float4>, &DriftSteps::active<simd::float8>,
                                    &DriftSteps::active<simd::float8>>;

DriftKernels::ActiveStep DriftKernels::activeStepFor (simd::Path path) noexcept
{
    return ActiveSteps::of (path);
}

} // namespace quenor::dsp
