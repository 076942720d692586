#pragma once

// The pieces of Drift's steps over lanes, shared by the fused steps and the kernels on their own.
// Everything here is forced inline, so it takes the target of the kernel that calls it; include
// this only from kernel .cpp files (QN_SIMD_KERNEL_FILE).

#include "dsp/blocks/Sanitisers.h"
#include "dsp/characters/drift/DriftCombinations.h"
#include "dsp/simd/Lanes.h"

#include <type_traits>

// Forced inline, these never pass a lane type across a call (see Lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenor::dsp::drift
{
// Column i of the scaled combination rows (combination k in lane k), and row k.
struct ScaledRows
{
    float column[numLines][numCombinations] {};
    float row[numCombinations][numLines] {};

    constexpr ScaledRows() noexcept
    {
        for (int k = 0; k < numCombinations; ++k)
            for (int i = 0; i < numLines; ++i)
                column[i][k] = row[k][i] = combinationRows[k][i] * combinationScale;
    }
};
inline constexpr ScaledRows scaledRows {};

// v_k of one step's lines: per lane k the sum over the lines in order, from +0, then sanitised.
template <class F4>
QN_SIMD_INLINE F4 combinedLanes (const float* lines) noexcept
{
    F4 sum {};
    for (int i = 0; i < numLines; ++i)
        sum = sum + simd::load<F4> (scaledRows.column[i]) * simd::fill<F4> (lines[i]);
    return flushClamp (sum, 16.0f);
}

// The eight lines in plus the changes d spread back along the combinations (per line the four
// terms summed in combination order, from +0), sanitised.
// In holds the lines from first on.
template <class F, class F4>
QN_SIMD_INLINE F spreadLanes (F in, F4 d, int first = 0) noexcept
{
    F sum {};
    for (int k = 0; k < numCombinations; ++k)
        sum = sum + simd::load<F> (scaledRows.row[k] + first) * d[k]; // (a lane times a scalar: one broadcast)
    return flushClamp (in + sum, 16.0f);
}

// Eight lanes as one F or two: the number of F, and two halves into them.
template <class F>
constexpr int partsOf = 8 / simd::countOf<F>;

template <class F>
QN_SIMD_INLINE void fromHalves (simd::float4 low, simd::float4 high, F* parts) noexcept
{
    if constexpr (partsOf<F> == 1)
        parts[0] = simd::join (low, high);
    else
    {
        parts[0] = low;
        parts[1] = high;
    }
}

template <class F>
QN_SIMD_INLINE simd::float4 lowOf (const F* parts) noexcept
{
    if constexpr (partsOf<F> == 1)
        return simd::lowHalf (parts[0]);
    else
        return parts[0];
}

template <class F>
QN_SIMD_INLINE simd::float4 highOf (const F* parts) noexcept
{
    if constexpr (partsOf<F> == 1)
        return simd::highHalf (parts[0]);
    else
        return parts[1];
}

// A one-pole low-pass step before its sanitiser: keep state + take v.
template <class V>
QN_SIMD_INLINE V onePoleStep (V keep, V state, V take, V v) noexcept
{
    return keep * state + take * v;
}

// The band-passes' coefficients, loaded once.
template <class F>
struct BandCoefficients
{
    F b0, b1, b2, a1, a2;
    bool noB1; // b1 = 0 in every lane, as every band-pass design has it

    // The lanes from first on.
    template <class Lanes>
    QN_SIMD_INLINE static BandCoefficients of (const Lanes& f, int first = 0) noexcept
    {
        BandCoefficients c { simd::load<F> (f.b0 + first), simd::load<F> (f.b1 + first), simd::load<F> (f.b2 + first),
                             simd::load<F> (f.a1 + first), simd::load<F> (f.a2 + first), false };
        c.noB1 = simd::all (c.b1 == F {});
        return c;
    }
};

// One transposed direct form II step, y and the new states before their sanitisers: y from the
// old first state, the first state from y and the old second. With b1 = 0 and x finite,
// x b1 - p + z2 is z2 - p exactly where p = y a1 is not 0; where it is, both forms give z2 or,
// with z2 a zero too, a zero, which the sanitiser makes +0 (short is for the watched steps, which
// catch that -0). One operation fewer on the recursion's path.
template <class F>
QN_SIMD_INLINE F bandOutput (F x, const BandCoefficients<F>& c, F z1) noexcept
{
    return x * c.b0 + z1;
}

template <bool shortForm, class F>
QN_SIMD_INLINE F bandFirstState (F x, F y, const BandCoefficients<F>& c, F z2) noexcept
{
    if constexpr (shortForm)
        return z2 - y * c.a1;
    else
        return x * c.b1 - y * c.a1 + z2;
}

template <class F>
QN_SIMD_INLINE F bandSecondState (F x, F y, const BandCoefficients<F>& c) noexcept
{
    return x * c.b2 - y * c.a2;
}

// The sanitised band-pass step of Biquad::process in every lane.
template <class F>
QN_SIMD_INLINE F bandStep (F x, const BandCoefficients<F>& c, F& z1, F& z2) noexcept
{
    const F y = flushClamp (bandOutput (x, c, z1), 16.0f);
    z1 = flushClamp (bandFirstState<false> (x, y, c, z2), 16.0f);
    z2 = flushClamp (bandSecondState (x, y, c), 16.0f);
    return y;
}

// The four LFO phases of a kernel, as one double4 or (with four-lane floats, where a double4
// compare is not a vector instruction) two double2.
template <class F>
struct PhaseLanes
{
    using D = std::conditional_t<partsOf<F> == 1, simd::double4, simd::double2>;
    static constexpr int parts = 4 / simd::countOf<D>;
    D phase[parts], increment[parts];

    QN_SIMD_INLINE PhaseLanes (const double* phases, const double* increments) noexcept
    {
        for (int h = 0; h < parts; ++h)
        {
            phase[h] = simd::load<D> (phases + simd::countOf<D> * h);
            increment[h] = simd::load<D> (increments + simd::countOf<D> * h);
        }
    }

    QN_SIMD_INLINE void advance() noexcept;

    QN_SIMD_INLINE void store (double* phases) const noexcept
    {
        for (int h = 0; h < parts; ++h)
            simd::store (phases + simd::countOf<D> * h, phase[h]);
    }
};

// Phases in cycles stepped as LfoBank::advance: phase + increment, less 1 once it reaches 1.
template <class D>
QN_SIMD_INLINE D advancedPhases (D phase, D increment) noexcept
{
    const D p = phase + increment;
    return p - simd::keep (p >= simd::fill<D> (1.0), simd::fill<D> (1.0));
}

template <class F>
QN_SIMD_INLINE void PhaseLanes<F>::advance() noexcept
{
    for (int h = 0; h < parts; ++h)
        phase[h] = advancedPhases (phase[h], increment[h]);
}

// Watches every value a run of steps leaves unsanitised: whether the sanitiser would have kept each
// as it is (+0, or 1e-20 <= |x| <= 16). Where it would have kept all, the steps worked on the
// values the sanitised steps work on, so gave their bits. The watch turns a value's bits one place
// to the left (the sign to the bottom): +0 gives 0, -0 gives 1, any other value twice its
// magnitude's bits, plus 1 when negative; read as unsigned integers, the kept values are 0 and the
// range from 2 bits(1e-20) to 2 bits(16) + 1, past which come the infinities and NaNs. It keeps
// the largest turned bits, and the smallest less 1 (wrapping, so +0 counts as the largest):
// integer compares, which sit off the recursions' paths. SSE2 (the four-lane form's) compares
// signed integers only and has no integer max or min: there the watch compares its numbers plus
// 2^31 (wrapping), whose signed order is their unsigned order, with the bounds as it notes them,
// and counts in each lane the numbers outside: the same answer.
template <class F>
struct FlushWatch
{
    static constexpr bool offset = simd::countOf<F> == 4;
    using U = std::conditional_t<simd::countOf<F> == 8, simd::uint32x8, simd::uint32x4>;
    using Key = std::conditional_t<offset, simd::int32x4, U>;
    static constexpr uint32_t shift = offset ? 0x80000000u : 0u;

    Key largest = keyOf (0u);
    Key smallestBelow = keyOf (~0u);
    // The four-lane form: per lane, how many numbers were outside the bounds. (A count, as the
    // masks' sum less: GCC turns an or of masks into and-not and or. A run notes far too few
    // values to wrap round.)
    simd::int32x4 outside {};

    static QN_SIMD_INLINE Key keyOf (uint32_t x) noexcept { return (Key) simd::fill<U> (x ^ shift); }
    static QN_SIMD_INLINE Key top() noexcept { return keyOf (2u * bitsOfFloat (16.0f) + 1u); }
    static QN_SIMD_INLINE Key bottom() noexcept { return keyOf (2u * bitsOfFloat (1.0e-20f) - 1u); }

    QN_SIMD_INLINE void note (F x) noexcept
    {
        const U bits = (U) simd::bitsOf (x);
        const U turned = (bits << 1) | (bits >> 31);
        const Key key = (Key) (turned ^ shift);
        const Key less = (Key) (turned + (shift - 1u)); // the key of turned - 1
        if constexpr (offset)
            outside = outside - (key > top()) - (less < bottom());
        else
        {
            // As ternaries, which the compilers give as one unsigned max or min.
            largest = key > largest ? key : largest;
            smallestBelow = less < smallestBelow ? less : smallestBelow;
        }
    }

    // True when the sanitiser keeps every value noted as it is.
    QN_SIMD_INLINE bool untouched() const noexcept
    {
        if constexpr (offset)
            return simd::all (outside == simd::int32x4 {});
        else
            return simd::all ((largest <= top()) & (smallestBelow >= bottom()));
    }

    static constexpr uint32_t bitsOfFloat (float x) noexcept { return __builtin_bit_cast (uint32_t, x); }
};

// A value of a watched step: sanitised (limited), or noted and kept as it is.
template <bool limited, class F>
QN_SIMD_INLINE F settled (F x, FlushWatch<F>& watch) noexcept
{
    if constexpr (limited)
        return flushClamp (x, 16.0f);
    watch.note (x);
    return x;
}

} // namespace quenor::dsp::drift

#pragma GCC diagnostic pop
