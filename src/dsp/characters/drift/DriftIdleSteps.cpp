#include "dsp/characters/drift/DriftSteps.h"

#include "dsp/simd/Stamp.h"

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

namespace
{
using namespace drift;

// The combinations of count steps' lines into v, two steps a register (the first in the low half)
// where F holds eight lanes, one step at a time where it holds four: per lane the sum over the
// lines in order from +0, as combinedLanes gives it.
template <class F>
QN_SIMD_INLINE void combineSteps (const float* lines, size_t count, float* v) noexcept
{
    using F4 = simd::float4;
    size_t n = 0;
    if constexpr (partsOf<F> == 1)
    {
        F column[numLines];
        for (int i = 0; i < numLines; ++i)
        {
            const F4 c = simd::load<F4> (scaledRows.column[i]);
            column[i] = simd::join (c, c);
        }
        for (; n + 1 < count; n += 2)
        {
            const F first = simd::load<F> (lines + numLines * n), second = simd::load<F> (lines + numLines * (n + 1));
            // Lines 0-3 of both steps, then lines 4-7, each step's in its own half.
            const F lower = simd::shuffle<0, 1, 2, 3, 8, 9, 10, 11> (first, second);
            const F upper = simd::shuffle<4, 5, 6, 7, 12, 13, 14, 15> (first, second);
            F sum {};
            sum = sum + column[0] * simd::permute<0, 0, 0, 0, 4, 4, 4, 4> (lower);
            sum = sum + column[1] * simd::permute<1, 1, 1, 1, 5, 5, 5, 5> (lower);
            sum = sum + column[2] * simd::permute<2, 2, 2, 2, 6, 6, 6, 6> (lower);
            sum = sum + column[3] * simd::permute<3, 3, 3, 3, 7, 7, 7, 7> (lower);
            sum = sum + column[4] * simd::permute<0, 0, 0, 0, 4, 4, 4, 4> (upper);
            sum = sum + column[5] * simd::permute<1, 1, 1, 1, 5, 5, 5, 5> (upper);
            sum = sum + column[6] * simd::permute<2, 2, 2, 2, 6, 6, 6, 6> (upper);
            sum = sum + column[7] * simd::permute<3, 3, 3, 3, 7, 7, 7, 7> (upper);
            simd::store (v + numCombinations * n, flushClamp (sum, 16.0f));
        }
    }
    for (; n < count; ++n)
        simd::store (v + numCombinations * n, combinedLanes<F4> (lines + numLines * n));
}
} // namespace

// The idle steps from the combinations v on: the tilt's 600 Hz and 18 kHz states in one register,
// the eight band-passes in another, each kernel's four phases in a third and a fourth, lane by
// lane the operations of the kernels' own steps in their order. The four recursions are
// independent, so their steps overlap.
//
// Sanitised (limited), or (the plain run) without the sanitisers, which sit on the recursions'
// paths, on copies of the states while watching every value they would take: where they would
// change none, each step worked on the values the sanitised one works on, so gave its bits (the
// short form of the first state included: a zero it gives where the full form would give the other
// zero is a -0, which the watch sees), and the states are kept. Otherwise the plain run keeps
// nothing and returns false.
template <class F, bool shortForm, bool limited>
QN_SIMD_INLINE bool DriftSteps::idleFilters (DriftKernels& d, const float* v, size_t count) noexcept
{
    using F4 = simd::float4;
    constexpr int parts = partsOf<F>, lanes = simd::countOf<F>;
    TiltKernel& tilt = d.tilt;
    BandKernel& band = d.band;

    F keep[parts], take[parts], lowHigh[parts];
    fromHalves (simd::fill<F4> (tilt.coefLow), simd::fill<F4> (tilt.coefHigh), keep);
    fromHalves (simd::fill<F4> (1.0f - tilt.coefLow), simd::fill<F4> (1.0f - tilt.coefHigh), take);
    fromHalves (simd::load<F4> (tilt.low), simd::load<F4> (tilt.high), lowHigh);

    BiquadLanes& f = band.filters;
    BandCoefficients<F> c[parts];
    F z1[parts], z2[parts];
    for (int h = 0; h < parts; ++h)
    {
        c[h] = BandCoefficients<F>::of (f, lanes * h);
        z1[h] = simd::load<F> (f.z1 + lanes * h);
        z2[h] = simd::load<F> (f.z2 + lanes * h);
    }

    PhaseLanes<F> tiltPhases (tilt.lfos.phase, tilt.lfos.increment), bandPhases (band.lfos.phase, band.lfos.increment);

    FlushWatch<F> watch;
    for (size_t n = 0; n < count; ++n)
    {
        // The four combinations in both halves.
        const F4 v4 = simd::load<F4> (v + numCombinations * n);
        F vk[parts];
        fromHalves (v4, v4, vk);
        for (int h = 0; h < parts; ++h)
        {
            lowHigh[h] = settled<limited> (onePoleStep (keep[h], lowHigh[h], take[h], vk[h]), watch);

            const F y = settled<limited> (bandOutput (vk[h], c[h], z1[h]), watch);
            z1[h] = settled<limited> (bandFirstState<shortForm> (vk[h], y, c[h], z2[h]), watch);
            z2[h] = settled<limited> (bandSecondState (vk[h], y, c[h]), watch);
        }

        tiltPhases.advance();
        bandPhases.advance();
    }
    if (! limited && ! watch.untouched())
        return false;

    simd::store (tilt.low, lowOf (lowHigh));
    simd::store (tilt.high, highOf (lowHigh));
    for (int h = 0; h < parts; ++h)
    {
        simd::store (f.z1 + lanes * h, z1[h]);
        simd::store (f.z2 + lanes * h, z2[h]);
    }
    tiltPhases.store (tilt.lfos.phase);
    bandPhases.store (band.lfos.phase);
    return true;
}

template <class F>
QN_SIMD_INLINE void DriftSteps::idle (DriftKernels& d, const float* lines, size_t count) noexcept
{
    float v[DriftKernels::maxIdleBlock * numCombinations];
    combineSteps<F> (lines, count, v);
    bool noB1 = true;
    for (int h = 0; h < partsOf<F>; ++h)
        noB1 = noB1 && BandCoefficients<F>::of (d.band.filters, simd::countOf<F> * h).noB1;
    if (noB1)
    {
        d.idlePlain = idleFilters<F, true, false> (d, v, count);
        if (! d.idlePlain)
            idleFilters<F, false, true> (d, v, count);
    }
    else
    {
        d.idlePlain = idleFilters<F, false, false> (d, v, count);
        if (! d.idlePlain)
            idleFilters<F, false, true> (d, v, count);
    }
}

// The baseline takes four lanes a vector: SSE2 has no eight-lane compare or select, which the
// sanitisers and the watch need on every step.
using IdleRuns = simd::StampEach<&DriftSteps::idle<simd::float4>, &DriftSteps::idle<simd::float8>,
                                 &DriftSteps::idle<simd::float8>>;

DriftKernels::IdleRun DriftKernels::idleRunFor (simd::Path path) noexcept
{
    return IdleRuns::of (path);
}

} // namespace quenor::dsp
