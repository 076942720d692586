#pragma once

#include <cmath>
#include <cstring>

#if defined(__SSE2__) && ! defined(QN_PLAIN_FLOAT_QUAD)
    #include <emmintrin.h>
    #define QN_FLOAT_QUAD_SSE2 1
#else
    #define QN_FLOAT_QUAD_SSE2 0
#endif

namespace quenor::dsp
{

// Four float lanes worked on together: one SSE2 register on x86-64, a plain array elsewhere (or
// with QN_PLAIN_FLOAT_QUAD defined). Every operation is the IEEE single-precision operation of each
// lane on its own, rounded once: no fused multiply-add, no reciprocal estimate, no reassociation.
// So a lane gives exactly the bits of the same expression written for one float, and the two
// builds agree with each other and with the scalar code they replace.
//
// largerOf and smallerOf are the selects `a < b ? b : a` and `b < a ? b : a` (not std::max and
// std::min, which differ on NaN): with a NaN in either place they return a.

#if QN_FLOAT_QUAD_SSE2

struct QuadMask
{
    __m128 bits;

    friend QuadMask operator& (QuadMask a, QuadMask b) noexcept { return { _mm_and_ps (a.bits, b.bits) }; }
    friend QuadMask operator| (QuadMask a, QuadMask b) noexcept { return { _mm_or_ps (a.bits, b.bits) }; }
};

struct FloatQuad
{
    __m128 v;

    static FloatQuad load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    static FloatQuad fill (float x) noexcept { return { _mm_set1_ps (x) }; }
    static FloatQuad of (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    // Lanes 0 and 1 from p, lanes 2 and 3 zero.
    // (Through memcpy: two floats need not sit where a double may be loaded from.)
    static FloatQuad loadPair (const float* p) noexcept
    {
        double pair = 0.0;
        std::memcpy (&pair, p, sizeof (pair));
        return { _mm_castpd_ps (_mm_set_sd (pair)) };
    }

    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }
    void storePair (float* p) const noexcept
    {
        const double pair = _mm_cvtsd_f64 (_mm_castps_pd (v));
        std::memcpy (p, &pair, sizeof (pair));
    }
    float lane0() const noexcept { return _mm_cvtss_f32 (v); }

    friend FloatQuad operator+ (FloatQuad a, FloatQuad b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend FloatQuad operator- (FloatQuad a, FloatQuad b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend FloatQuad operator* (FloatQuad a, FloatQuad b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend FloatQuad operator/ (FloatQuad a, FloatQuad b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

    friend QuadMask operator< (FloatQuad a, FloatQuad b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
    friend QuadMask operator<= (FloatQuad a, FloatQuad b) noexcept { return { _mm_cmple_ps (a.v, b.v) }; }
    friend QuadMask operator> (FloatQuad a, FloatQuad b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
    friend QuadMask operator>= (FloatQuad a, FloatQuad b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
    friend QuadMask operator== (FloatQuad a, FloatQuad b) noexcept { return { _mm_cmpeq_ps (a.v, b.v) }; }
};

inline FloatQuad select (QuadMask m, FloatQuad a, FloatQuad b) noexcept
{
    return { _mm_or_ps (_mm_and_ps (m.bits, a.v), _mm_andnot_ps (m.bits, b.v)) };
}

// m ? a : 0
inline FloatQuad keepWhere (QuadMask m, FloatQuad a) noexcept
{
    return { _mm_and_ps (m.bits, a.v) };
}

// Bit i set where lane i of m is set.
inline int laneBits (QuadMask m) noexcept { return _mm_movemask_ps (m.bits); }

// Set where the lanes hold the same bits (so +0 and -0 differ, and a NaN can match itself).
inline QuadMask sameBits (FloatQuad a, FloatQuad b) noexcept
{
    return { _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_castps_si128 (a.v), _mm_castps_si128 (b.v))) };
}

// maxps (x, y) is x > y ? x : y, so maxps (b, a) is a < b ? b : a; minps likewise.
inline FloatQuad largerOf (FloatQuad a, FloatQuad b) noexcept { return { _mm_max_ps (b.v, a.v) }; }
inline FloatQuad smallerOf (FloatQuad a, FloatQuad b) noexcept { return { _mm_min_ps (b.v, a.v) }; }

inline FloatQuad absOf (FloatQuad a) noexcept
{
    return { _mm_andnot_ps (_mm_set1_ps (-0.0f), a.v) };
}

// The magnitude of magnitude with the sign of sign (magnitude not negative).
inline FloatQuad withSignOf (FloatQuad magnitude, FloatQuad sign) noexcept
{
    return { _mm_or_ps (magnitude.v, _mm_and_ps (_mm_set1_ps (-0.0f), sign.v)) };
}

// Lanes 2, 3, 0, 1: the two halves swapped.
inline FloatQuad halvesSwapped (FloatQuad a) noexcept
{
    return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (1, 0, 3, 2)) };
}

// Lanes 1, 0, 3, 2: each pair of neighbours swapped.
inline FloatQuad neighboursSwapped (FloatQuad a) noexcept
{
    return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (2, 3, 0, 1)) };
}

// a0 a1 b0 b1: the low halves of both.
inline FloatQuad lowHalves (FloatQuad a, FloatQuad b) noexcept { return { _mm_movelh_ps (a.v, b.v) }; }

// a0 b0 a1 b1 and a2 b2 a3 b3.
inline FloatQuad interleavedLow (FloatQuad a, FloatQuad b) noexcept { return { _mm_unpacklo_ps (a.v, b.v) }; }
inline FloatQuad interleavedHigh (FloatQuad a, FloatQuad b) noexcept { return { _mm_unpackhi_ps (a.v, b.v) }; }

#else

struct QuadMask
{
    bool bits[4];

    friend QuadMask operator& (QuadMask a, QuadMask b) noexcept
    {
        return { { a.bits[0] && b.bits[0], a.bits[1] && b.bits[1], a.bits[2] && b.bits[2], a.bits[3] && b.bits[3] } };
    }
    friend QuadMask operator| (QuadMask a, QuadMask b) noexcept
    {
        return { { a.bits[0] || b.bits[0], a.bits[1] || b.bits[1], a.bits[2] || b.bits[2], a.bits[3] || b.bits[3] } };
    }
};

struct FloatQuad
{
    float v[4];

    static FloatQuad load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static FloatQuad fill (float x) noexcept { return { { x, x, x, x } }; }
    static FloatQuad of (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    static FloatQuad loadPair (const float* p) noexcept { return { { p[0], p[1], 0.0f, 0.0f } }; }

    void store (float* p) const noexcept { std::memcpy (p, v, sizeof (v)); }
    void storePair (float* p) const noexcept { std::memcpy (p, v, 2 * sizeof (float)); }
    float lane0() const noexcept { return v[0]; }

    template <typename Op>
    static FloatQuad map (FloatQuad a, FloatQuad b, Op op) noexcept
    {
        return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]), op (a.v[2], b.v[2]), op (a.v[3], b.v[3]) } };
    }
    template <typename Op>
    static QuadMask test (FloatQuad a, FloatQuad b, Op op) noexcept
    {
        return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]), op (a.v[2], b.v[2]), op (a.v[3], b.v[3]) } };
    }

    friend FloatQuad operator+ (FloatQuad a, FloatQuad b) noexcept { return map (a, b, [] (float x, float y) { return x + y; }); }
    friend FloatQuad operator- (FloatQuad a, FloatQuad b) noexcept { return map (a, b, [] (float x, float y) { return x - y; }); }
    friend FloatQuad operator* (FloatQuad a, FloatQuad b) noexcept { return map (a, b, [] (float x, float y) { return x * y; }); }
    friend FloatQuad operator/ (FloatQuad a, FloatQuad b) noexcept { return map (a, b, [] (float x, float y) { return x / y; }); }

    friend QuadMask operator< (FloatQuad a, FloatQuad b) noexcept { return test (a, b, [] (float x, float y) { return x < y; }); }
    friend QuadMask operator<= (FloatQuad a, FloatQuad b) noexcept { return test (a, b, [] (float x, float y) { return x <= y; }); }
    friend QuadMask operator> (FloatQuad a, FloatQuad b) noexcept { return test (a, b, [] (float x, float y) { return x > y; }); }
    friend QuadMask operator>= (FloatQuad a, FloatQuad b) noexcept { return test (a, b, [] (float x, float y) { return x >= y; }); }
    friend QuadMask operator== (FloatQuad a, FloatQuad b) noexcept { return test (a, b, [] (float x, float y) { return x == y; }); }
};

inline FloatQuad select (QuadMask m, FloatQuad a, FloatQuad b) noexcept
{
    FloatQuad r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = m.bits[i] ? a.v[i] : b.v[i];
    return r;
}

inline FloatQuad keepWhere (QuadMask m, FloatQuad a) noexcept
{
    return select (m, a, FloatQuad::fill (0.0f));
}

inline int laneBits (QuadMask m) noexcept
{
    return (m.bits[0] ? 1 : 0) | (m.bits[1] ? 2 : 0) | (m.bits[2] ? 4 : 0) | (m.bits[3] ? 8 : 0);
}

inline QuadMask sameBits (FloatQuad a, FloatQuad b) noexcept
{
    QuadMask m;
    for (int i = 0; i < 4; ++i)
        m.bits[i] = std::memcmp (&a.v[i], &b.v[i], sizeof (float)) == 0;
    return m;
}

inline FloatQuad largerOf (FloatQuad a, FloatQuad b) noexcept
{
    return FloatQuad::map (a, b, [] (float x, float y) { return x < y ? y : x; });
}

inline FloatQuad smallerOf (FloatQuad a, FloatQuad b) noexcept
{
    return FloatQuad::map (a, b, [] (float x, float y) { return y < x ? y : x; });
}

inline FloatQuad absOf (FloatQuad a) noexcept
{
    return FloatQuad::map (a, a, [] (float x, float) { return std::fabs (x); });
}

inline FloatQuad withSignOf (FloatQuad magnitude, FloatQuad sign) noexcept
{
    return FloatQuad::map (magnitude, sign, [] (float x, float y) { return std::copysign (x, y); });
}

inline FloatQuad halvesSwapped (FloatQuad a) noexcept
{
    return { { a.v[2], a.v[3], a.v[0], a.v[1] } };
}

inline FloatQuad neighboursSwapped (FloatQuad a) noexcept
{
    return { { a.v[1], a.v[0], a.v[3], a.v[2] } };
}

inline FloatQuad lowHalves (FloatQuad a, FloatQuad b) noexcept
{
    return { { a.v[0], a.v[1], b.v[0], b.v[1] } };
}

inline FloatQuad interleavedLow (FloatQuad a, FloatQuad b) noexcept
{
    return { { a.v[0], b.v[0], a.v[1], b.v[1] } };
}

inline FloatQuad interleavedHigh (FloatQuad a, FloatQuad b) noexcept
{
    return { { a.v[2], b.v[2], a.v[3], b.v[3] } };
}

#endif

// 0 for a non-finite lane or one below 1e-20 in magnitude, else the lane unchanged.
inline FloatQuad flushed (FloatQuad x) noexcept
{
    const FloatQuad a = absOf (x);
    return keepWhere ((a >= FloatQuad::fill (1.0e-20f)) & (a <= FloatQuad::fill (3.40282347e38f)), x);
}

// 0 for a non-finite lane, else the lane limited to +-32.
inline FloatQuad clamped32 (FloatQuad x) noexcept
{
    const FloatQuad a = absOf (x);
    const FloatQuad limited = keepWhere (a <= FloatQuad::fill (3.40282347e38f), withSignOf (FloatQuad::fill (32.0f), x));
    return select (a <= FloatQuad::fill (32.0f), x, limited);
}

} // namespace quenor::dsp
