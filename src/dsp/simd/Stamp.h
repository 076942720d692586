#pragma once

#include "dsp/simd/Path.h"

// One kernel body, compiled once per path and picked at run time.
//
// The body is a forced-inline function (QN_SIMD_INLINE, usually a template over its lane type)
// that takes pointers, references and scalars, never a lane type: Stamp<&body> defines three
// out-of-line functions with the body's own signature, each built for its target with the body
// inlined into it, so the same source becomes SSE2, AVX2 and AVX-512 code:
//
//     template <class F>
//     QN_SIMD_INLINE void onePoleRun (Bank& bank, const float* in, int n) noexcept { ... }
//
//     using OnePoleRun = simd::Stamp<&onePoleRun<simd::float8>>;
//
//     run = OnePoleRun::of (simd::activePath());   // in prepare(): a plain function pointer
//     run (bank, in, n);                           // per block
//     OnePoleRun::run (path, bank, in, n);         // or picked at the call
//
// StampEach<&a, &b, &c> takes a body per path (with one signature), for a kernel whose widest
// form differs (float4 lanes on the baseline, say).
//
// Everything the body calls must be inlined into it (QN_SIMD_INLINE, or the lanes' functions):
// a function it calls out of line is built for the baseline, and a lane type passed to it travels
// in the registers of the baseline's convention.

#if defined(__x86_64__) && defined(__GNUC__)
    #define QN_SIMD_HAS_WIDE_PATHS 1
    #define QN_SIMD_TARGET_AVX2 __attribute__ ((target ("avx2")))
    // The AVX-512 set but 256-bit vectors: full-width AVX-512 arithmetic lowers the clock of the
    // whole core on the processors measured. The lanes are at most 256 bits; GCC is also told not
    // to widen loops it vectorises itself past that (clang has no such target option: the build
    // gives it -mprefer-vector-width=256).
    #if defined(__clang__)
        #define QN_SIMD_TARGET_AVX512 __attribute__ ((target ("avx512f,avx512dq,avx512vl,avx512bw,avx2")))
    #else
        #define QN_SIMD_TARGET_AVX512 \
            __attribute__ ((target ("avx512f,avx512dq,avx512vl,avx512bw,avx2,prefer-vector-width=256")))
    #endif
#else
    #define QN_SIMD_HAS_WIDE_PATHS 0
    #define QN_SIMD_TARGET_AVX2
    #define QN_SIMD_TARGET_AVX512
#endif

namespace quenor::dsp::simd
{
template <auto Baseline, auto Avx2, auto Avx512>
struct StampEach;

template <class R, class... A, bool E, R (*Baseline) (A...) noexcept (E), R (*Avx2) (A...) noexcept (E), R (*Avx512) (A...) noexcept (E)>
struct StampEach<Baseline, Avx2, Avx512>
{
    using Function = R (*) (A...) noexcept (E);

    // Out of line, so the call that picks between them stays small.
    __attribute__ ((noinline)) static R baseline (A... a) noexcept (E) { return Baseline (static_cast<A&&> (a)...); }

#if QN_SIMD_HAS_WIDE_PATHS
    QN_SIMD_TARGET_AVX2 __attribute__ ((noinline)) static R avx2 (A... a) noexcept (E) { return Avx2 (static_cast<A&&> (a)...); }
    QN_SIMD_TARGET_AVX512 __attribute__ ((noinline)) static R avx512 (A... a) noexcept (E)
    {
        return Avx512 (static_cast<A&&> (a)...);
    }
#endif

    // The stamp for path, which the processor must run (as activePath() always does).
    static Function of (Path path) noexcept
    {
#if QN_SIMD_HAS_WIDE_PATHS
        switch (path)
        {
            case Path::avx512: return &avx512;
            case Path::avx2: return &avx2;
            case Path::baseline: break;
        }
#else
        (void) path;
#endif
        return &baseline;
    }

    static R run (Path path, A... a) noexcept (E) { return of (path) (static_cast<A&&> (a)...); }
};

template <auto Body>
using Stamp = StampEach<Body, Body, Body>;
} // namespace quenor::dsp::simd
