#pragma once

#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/Lanes.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

// Lane types cross only inlined calls here (see Lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenor::dsp
{

// The Focus stage's band filters: a state-variable band-pass in topology-preserving form,
// H(s) = k s / (s^2 + k s + 1) with k = 1/Q, unit gain and zero phase at the centre.
//
// Focus keeps its own rules for this filter, apart from the other band-pass filters of the engine:
// Q is limited to 0.25..4 (gentle, overlapping bands), the warp tan(pi f / rate) is taken in double
// and stored as float (every other coefficient is float arithmetic on that stored value), the input
// is limited to +-32, and the states are not clamped: non-finite and tiny (below 1e-20) values
// become 0 instead, which is enough for a stable filter whose input is bounded.
namespace focusfilter
{
// std::min and std::max by value, of floats or lanes: b < a ? b : a and a < b ? b : a, so a NaN
// in either place gives a, and of +0 and -0 the first (the rules of simd::minOf and maxOf). In
// this form the compilers take each for one minps / maxps.
template <class V>
QN_SIMD_INLINE V smallerOf (V a, V b) noexcept
{
    if constexpr (std::is_arithmetic_v<V>)
        return b < a ? b : a;
    else
        return simd::minOf (a, b);
}

template <class V>
QN_SIMD_INLINE V largerOf (V a, V b) noexcept
{
    if constexpr (std::is_arithmetic_v<V>)
        return a < b ? b : a;
    else
        return simd::maxOf (a, b);
}

// 0 for a non-finite x, else x limited to +-32.
inline float clamp32 (float x) noexcept
{
    return clampFinite (x, 32.0f);
}

// 0 for a non-finite x or one below 1e-20 in magnitude, else x unchanged.
inline float flush (float x) noexcept
{
    const float a = std::fabs (x);
    return ((a >= 1.0e-20f) & (a <= 3.40282347e38f)) ? x : 0.0f;
}

// One filter step on loose coefficients and states, shared by the single filter and the lanes so
// both do the same arithmetic in the same order.
inline float step (float k, float a1, float a2, float a3, float& ic1eq, float& ic2eq, float input) noexcept
{
    const float x = clamp32 (input);
    const float d = x - ic2eq;
    const float band = a1 * ic1eq + a2 * d;
    const float low = a2 * ic1eq + ic2eq + a3 * d;
    ic1eq = flush (2.0f * band - ic1eq);
    ic2eq = flush (2.0f * low - ic2eq);
    return flush (k * band);
}

// flush of each lane. As bits, the magnitudes from 1e-20 to the largest float are a run of whole
// numbers that ends just below inf and the NaNs: moved up by 2^23 they end at the largest int32,
// and inf and the NaNs wrap round to negative numbers, so one signed comparison tells the run
// from the rest.
template <class V>
QN_SIMD_INLINE V flushed (V x) noexcept
{
    if constexpr (simd::Lanes<V>::isPair)
        return { flushed (x.lo), flushed (x.hi) };
    else
    {
        using M = simd::MaskOf<V>;
        // The same lanes unsigned, where the move may wrap round.
        typedef uint32_t U __attribute__ ((vector_size (sizeof (V))));
        constexpr int32_t shift = 0x00800000;
        constexpr int32_t lowest = 0x1E3CE508; // bits of 1e-20f
        const U magnitude = (U) simd::bitsOf (simd::abs (x));
        const M moved = (M) (magnitude + static_cast<uint32_t> (shift));
        return simd::keep (moved > simd::fill<M> (lowest + shift - 1), x);
    }
}

// clamp32 of each lane.
template <class V>
QN_SIMD_INLINE V clamped32 (V x) noexcept
{
    return clampFinite (x, 32.0f);
}

// The same step for several lanes at once, on an input the caller has already passed through
// clamp32 (which leaves such a value as it is, so the clamp is not repeated here).
template <class V>
QN_SIMD_INLINE V stepLimited (V k, V a1, V a2, V a3, V& ic1eq, V& ic2eq, V x) noexcept
{
    const V two = simd::fill<V> (2.0f);
    const V d = x - ic2eq;
    const V band = a1 * ic1eq + a2 * d;
    const V low = a2 * ic1eq + ic2eq + a3 * d;
    ic1eq = flushed (two * band - ic1eq);
    ic2eq = flushed (two * low - ic2eq);
    return flushed (k * band);
}
} // namespace focusfilter

// One band filter. A new one has k = 1 and everything else 0: it outputs 0 until designed.
struct FocusBandFilter
{
    float k = 1.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;

    // A rate that is not finite or not above 1000 Hz counts as 48000; the centre is limited to
    // 20 Hz..0.45 x rate and Q to 0.25..4 (a NaN centre or Q takes the lower limit). Clears the states.
    void design (double sampleRate, double centreHz, double q) noexcept
    {
        const double rate = (std::isfinite (sampleRate) && sampleRate > 1000.0) ? sampleRate : 48000.0;
        const double f = std::fmin (std::fmax (centreHz, 20.0), 0.45 * rate);
        const double qLimited = std::fmin (std::fmax (q, 0.25), 4.0);
        // pi as the float 3.1415927, widened: the warp itself is in double.
        const auto g = static_cast<float> (std::tan (f * static_cast<double> (3.1415927f) / rate));
        k = 1.0f / static_cast<float> (qLimited);
        a1 = 1.0f / ((g + k) * g + 1.0f);
        a2 = a1 * g;
        a3 = a2 * g;
        clear();
    }

    void clear() noexcept
    {
        ic1eq = 0.0f;
        ic2eq = 0.0f;
    }

    float step (float x) noexcept { return focusfilter::step (k, a1, a2, a3, ic1eq, ic2eq, x); }
};

// Independent band filters side by side, one lane each, stored as structure of arrays so four of
// them step together. Each lane gives the same bits as its filter stepped alone.
template <size_t Lanes>
struct FocusBandFilterLanes
{
    std::array<float, Lanes> k {};
    std::array<float, Lanes> a1 {};
    std::array<float, Lanes> a2 {};
    std::array<float, Lanes> a3 {};
    std::array<float, Lanes> ic1eq {};
    std::array<float, Lanes> ic2eq {};

    FocusBandFilterLanes() noexcept { k.fill (1.0f); }

    void setLane (size_t lane, const FocusBandFilter& f) noexcept
    {
        k[lane] = f.k;
        a1[lane] = f.a1;
        a2[lane] = f.a2;
        a3[lane] = f.a3;
        ic1eq[lane] = f.ic1eq;
        ic2eq[lane] = f.ic2eq;
    }

    void clear() noexcept
    {
        ic1eq.fill (0.0f);
        ic2eq.fill (0.0f);
    }

    void step (const float* input, float* output) noexcept
    {
        size_t i = 0;
        for (; i < Lanes / 4 * 4; i += 4)
            simd::store (output + i, stepLanes (i, focusfilter::clamped32 (simd::load<simd::float4> (input + i))));
        for (; i < Lanes; ++i)
            output[i] = focusfilter::step (k[i], a1[i], a2[i], a3[i], ic1eq[i], ic2eq[i], input[i]);
    }

    // Lanes first .. first + countOf<V> - 1 on an input already limited by clamp32.
    template <class V>
    QN_SIMD_INLINE V stepLanes (size_t first, V limitedInput) noexcept
    {
        using simd::load;
        V s1 = load<V> (ic1eq.data() + first);
        V s2 = load<V> (ic2eq.data() + first);
        const V y = focusfilter::stepLimited (load<V> (k.data() + first), load<V> (a1.data() + first), load<V> (a2.data() + first),
                                              load<V> (a3.data() + first), s1, s2, limitedInput);
        simd::store (ic1eq.data() + first, s1);
        simd::store (ic2eq.data() + first, s2);
        return y;
    }

    // Lanes first and first + 1 (in lanes 0 and 1 of the result) on an input already limited by clamp32.
    QN_SIMD_INLINE simd::float4 stepPair (size_t first, simd::float4 limitedInput) noexcept
    {
        using simd::float4;
        using simd::loadLow;
        float4 s1 = loadLow<float4> (ic1eq.data() + first);
        float4 s2 = loadLow<float4> (ic2eq.data() + first);
        const float4 y = focusfilter::stepLimited (loadLow<float4> (k.data() + first), loadLow<float4> (a1.data() + first),
                                                   loadLow<float4> (a2.data() + first), loadLow<float4> (a3.data() + first), s1,
                                                   s2, limitedInput);
        simd::storeLow (ic1eq.data() + first, s1);
        simd::storeLow (ic2eq.data() + first, s2);
        return y;
    }
};

} // namespace quenor::dsp

#pragma GCC diagnostic pop
