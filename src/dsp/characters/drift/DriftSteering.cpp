#include "dsp/characters/drift/DriftKernels.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/characters/drift/DriftSteering.h"

#include <cmath>

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

namespace
{
using simd::float4;

// Rows r0 .. r3 turned into columns.
QN_SIMD_INLINE void transpose (float4& r0, float4& r1, float4& r2, float4& r3) noexcept
{
    const float4 t0 = simd::interleavedLow (r0, r1), t1 = simd::interleavedLow (r2, r3);
    const float4 t2 = simd::interleavedHigh (r0, r1), t3 = simd::interleavedHigh (r2, r3);
    r0 = simd::shuffle<0, 1, 4, 5> (t0, t1);
    r1 = simd::shuffle<2, 3, 6, 7> (t0, t1);
    r2 = simd::shuffle<0, 1, 4, 5> (t2, t3);
    r3 = simd::shuffle<2, 3, 6, 7> (t2, t3);
}
} // namespace

void DriftKernels::lfoSinesAhead (float* out, size_t count) const noexcept
{
    // The eight phases stepped as LfoBank::advance steps them, each narrowed to float as the
    // kernels narrow it (to nearest). Two phases a lane group: built for the baseline, where
    // wider groups of doubles would not stay in registers.
    using D = simd::double2;
    D phase[4] { simd::load<D> (tilt.lfos.phase), simd::load<D> (tilt.lfos.phase + 2), simd::load<D> (band.lfos.phase),
                 simd::load<D> (band.lfos.phase + 2) };
    const D step[4] { simd::load<D> (tilt.lfos.increment), simd::load<D> (tilt.lfos.increment + 2), simd::load<D> (band.lfos.increment),
                      simd::load<D> (band.lfos.increment + 2) };
    for (size_t n = 0; n < count; ++n)
    {
        float* turns = out + drift::numLines * n;
        for (int j = 0; j < 4; j += 2)
            simd::store (turns + 2 * j, drift::twoPi * simd::shuffle<0, 1, 4, 5> (simd::toFloat (phase[j]), simd::toFloat (phase[j + 1])));
        for (int j = 0; j < 4; ++j)
            phase[j] = drift::advancedPhases (phase[j], step[j]);
    }
    for (size_t j = 0; j < count * drift::numLines; ++j)
        out[j] = std::sin (out[j]);
}

// Four steps at a time, one a lane, each with the kernels' own operations in their order.
void DriftKernels::steeringAhead (const float* sines, size_t count, float evolution, float* out) noexcept
{
    using drift::numLines;
    const float e = clamp01 (evolution);
    for (size_t from = 0; from < count; from += 4)
    {
        // sn[k] holds sine k of steps from .. from + 3, the tilt's at 0-3, the band's at 4-7.
        float4 sn[numLines];
        for (int h = 0; h < numLines; h += 4)
        {
            for (size_t j = 0; j < 4; ++j)
                sn[h + static_cast<int> (j)] = simd::load<float4> (sines + numLines * (from + j) + static_cast<size_t> (h));
            transpose (sn[h], sn[h + 1], sn[h + 2], sn[h + 3]);
        }

        float4 result[8];
        drift::steeringOf (sn, e, result);
        result[6] = result[7] = float4 {};
        // Columns back into the four steps' rows; of the second half only the two band cuts'
        // pairs are stored.
        transpose (result[0], result[1], result[2], result[3]);
        transpose (result[4], result[5], result[6], result[7]);
        for (size_t j = 0; j < 4 && from + j < count; ++j)
        {
            float* step = out + numLines * (from + j);
            simd::store (step, result[j]);
            simd::storeLow (step + 4, result[4 + j]);
        }
    }
}

} // namespace quenor::dsp
