/*
 * Provides two lane types, Double2 and Float4, with one interface built on SSE2 intrinsics when
 * __SSE2__ is defined and on per-lane scalar code otherwise. Arithmetic and conversions apply the
 * scalar operation to each lane. Comparisons return masks, which select, clearWhere, & and allSet
 * consume. Double2 masks are all-ones or all-zero bit patterns in both builds. The scalar Float4
 * instead uses 1.0f and 0.0f, so a Float4 mask should come from >= and go only to select or &.
 * Loads and stores need no alignment.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Two doubles or four floats worked on together: SSE2 on x86-64, plain loops elsewhere. Every
// operation is the IEEE operation of the same name lane by lane, so a loop written with these
// gives the same bits as the scalar loop it replaces. Masks are lanes of all-ones or all-zeros.

#if defined(__SSE2__)
#include <emmintrin.h>

namespace quenor::dsp
{

struct Double2
{
    // Lane 0 is the low double of the register, which is the element at p[0] after load.
    __m128d v;

    static Double2 load (const double* p) noexcept { return { _mm_loadu_pd (p) }; }
    static Double2 fill (double x) noexcept { return { _mm_set1_pd (x) }; }
    // Reads exactly two floats, p[0] and p[1], through a 64-bit load, then widens the low two
    // float lanes to doubles. No bytes past p[1] are touched.
    static Double2 fromFloats (const float* p) noexcept
    {
        return { _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i_u*> (p)))) };
    }
    void store (double* p) const noexcept { _mm_storeu_pd (p, v); }
    // Rounded to float as a static_cast would, into p[0], p[1].
    void storeFloats (float* p) const noexcept { _mm_storel_epi64 (reinterpret_cast<__m128i_u*> (p), _mm_castps_si128 (_mm_cvtpd_ps (v))); }

    friend Double2 operator+ (Double2 a, Double2 b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    friend Double2 operator- (Double2 a, Double2 b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    friend Double2 operator* (Double2 a, Double2 b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
    friend Double2 operator/ (Double2 a, Double2 b) noexcept { return { _mm_div_pd (a.v, b.v) }; }

    // Clears only the sign bit by and-not with -0.0, whose bits are the sign bit alone, so -3.5
    // becomes 3.5 and the other bits are left as they were.
    friend Double2 abs (Double2 a) noexcept { return { _mm_andnot_pd (_mm_set1_pd (-0.0), a.v) }; }
    // Comparisons give a lane mask, not a bool: a lane is all-ones where the relation holds and
    // zero otherwise, including where either operand is NaN. Test the result with allSet or pass
    // it to select.
    friend Double2 operator< (Double2 a, Double2 b) noexcept { return { _mm_cmplt_pd (a.v, b.v) }; }
    friend Double2 operator<= (Double2 a, Double2 b) noexcept { return { _mm_cmple_pd (a.v, b.v) }; }
    friend Double2 operator>= (Double2 a, Double2 b) noexcept { return { _mm_cmpge_pd (a.v, b.v) }; }
    friend Double2 operator== (Double2 a, Double2 b) noexcept { return { _mm_cmpeq_pd (a.v, b.v) }; }
    friend Double2 operator& (Double2 a, Double2 b) noexcept { return { _mm_and_pd (a.v, b.v) }; }
    friend Double2 operator| (Double2 a, Double2 b) noexcept { return { _mm_or_pd (a.v, b.v) }; }
    // Each lane rounded to float and back, as static_cast<double> (static_cast<float> (x)).
    Double2 roundedToFloat() const noexcept { return { _mm_cvtps_pd (_mm_cvtpd_ps (v)) }; }
    // Lanes of a where the mask is clear, +0 where it is set.
    friend Double2 clearWhere (Double2 mask, Double2 a) noexcept { return { _mm_andnot_pd (mask.v, a.v) }; }
    // Takes the bits of a where the mask is set and the bits of b where it is clear. With all-ones
    // or all-zero masks this is a per-lane choice, matching the scalar build.
    friend Double2 select (Double2 mask, Double2 a, Double2 b) noexcept
    {
        return { _mm_or_pd (_mm_and_pd (mask.v, a.v), _mm_andnot_pd (mask.v, b.v)) };
    }
    // Both as std::clamp (x, lo, hi) for a non-NaN x.
    friend Double2 clampLanes (Double2 x, Double2 lo, Double2 hi) noexcept { return { _mm_min_pd (_mm_max_pd (x.v, lo.v), hi.v) }; }
    // movemask collects the sign bit of each lane into bits 0 and 1, so the value 3 means both
    // lanes are set.
    friend bool allSet (Double2 mask) noexcept { return _mm_movemask_pd (mask.v) == 3; }

    // (a0 + a1, a0 - a1): the first butterfly of a Walsh-Hadamard transform.
    Double2 butterfly() const noexcept
    {
        // lo holds (a0, a0) and hi holds (a1, a1). The xor below flips the sign of hi's lane 1
        // only, because _mm_set_pd lists the high lane first. Adding gives (a0 + a1, a0 - a1), for
        // example (3, 1) becomes (4, 2).
        const __m128d lo = _mm_unpacklo_pd (v, v);
        const __m128d hi = _mm_unpackhi_pd (v, v);
        return { _mm_add_pd (lo, _mm_xor_pd (hi, _mm_set_pd (-0.0, 0.0))) };
    }
    // Shuffle immediate 1 takes lane 1 of the first operand into lane 0 and lane 0 of the second
    // into lane 1, so (a0, a1) becomes (a1, a0).
    Double2 swapped() const noexcept { return { _mm_shuffle_pd (v, v, 1) }; }
};

struct Float4
{
    __m128 v;

    static Float4 load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    static Float4 fill (float x) noexcept { return { _mm_set1_ps (x) }; }
    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    // Returns an all-ones or all-zero lane mask, to be used with & or select.
    friend Float4 operator>= (Float4 a, Float4 b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
    friend Float4 operator& (Float4 a, Float4 b) noexcept { return { _mm_and_ps (a.v, b.v) }; }
    // Each lane truncated towards zero as static_cast<int32_t> (lanes within the int32 range).
    void storeTruncated (int32_t* p) const noexcept { _mm_storeu_si128 (reinterpret_cast<__m128i_u*> (p), _mm_cvttps_epi32 (v)); }
    // Converts four int32 values with the current rounding mode, as static_cast<float> does.
    static Float4 fromInts (const int32_t* p) noexcept { return { _mm_cvtepi32_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i_u*> (p))) }; }
    friend Float4 select (Float4 mask, Float4 a, Float4 b) noexcept
    {
        return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) };
    }
};

} // namespace quenor::dsp

#else

namespace quenor::dsp
{

struct Double2
{
    // v[0] is lane 0, the element stored at p[0].
    double v[2];

    static Double2 load (const double* p) noexcept { return { { p[0], p[1] } }; }
    static Double2 fill (double x) noexcept { return { { x, x } }; }
    static Double2 fromFloats (const float* p) noexcept { return { { static_cast<double> (p[0]), static_cast<double> (p[1]) } }; }
    void store (double* p) const noexcept { p[0] = v[0], p[1] = v[1]; }
    void storeFloats (float* p) const noexcept { p[0] = static_cast<float> (v[0]), p[1] = static_cast<float> (v[1]); }

    // Applies f to matching lanes of a and b. Unary operations such as abs pass the same value
    // twice and ignore the second argument.
    template <typename F>
    static Double2 map (Double2 a, Double2 b, F f) noexcept { return { { f (a.v[0], b.v[0]), f (a.v[1], b.v[1]) } }; }
    // Builds the all-ones or all-zero pattern of the SSE2 masks. memcpy moves the bits without an
    // aliasing violation. The all-ones pattern is a NaN, so masks must only be read through
    // bitsOf, never compared as numbers.
    static double maskOf (bool b) noexcept
    {
        const uint64_t bits = b ? ~uint64_t { 0 } : 0;
        double d;
        std::memcpy (&d, &bits, sizeof d);
        return d;
    }
    static uint64_t bitsOf (double d) noexcept
    {
        uint64_t bits;
        std::memcpy (&bits, &d, sizeof d);
        return bits;
    }
    static double fromBits (uint64_t bits) noexcept
    {
        double d;
        std::memcpy (&d, &bits, sizeof d);
        return d;
    }

    friend Double2 operator+ (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return x + y; }); }
    friend Double2 operator- (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return x - y; }); }
    friend Double2 operator* (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return x * y; }); }
    friend Double2 operator/ (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return x / y; }); }
    friend Double2 abs (Double2 a) noexcept { return map (a, a, [] (double x, double) { return std::fabs (x); }); }
    friend Double2 operator< (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return maskOf (x < y); }); }
    friend Double2 operator<= (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return maskOf (x <= y); }); }
    friend Double2 operator>= (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return maskOf (x >= y); }); }
    friend Double2 operator== (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return maskOf (x == y); }); }
    friend Double2 operator& (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return fromBits (bitsOf (x) & bitsOf (y)); }); }
    friend Double2 operator| (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return fromBits (bitsOf (x) | bitsOf (y)); }); }
    Double2 roundedToFloat() const noexcept { return { { static_cast<double> (static_cast<float> (v[0])), static_cast<double> (static_cast<float> (v[1])) } }; }
    friend Double2 clearWhere (Double2 mask, Double2 a) noexcept { return map (mask, a, [] (double m, double x) { return fromBits (~bitsOf (m) & bitsOf (x)); }); }
    friend Double2 select (Double2 mask, Double2 a, Double2 b) noexcept
    {
        // Any nonzero mask bit counts as set here, whereas SSE2 blends bit by bit. The two builds
        // agree only for all-ones or all-zero masks.
        return { { bitsOf (mask.v[0]) != 0 ? a.v[0] : b.v[0], bitsOf (mask.v[1]) != 0 ? a.v[1] : b.v[1] } };
    }
    friend Double2 clampLanes (Double2 x, Double2 lo, Double2 hi) noexcept
    {
        // Gives lo below range and hi above it. For example, with x = 5, lo = 0 and hi = 1, 5 < 0
        // fails and 1 < 5 holds, so the result is 1, the same as min(max(5, 0), 1) in the SSE2
        // build.
        const auto one = [] (double a, double l, double h) { return a < l ? l : (h < a ? h : a); };
        return { { one (x.v[0], lo.v[0], hi.v[0]), one (x.v[1], lo.v[1], hi.v[1]) } };
    }
    // Checks the whole bit pattern of each lane, where SSE2 checks only the sign bit. These agree
    // for masks made by maskOf.
    friend bool allSet (Double2 mask) noexcept { return bitsOf (mask.v[0]) != 0 && bitsOf (mask.v[1]) != 0; }

    Double2 butterfly() const noexcept { return { { v[0] + v[1], v[0] - v[1] } }; }
    Double2 swapped() const noexcept { return { { v[1], v[0] } }; }
};

struct Float4
{
    // v[0] is lane 0, the element at p[0].
    float v[4];

    static Float4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Float4 fill (float x) noexcept { return { { x, x, x, x } }; }
    void store (float* p) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = v[i];
    }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] + b.v[i];
        return r;
    }
    friend Float4 operator- (Float4 a, Float4 b) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] - b.v[i];
        return r;
    }
    friend Float4 operator* (Float4 a, Float4 b) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] * b.v[i];
        return r;
    }
    // static_cast truncates toward zero, so 2.7f becomes 2 and -2.7f becomes -2, matching
    // _mm_cvttps_epi32 for lanes within the int32 range.
    void storeTruncated (int32_t* p) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<int32_t> (v[i]);
    }
    static Float4 fromInts (const int32_t* p) noexcept
    {
        return { { static_cast<float> (p[0]), static_cast<float> (p[1]), static_cast<float> (p[2]), static_cast<float> (p[3]) } };
    }
    // A lane is "set" when it holds 1; select reads only that.
    friend Float4 operator>= (Float4 a, Float4 b) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] >= b.v[i] ? 1.0f : 0.0f;
        return r;
    }
    friend Float4 select (Float4 mask, Float4 a, Float4 b) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = mask.v[i] == 1.0f ? a.v[i] : b.v[i];
        return r;
    }
    // A mask (first) and a value: the value where the mask is set, +0 elsewhere.
    friend Float4 operator& (Float4 mask, Float4 a) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = mask.v[i] == 1.0f ? a.v[i] : 0.0f;
        return r;
    }
};

} // namespace quenor::dsp

#endif
