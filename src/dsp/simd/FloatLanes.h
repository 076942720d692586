#pragma once

// Four float lanes stepped together, for the engine's independent lanes (delay lines, filter
// states). Every operation is the plain IEEE single-precision operation per lane, so a loop written
// with these gives bit for bit what the same scalar code gives. SSE2 where the compiler offers it
// (the x86-64 baseline), plain arrays elsewhere.
//
// The sanitisers match Sanitisers.h lane by lane, NaN behaviour included: the clamps test the
// upper bound first and a NaN passes a bare clamp unchanged.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>

namespace quenor::dsp
{

#if defined(__SSE2__)

struct Float4
{
    __m128 v;
};

inline Float4 load4 (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
inline void store4 (float* p, Float4 a) noexcept { _mm_storeu_ps (p, a.v); }
inline Float4 splat4 (float x) noexcept { return { _mm_set1_ps (x) }; }

// Two values in lanes 0 and 1 (lanes 2 and 3 hold 0), for the left and right channel side by side.
inline Float4 pair4 (float a, float b) noexcept { return { _mm_unpacklo_ps (_mm_set_ss (a), _mm_set_ss (b)) }; }
inline float lane0 (Float4 a) noexcept { return _mm_cvtss_f32 (a.v); }
inline float lane1 (Float4 a) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (1, 1, 1, 1))); }

inline Float4 operator+ (Float4 a, Float4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline Float4 operator- (Float4 a, Float4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline Float4 operator* (Float4 a, Float4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }

// a < b ? a : b and a > b ? a : b; b where a is NaN.
inline Float4 minimum (Float4 a, Float4 b) noexcept { return { _mm_min_ps (a.v, b.v) }; }
inline Float4 maximum (Float4 a, Float4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }

// Lane masks: all bits set where the comparison holds (false for NaN).
inline Float4 greaterThan (Float4 a, Float4 b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
inline Float4 lessThan (Float4 a, Float4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
inline Float4 greaterOrEqual (Float4 a, Float4 b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
inline Float4 lessOrEqual (Float4 a, Float4 b) noexcept { return { _mm_cmple_ps (a.v, b.v) }; }
inline Float4 maskAnd (Float4 a, Float4 b) noexcept { return { _mm_and_ps (a.v, b.v) }; }

// mask ? a : b, per lane.
inline Float4 select (Float4 mask, Float4 a, Float4 b) noexcept
{
    return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) };
}

inline Float4 absolute (Float4 a) noexcept
{
    return { _mm_and_ps (a.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))) };
}

#else

struct Float4
{
    float v[4];
};

inline Float4 load4 (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline void store4 (float* p, Float4 a) noexcept
{
    for (int j = 0; j < 4; ++j)
        p[j] = a.v[j];
}
inline Float4 splat4 (float x) noexcept { return { { x, x, x, x } }; }
inline Float4 pair4 (float a, float b) noexcept { return { { a, b, 0.0f, 0.0f } }; }
inline float lane0 (Float4 a) noexcept { return a.v[0]; }
inline float lane1 (Float4 a) noexcept { return a.v[1]; }

#define QN_FLOAT4_LANEWISE(expression) \
    Float4 r;                          \
    for (int j = 0; j < 4; ++j)        \
        r.v[j] = (expression);         \
    return r

inline Float4 operator+ (Float4 a, Float4 b) noexcept { QN_FLOAT4_LANEWISE (a.v[j] + b.v[j]); }
inline Float4 operator- (Float4 a, Float4 b) noexcept { QN_FLOAT4_LANEWISE (a.v[j] - b.v[j]); }
inline Float4 operator* (Float4 a, Float4 b) noexcept { QN_FLOAT4_LANEWISE (a.v[j] * b.v[j]); }
inline Float4 minimum (Float4 a, Float4 b) noexcept { QN_FLOAT4_LANEWISE (a.v[j] < b.v[j] ? a.v[j] : b.v[j]); }
inline Float4 maximum (Float4 a, Float4 b) noexcept { QN_FLOAT4_LANEWISE (a.v[j] > b.v[j] ? a.v[j] : b.v[j]); }

// Masks are 1 or 0 here; only select and maskAnd read them.
inline Float4 greaterThan (Float4 a, Float4 b) noexcept { QN_FLOAT4_LANEWISE (a.v[j] > b.v[j] ? 1.0f : 0.0f); }
inline Float4 lessThan (Float4 a, Float4 b) noexcept { QN_FLOAT4_LANEWISE (a.v[j] < b.v[j] ? 1.0f : 0.0f); }
inline Float4 greaterOrEqual (Float4 a, Float4 b) noexcept { QN_FLOAT4_LANEWISE (a.v[j] >= b.v[j] ? 1.0f : 0.0f); }
inline Float4 lessOrEqual (Float4 a, Float4 b) noexcept { QN_FLOAT4_LANEWISE (a.v[j] <= b.v[j] ? 1.0f : 0.0f); }
inline Float4 maskAnd (Float4 mask, Float4 b) noexcept { QN_FLOAT4_LANEWISE (mask.v[j] != 0.0f ? b.v[j] : 0.0f); }
inline Float4 select (Float4 mask, Float4 a, Float4 b) noexcept { QN_FLOAT4_LANEWISE (mask.v[j] != 0.0f ? a.v[j] : b.v[j]); }
inline Float4 absolute (Float4 a) noexcept { QN_FLOAT4_LANEWISE (std::fabs (a.v[j])); }

#undef QN_FLOAT4_LANEWISE

#endif

// clampRange per lane: above hi gives hi, else below lo gives lo, else x (a NaN stays).
inline Float4 clampRange4 (Float4 x, float lo, float hi) noexcept
{
    const Float4 h = splat4 (hi), l = splat4 (lo);
    return select (greaterThan (x, h), h, select (lessThan (x, l), l, x));
}

// x limited to +-limit for the lanes the caller keeps: every finite x gives what clampRange gives
// (at x = +-limit both give the bound itself); only NaN lanes differ, and the callers mask them.
inline Float4 clampSymmetricFinite (Float4 x, float limit) noexcept
{
    return maximum (minimum (x, splat4 (limit)), splat4 (-limit));
}

// clampFinite per lane: 0 for a non-finite x, else x limited to +-limit.
inline Float4 clampFinite4 (Float4 x, float limit) noexcept
{
    const Float4 finite = lessOrEqual (absolute (x), splat4 (3.40282347e38f));
    return maskAnd (finite, clampSymmetricFinite (x, limit));
}

// flushClamp8 per lane (with the bound as a parameter): non-finite and tiny (below 1e-20) values
// become 0, the rest is limited to +-limit.
inline Float4 flushClampLanes (Float4 x, float limit) noexcept
{
    const Float4 magnitude = absolute (x);
    const Float4 keep = maskAnd (greaterOrEqual (magnitude, splat4 (1.0e-20f)), lessOrEqual (magnitude, splat4 (3.40282347e38f)));
    return maskAnd (keep, clampSymmetricFinite (x, limit));
}

// Steps count (even) phases in cycles, each as phase += increment, then less 1 once it reaches 1:
// the same doubles as the scalar step, two lanes at a time.
inline void advancePhases (double* phase, const double* increment, int count) noexcept
{
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd (1.0);
    for (int j = 0; j + 1 < count; j += 2)
    {
        const __m128d p = _mm_add_pd (_mm_loadu_pd (phase + j), _mm_loadu_pd (increment + j));
        _mm_storeu_pd (phase + j, _mm_sub_pd (p, _mm_and_pd (_mm_cmpge_pd (p, one), one)));
    }
#else
    for (int j = 0; j + 1 < count; j += 2)
    {
        for (int k = j; k < j + 2; ++k)
        {
            const double p = phase[k] + increment[k];
            phase[k] = p >= 1.0 ? p - 1.0 : p;
        }
    }
#endif
}

} // namespace quenor::dsp
