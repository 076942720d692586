/*
 * Array entry points to the combination maths: combine stores four sanitised combinations in v,
 * and spread adds four changes back across all eight lines.
 */
#include "dsp/characters/drift/DriftLanes.h"

QN_SIMD_KERNEL_FILE

namespace quenor::dsp::drift
{

void combine (const float lines[numLines], float v[numCombinations]) noexcept
{
    simd::store (v, combinedLanes<simd::float4> (lines));
}

void spread (float lines[numLines], const float d[numCombinations]) noexcept
{
    simd::store (lines, spreadLanes (simd::load<simd::float8> (lines), simd::load<simd::float4> (d)));
}

} // namespace quenor::dsp::drift
