#pragma once

// AVX-512 builds of loops beside their AVX2 and SSE2 forms, picked at run time: usable only inside
// functions declared with QN_WIDE512_LANES; wide512LanesAvailable says whether the processor runs
// them. On the processors measured, 512-bit arithmetic lowers the clock of everything around it,
// so these builds keep to 256-bit registers and gain the 32 registers, the mask registers and
// the extra instructions; as in WideLanes.h, no fused multiply-add, so every path gives the same bits.

#include "dsp/simd/WideLanes.h"

#if QN_HAVE_WIDE_LANES
#define QN_HAVE_WIDE512_LANES 1

#define QN_WIDE512_LANES __attribute__ ((target ("avx512f,avx512dq,avx512vl,avx512bw,avx2")))
#define QN_WIDE512_INLINE __attribute__ ((target ("avx512f,avx512dq,avx512vl,avx512bw,avx2"), always_inline)) inline

namespace quenor::dsp
{

inline bool wide512LanesAvailable() noexcept
{
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
        && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512bw");
}

} // namespace quenor::dsp

#else
#define QN_HAVE_WIDE512_LANES 0
#endif
