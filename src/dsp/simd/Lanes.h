#pragma once

// The engine's lanes: float4, float8, double2 and double4 (and their integer companions) as the
// compilers' own vector types, and the operations the kernels need as free functions, all forced
// inline. A kernel written over these is written once: the same source compiled inside a function
// built for the x86-64 baseline (SSE2), for AVX2 or for AVX-512 (kept to 256-bit registers, see
// Stamp.h) gives the same bits on each, because every operation here is one of
//  - the IEEE operations + - * / and sqrt of each lane, rounded once (never fused: no operation
//    maps to a fused multiply-add, and the engine builds with -ffp-contract=off so the compiler
//    does not fuse the kernels' own a * b + c either);
//  - comparisons, giving a mask: a lane of all ones where the comparison holds, all zeros where it
//    does not (so every ordered comparison is false with a NaN, != is true);
//  - bit operations on the lanes' patterns;
//  - conversions with a defined rounding (to nearest even, truncation for float to int);
//  - lane moves.
// One exception, inherited from the processor: an operation on two NaNs gives one of them, the
// first operand's on x86, and the compilers take + and * as commutative, so which NaN comes out
// (its sign and payload) may differ between targets and compilers. Kernels never let a NaN's bits
// reach an output (the engine turns every non-finite value into 0).
//
// minOf, maxOf and clampOf are comparisons and selects with the NaN and signed-zero rules of
// std::min, std::max and std::clamp (see there); minps / maxps have other rules (the compiler
// picks them only where the rule is the same).
//
// The operators of the vector types work as they are: a + b, a * 0.5f (a scalar is put in every
// lane), a < b (a mask), m & n, ~m, i << 3, v[2]. Masks are the signed integer vectors of the lane
// width (MaskOf<V>, what a comparison gives); the functions that read a mask (select, keep,
// laneBits, any, all) expect all-ones or all-zeros lanes, as comparisons give.
//
// A float8 in a baseline function is two SSE2 registers, in an AVX2 or AVX-512 function one
// 256-bit register: the same bits either way. No lane type may cross a call that is not inlined
// (the registers that carry a 256-bit vector differ between the targets; GCC's -Wpsabi note):
// kernels take pointers and structs of arrays, and every function between the stamp and the lanes
// is QN_SIMD_INLINE.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if defined(__x86_64__)
    #include <immintrin.h>
#endif

#if ! defined(__GNUC__)
    #error "the lanes need the GCC / clang vector extensions"
#endif

#define QN_SIMD_INLINE inline __attribute__ ((always_inline))

// At the top of a .cpp file of kernels, after its includes (never in a header): GCC and clang
// note, for every function or call built without AVX that passes a 256-bit lane type, that the
// value would travel in other registers; that never happens to a function that is always
// inlined, which kernel bodies are. (GCC gives some of these notes at the end of the file, so a
// push / pop pair around the kernels does not silence them.)
#define QN_SIMD_KERNEL_FILE _Pragma ("GCC diagnostic ignored \"-Wpsabi\"")

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenor::dsp::simd
{
typedef float float4 __attribute__ ((vector_size (16)));
typedef float float8 __attribute__ ((vector_size (32)));
typedef double double2 __attribute__ ((vector_size (16)));
typedef double double4 __attribute__ ((vector_size (32)));

// The masks and integer lanes: what a comparison of the float types gives (GCC and clang differ
// on whether a 64-bit lane is long or long long, so the type is taken from the comparison).
using int32x4 = decltype (float4 {} < float4 {});
using int32x8 = decltype (float8 {} < float8 {});
using int64x2 = decltype (double2 {} < double2 {});
using int64x4 = decltype (double4 {} < double4 {});
typedef uint32_t uint32x4 __attribute__ ((vector_size (16)));
typedef uint32_t uint32x8 __attribute__ ((vector_size (32)));
typedef uint64_t uint64x2 __attribute__ ((vector_size (16)));
typedef uint64_t uint64x4 __attribute__ ((vector_size (32)));
// Halves of a float4 and its masks (what lowHalf and highHalf give).
typedef float float2 __attribute__ ((vector_size (8)));
using int32x2 = decltype (float2 {} < float2 {});

// What a kernel written over a lane type V may ask about it.
template <class V>
struct Lanes
{
    static constexpr bool isLanes = false;
    static constexpr bool isPair = false;
};

template <class V, class S, int N>
struct LanesOf
{
    static constexpr bool isLanes = true;
    static constexpr bool isPair = false;
    using Scalar = S;
    static constexpr int count = N;
    using Mask = decltype (V {} < V {}); // also the lanes' bit patterns, signed
};

template <> struct Lanes<float2> : LanesOf<float2, float, 2> {};
template <> struct Lanes<int32x2> : LanesOf<int32x2, int32_t, 2> {};
template <> struct Lanes<float4> : LanesOf<float4, float, 4> {};
template <> struct Lanes<float8> : LanesOf<float8, float, 8> {};
template <> struct Lanes<double2> : LanesOf<double2, double, 2> {};
template <> struct Lanes<double4> : LanesOf<double4, double, 4> {};
template <> struct Lanes<int32x4> : LanesOf<int32x4, int32_t, 4> {};
template <> struct Lanes<int32x8> : LanesOf<int32x8, int32_t, 8> {};
template <> struct Lanes<int64x2> : LanesOf<int64x2, int64_t, 2> {};
template <> struct Lanes<int64x4> : LanesOf<int64x4, int64_t, 4> {};
template <> struct Lanes<uint32x4> : LanesOf<uint32x4, uint32_t, 4> {};
template <> struct Lanes<uint32x8> : LanesOf<uint32x8, uint32_t, 8> {};
template <> struct Lanes<uint64x2> : LanesOf<uint64x2, uint64_t, 2> {};
template <> struct Lanes<uint64x4> : LanesOf<uint64x4, uint64_t, 4> {};

template <class V>
using ScalarOf = typename Lanes<V>::Scalar;
template <class V>
using MaskOf = typename Lanes<V>::Mask;
template <class V>
constexpr int countOf = Lanes<V>::count;

// Twice the lanes of H as two H side by side: lanes 0 .. n - 1 in lo, n .. 2n - 1 in hi (see
// float4x2 below).
template <class H>
struct Pair
{
    H lo {}, hi {};

    ScalarOf<H> operator[] (int i) const noexcept { return i < countOf<H> ? lo[i] : hi[i - countOf<H>]; }
};

template <class H>
struct Lanes<Pair<H>>
{
    static constexpr bool isLanes = false;
    static constexpr bool isPair = true;
    using Scalar = ScalarOf<H>;
    static constexpr int count = 2 * countOf<H>;
    using Mask = Pair<MaskOf<H>>;
};

// Eight floats, four doubles and their masks in two registers of the baseline's width. A float8
// in a baseline function is two SSE2 registers too, and its arithmetic takes each half in one
// instruction, but GCC 12 takes its comparisons and selects apart lane by lane into scalar code;
// a float4x2's are one instruction a half. A body written over float8For<wide> is the same source
// for both: every lane sees the same operations, so the same bits.
using float4x2 = Pair<float4>;
using double2x2 = Pair<double2>;
using int32x4x2 = Pair<int32x4>;
using int64x2x2 = Pair<int64x2>;

template <bool wide>
using float8For = std::conditional_t<wide, float8, float4x2>;
template <bool wide>
using double4For = std::conditional_t<wide, double4, double2x2>;

template <class V>
constexpr bool isAnyLanes = Lanes<V>::isLanes || Lanes<V>::isPair;

// Float lanes or pairs of them; asks for the scalar type only once it knows V is one, so a float
// is turned away without an error.
template <class V, bool = isAnyLanes<V>>
constexpr bool isFloatLanes = false;
template <class V>
constexpr bool isFloatLanes<V, true> = std::is_floating_point_v<ScalarOf<V>>;

// Enables a function for the lane types only (so a `using namespace simd` never catches a scalar):
// the vector types, pairs of them, or either.
template <class V>
using IfLanes = std::enable_if_t<Lanes<V>::isLanes, int>;
template <class V>
using IfPair = std::enable_if_t<Lanes<V>::isPair, int>;
template <class V>
using IfAnyLanes = std::enable_if_t<isAnyLanes<V>, int>;
template <class V>
using IfFloatLanes = std::enable_if_t<isFloatLanes<V>, int>;

// The float and double lanes of a count, and the other way round.
template <class S, int N>
struct LanesFor;
template <> struct LanesFor<float, 4> { using type = float4; };
template <> struct LanesFor<float, 8> { using type = float8; };
template <> struct LanesFor<double, 2> { using type = double2; };
template <> struct LanesFor<double, 4> { using type = double4; };
template <> struct LanesFor<int32_t, 4> { using type = int32x4; };
template <> struct LanesFor<int32_t, 8> { using type = int32x8; };
template <class S, int N>
using LanesFor_t = typename LanesFor<S, N>::type;

// --- Making, loading, storing ---------------------------------------------------------------

namespace detail
{
template <class V, size_t... I>
QN_SIMD_INLINE V filled (ScalarOf<V> x, std::index_sequence<I...>) noexcept
{
    return V { ((void) I, x)... };
}
} // namespace detail

template <class V, class H, size_t... I>
QN_SIMD_INLINE V loadLowWidened (H h, std::index_sequence<I...>) noexcept
{
    return __builtin_shufflevector (h, H {}, I...);
}

// x in every lane (not V {} + x, which turns -0 into +0). Adding -0 leaves every x as it is, -0
// included, and the compiler drops the add; written this way GCC 12 broadcasts x with one
// instruction inside a target function, where the initialiser list alone costs an insert a lane.
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE V fill (ScalarOf<V> x) noexcept
{
    using S = ScalarOf<V>;
    constexpr S zero = std::is_floating_point_v<S> ? S (-0.0) : S (0);
    return x + detail::filled<V> (zero, std::make_index_sequence<countOf<V>> {});
}

// Lanes from p, which need not be aligned.
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE V load (const ScalarOf<V>* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE void store (ScalarOf<V>* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

// The same for pairs, a half at a time.
template <class V, IfPair<V> = 0>
QN_SIMD_INLINE V fill (ScalarOf<V> x) noexcept
{
    using H = decltype (V::lo);
    return { fill<H> (x), fill<H> (x) };
}

template <class V, IfPair<V> = 0>
QN_SIMD_INLINE V load (const ScalarOf<V>* p) noexcept
{
    using H = decltype (V::lo);
    return { load<H> (p), load<H> (p + countOf<H>) };
}

template <class V, IfPair<V> = 0>
QN_SIMD_INLINE void store (ScalarOf<V>* p, V v) noexcept
{
    store (p, v.lo);
    store (p + countOf<decltype (v.lo)>, v.hi);
}

// The low half of the lanes from p, the high half +0 (two floats of a pair, say).
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE V loadLow (const ScalarOf<V>* p) noexcept
{
    // As a vector of half the width widened with zeros: one load, where a copy into the low half
    // of a zeroed vector goes through the stack.
    typedef ScalarOf<V> Half __attribute__ ((vector_size (sizeof (V) / 2)));
    Half h;
    std::memcpy (&h, p, sizeof (h));
    return loadLowWidened<V> (h, std::make_index_sequence<countOf<V>> {});
}

// The low half of the lanes to p.
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE void storeLow (ScalarOf<V>* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof (v) / 2);
}

// Lane i is base[index[i]] (loads one by one, in lane order).
template <class V, class I, IfLanes<V> = 0>
QN_SIMD_INLINE V gather (const ScalarOf<V>* base, I index) noexcept
{
    static_assert (countOf<I> == countOf<V>, "one index a lane");
    V v;
    for (int i = 0; i < countOf<V>; ++i)
        v[i] = base[index[i]];
    return v;
}

// Four pairs of floats gathered at once, for bodies built for AVX2 or wider only (the avx2 and
// avx512 bodies of a StampEach): out receives base[index[i]] and base[index[i] + 1] for lane i in
// turn, their bits as they are, from one hardware gather. It cannot be forced inline: a kernel body
// is built for the baseline until its stamp takes it in, and a function built for AVX2 may not be
// forced into one that is not. Plain inline, it is taken into the stamp with the body, where it is
// one instruction (a call, were one ever left, passes only pointers and a 128-bit index).
#if defined(__x86_64__)
__attribute__ ((target ("avx2"))) inline void gatherPairs (float* out, const float* base, int32x4 index) noexcept
{
    _mm256_storeu_pd (reinterpret_cast<double*> (out), _mm256_i32gather_pd (reinterpret_cast<const double*> (base), (__m128i) index, 4));
}
#else
inline void gatherPairs (float* out, const float* base, int32x4 index) noexcept
{
    for (int i = 0; i < 4; ++i)
        std::memcpy (out + 2 * i, base + index[i], 2 * sizeof (float));
}
#endif

// gather of four doubles by 64-bit indices, as one gather instruction where wide is true: only in
// a body stamped for AVX2 or above, which knows its path at compile time. (Written as assembly:
// the instruction's own intrinsic could not sit in a body that is also built for the baseline.)
// The same loads, so the same bits, either way; clang and other targets take the scalar loads.
template <bool wide>
QN_SIMD_INLINE double4 gatherOf (const double* base, int64x4 index) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
    if constexpr (wide)
    {
        double4 v;
        int64x4 pending = fill<int64x4> (-1); // every lane: the instruction clears it as it loads
        asm ("vgatherqpd %[pending], (%[base], %[index], 8), %[v]"
             : [v] "=&x"(v), [pending] "+&x"(pending)
             : [base] "r"(base), [index] "x"(index), "m"(*(const double (*)[]) base));
        return v;
    }
#endif
    return gather<double4> (base, index);
}

// --- Bits and masks -------------------------------------------------------------------------

// The lanes' bit patterns as signed integers (a float's sign is the integer's).
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE MaskOf<V> bitsOf (V v) noexcept
{
    return (MaskOf<V>) v;
}

// Lanes with the given bit patterns.
template <class V, class B, IfLanes<V> = 0>
QN_SIMD_INLINE V fromBits (B bits) noexcept
{
    static_assert (sizeof (B) == sizeof (V), "the same width");
    return (V) bits;
}

// m ? a : b, lane by lane (a lane of m is all ones or all zeros, as a comparison gives). Written
// as the vector conditional, not as and/andnot/or on the bits, so the compilers see what it is:
// one blend, and a comparison with its own operands as a single min or max instruction where its
// NaN and signed-zero rules are those of the comparison.
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE V select (MaskOf<V> m, V a, V b) noexcept
{
    return m ? a : b;
}

// m ? a : +0.
// (On two doubles as the instruction: GCC 12 reads m & a as a select, and where m is more than one
// comparison it turns that into a scalar test a lane, SSE2 having no 64-bit comparison of its own.)
template <class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE V keep (MaskOf<V> m, V a) noexcept
{
    if constexpr (Lanes<V>::isPair)
        return { keep (m.lo, a.lo), keep (m.hi, a.hi) };
#if defined(__SSE2__)
    else if constexpr (std::is_same_v<V, double2>)
        return (double2) _mm_and_pd ((__m128d) m, (__m128d) a);
#endif
    else
        return fromBits<V> (m & bitsOf (a));
}

// m ? +0 : a.
template <class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE V clearWhere (MaskOf<V> m, V a) noexcept
{
    if constexpr (Lanes<V>::isPair)
        return { clearWhere (m.lo, a.lo), clearWhere (m.hi, a.hi) };
#if defined(__SSE2__)
    else if constexpr (std::is_same_v<V, double2>)
        return (double2) _mm_andnot_pd ((__m128d) m, (__m128d) a);
#endif
    else
        return fromBits<V> (~m & bitsOf (a));
}

// Set where both m and n are set: m & n. (On 64-bit lanes as the instruction: GCC 12 joins two
// comparisons' masks as truth values, and turns them back into a mask with a scalar step a lane
// where the processor has no 64-bit comparison, as SSE2.)
template <class M, IfAnyLanes<M> = 0>
QN_SIMD_INLINE M both (M m, M n) noexcept
{
    if constexpr (Lanes<M>::isPair)
        return { both (m.lo, n.lo), both (m.hi, n.hi) };
#if defined(__SSE2__)
    else if constexpr (std::is_same_v<M, int64x2>)
        return (int64x2) _mm_and_pd ((__m128d) m, (__m128d) n);
#endif
    else
        return m & n;
}

template <class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE V bitAnd (V a, V b) noexcept { return fromBits<V> (bitsOf (a) & bitsOf (b)); }
template <class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE V bitOr (V a, V b) noexcept { return fromBits<V> (bitsOf (a) | bitsOf (b)); }
template <class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE V bitXor (V a, V b) noexcept { return fromBits<V> (bitsOf (a) ^ bitsOf (b)); }
// ~a & b, as andnps a, b.
template <class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE V bitAndNot (V a, V b) noexcept { return fromBits<V> (~bitsOf (a) & bitsOf (b)); }

// Set where the lanes hold the same bits (so +0 and -0 differ, and a NaN can match itself).
template <class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE MaskOf<V> sameBits (V a, V b) noexcept
{
    return bitsOf (a) == bitsOf (b);
}

namespace detail
{
template <class M>
QN_SIMD_INLINE int signBits (M m) noexcept
{
    int bits = 0;
    for (int i = 0; i < countOf<M>; ++i)
        bits |= (m[i] < 0 ? 1 : 0) << i;
    return bits;
}
} // namespace detail

// Bit i set where lane i of m is set (its sign bit, as movmskps reads it).
QN_SIMD_INLINE int laneBits (int32x4 m) noexcept
{
#if defined(__SSE2__)
    return _mm_movemask_ps ((__m128) m);
#else
    return detail::signBits (m);
#endif
}

QN_SIMD_INLINE int laneBits (int64x2 m) noexcept
{
#if defined(__SSE2__)
    return _mm_movemask_pd ((__m128d) m);
#else
    return detail::signBits (m);
#endif
}

QN_SIMD_INLINE int laneBits (int32x8 m) noexcept
{
    return laneBits (int32x4 { m[0], m[1], m[2], m[3] }) | laneBits (int32x4 { m[4], m[5], m[6], m[7] }) << 4;
}

// The upper words of the four lanes (their sign bits) as a float4's mask: one lane move and one
// movmskps, where the two halves' movmskpd took a move, two masks, a shift and an or.
QN_SIMD_INLINE int laneBits (int64x4 m) noexcept
{
    const int32x4 low = (int32x4) int64x2 { m[0], m[1] };
    const int32x4 high = (int32x4) int64x2 { m[2], m[3] };
    return laneBits (int32x4 (__builtin_shufflevector (low, high, 1, 3, 5, 7)));
}

// Whether any lane, or every lane, of m is set.
// A 256-bit mask's halves are joined first: one 128-bit test, where the lane bits of each half
// would take two and a shift.
QN_SIMD_INLINE bool any (int32x8 m) noexcept
{
    return laneBits (__builtin_shufflevector (m, m, 0, 1, 2, 3) | __builtin_shufflevector (m, m, 4, 5, 6, 7)) != 0;
}

QN_SIMD_INLINE bool any (int64x4 m) noexcept
{
    return laneBits (__builtin_shufflevector (m, m, 0, 1) | __builtin_shufflevector (m, m, 2, 3)) != 0;
}

QN_SIMD_INLINE bool all (int32x8 m) noexcept
{
    return laneBits (__builtin_shufflevector (m, m, 0, 1, 2, 3) & __builtin_shufflevector (m, m, 4, 5, 6, 7)) == 0xF;
}

QN_SIMD_INLINE bool all (int64x4 m) noexcept
{
    return laneBits (__builtin_shufflevector (m, m, 0, 1) & __builtin_shufflevector (m, m, 2, 3)) == 0x3;
}

template <class M, IfLanes<M> = 0>
QN_SIMD_INLINE bool any (M m) noexcept
{
    return laneBits (m) != 0;
}

template <class M, IfLanes<M> = 0>
QN_SIMD_INLINE bool all (M m) noexcept
{
    return laneBits (m) == (1 << countOf<M>) - 1;
}

// --- Arithmetic beyond the operators --------------------------------------------------------

// As std::min (a, b): b < a ? b : a, so a NaN in either place gives a, and of +0 and -0 the first.
// (minps (x, y) is x < y ? x : y, that is minOf (y, x).)
template <class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE V minOf (V a, V b) noexcept
{
    return select (b < a, b, a);
}

// As std::max (a, b): a < b ? b : a, so a NaN in either place gives a, and of +0 and -0 the first.
// (maxps (x, y) is x > y ? x : y, that is maxOf (y, x).)
template <class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE V maxOf (V a, V b) noexcept
{
    return select (a < b, b, a);
}

// The same as one minps / maxps (minpd / maxpd) for the 128-bit lanes: minOf (a, b) is
// minps (b, a) and maxOf (a, b) is maxps (b, a), NaN and signed zeros included. Against a constant
// GCC keeps the comparison and select apart (three or four instructions without AVX's blend),
// so these name the instruction.
#if defined(__SSE2__)
QN_SIMD_INLINE float4 minOf (float4 a, float4 b) noexcept { return (float4) _mm_min_ps ((__m128) b, (__m128) a); }
QN_SIMD_INLINE float4 maxOf (float4 a, float4 b) noexcept { return (float4) _mm_max_ps ((__m128) b, (__m128) a); }
QN_SIMD_INLINE double2 minOf (double2 a, double2 b) noexcept { return (double2) _mm_min_pd ((__m128d) b, (__m128d) a); }
QN_SIMD_INLINE double2 maxOf (double2 a, double2 b) noexcept { return (double2) _mm_max_pd ((__m128d) b, (__m128d) a); }
#endif

// As std::clamp (x, lo, hi) for lo <= hi: a NaN x stays NaN.
template <class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE V clampOf (V x, V lo, V hi) noexcept
{
    return minOf (maxOf (x, lo), hi);
}

// |x| by clearing the sign bit (a NaN's too, as std::fabs).
template <class V, IfFloatLanes<V> = 0>
QN_SIMD_INLINE V abs (V x) noexcept
{
    using M = MaskOf<V>;
    return fromBits<V> (bitsOf (x) & fill<M> (std::numeric_limits<ScalarOf<M>>::max()));
}

// The magnitude of magnitude with the sign bit of sign, as std::copysign.
template <class V, IfFloatLanes<V> = 0>
QN_SIMD_INLINE V copySign (V magnitude, V sign) noexcept
{
    using M = MaskOf<V>;
    const M signBit = fill<M> (std::numeric_limits<ScalarOf<M>>::min());
    return fromBits<V> ((bitsOf (magnitude) & ~signBit) | (bitsOf (sign) & signBit));
}

// The square root of each lane, rounded once (IEEE, as std::sqrt).
QN_SIMD_INLINE float4 sqrt (float4 x) noexcept
{
#if defined(__SSE2__)
    return (float4) _mm_sqrt_ps ((__m128) x);
#else
    return float4 { __builtin_sqrtf (x[0]), __builtin_sqrtf (x[1]), __builtin_sqrtf (x[2]), __builtin_sqrtf (x[3]) };
#endif
}

QN_SIMD_INLINE double2 sqrt (double2 x) noexcept
{
#if defined(__SSE2__)
    return (double2) _mm_sqrt_pd ((__m128d) x);
#else
    return double2 { __builtin_sqrt (x[0]), __builtin_sqrt (x[1]) };
#endif
}

// --- Lane moves -----------------------------------------------------------------------------

// Lanes v[I]... (as many as indices: four of a float8 make a float4).
template <int... I, class V, IfLanes<V> = 0>
QN_SIMD_INLINE auto permute (V v) noexcept
{
    return __builtin_shufflevector (v, v, I...);
}

// Lanes picked from a and b side by side: index i < count is a[i], else b[i - count].
template <int... I, class V, IfLanes<V> = 0>
QN_SIMD_INLINE auto shuffle (V a, V b) noexcept
{
    return __builtin_shufflevector (a, b, I...);
}

namespace detail
{
// Index patterns, lane i of n.
constexpr int lowOf (int i, int) { return i; }
constexpr int highOf (int i, int n) { return i + n; }
constexpr int halvesSwappedOf (int i, int n) { return (i + n / 2) % n; }
constexpr int neighboursSwappedOf (int i, int) { return i ^ 1; }
constexpr int pairsSwappedOf (int i, int) { return i ^ 2; }
constexpr int interleavedLowOf (int i, int n) { return (i % 2) != 0 ? n + i / 2 : i / 2; }
constexpr int interleavedHighOf (int i, int n) { return interleavedLowOf (i, n) + n / 2; }
constexpr int reversedOf (int i, int n) { return n - 1 - i; }

template <int (*pattern) (int, int), class V, size_t... I>
QN_SIMD_INLINE auto moved (V v, std::index_sequence<I...>) noexcept
{
    return __builtin_shufflevector (v, v, pattern (static_cast<int> (I), static_cast<int> (sizeof...(I)))...);
}

template <int (*pattern) (int, int), class V, size_t... I>
QN_SIMD_INLINE auto merged (V a, V b, std::index_sequence<I...>) noexcept
{
    return __builtin_shufflevector (a, b, pattern (static_cast<int> (I), static_cast<int> (sizeof...(I)))...);
}

template <int (*pattern) (int, int), class V, size_t... I>
QN_SIMD_INLINE auto halfOf (V v, std::index_sequence<I...>) noexcept
{
    return __builtin_shufflevector (v, v, pattern (static_cast<int> (I), static_cast<int> (sizeof...(I)))...);
}
} // namespace detail

// Lanes 0 .. n/2 - 1 and n/2 .. n - 1 as a vector of half the lanes.
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE auto lowHalf (V v) noexcept
{
    return detail::halfOf<detail::lowOf> (v, std::make_index_sequence<countOf<V> / 2> {});
}

template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE auto highHalf (V v) noexcept
{
    return detail::halfOf<detail::highOf> (v, std::make_index_sequence<countOf<V> / 2> {});
}

// low's lanes, then high's: twice the lanes.
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE auto join (V low, V high) noexcept
{
    return detail::merged<detail::lowOf> (low, high, std::make_index_sequence<2 * countOf<V>> {});
}

// The two halves swapped (float4: 2 3 0 1; float8: 4..7 0..3).
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE V halvesSwapped (V v) noexcept
{
    return detail::moved<detail::halvesSwappedOf> (v, std::make_index_sequence<countOf<V>> {});
}

// Each pair of neighbours swapped: 1 0 3 2 ...
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE V neighboursSwapped (V v) noexcept
{
    return detail::moved<detail::neighboursSwappedOf> (v, std::make_index_sequence<countOf<V>> {});
}

// Within every four lanes, the two pairs swapped: 2 3 0 1 (6 7 4 5).
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE V pairsSwapped (V v) noexcept
{
    static_assert (countOf<V> >= 4, "pairs of pairs");
    return detail::moved<detail::pairsSwappedOf> (v, std::make_index_sequence<countOf<V>> {});
}

// Lanes in the opposite order.
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE V reversed (V v) noexcept
{
    return detail::moved<detail::reversedOf> (v, std::make_index_sequence<countOf<V>> {});
}

// a0 b0 a1 b1 ... over the low halves of a and b, and over the high halves. Across the whole
// vector: for float8 these are not _mm256_unpacklo_ps / hi, which work within each 128-bit half.
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE V interleavedLow (V a, V b) noexcept
{
    return detail::merged<detail::interleavedLowOf> (a, b, std::make_index_sequence<countOf<V>> {});
}

template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE V interleavedHigh (V a, V b) noexcept
{
    return detail::merged<detail::interleavedHighOf> (a, b, std::make_index_sequence<countOf<V>> {});
}

// Lane i in every lane.
template <int i, class V, IfAnyLanes<V> = 0>
QN_SIMD_INLINE V broadcast (V v) noexcept
{
    static_assert (i >= 0 && i < countOf<V>, "a lane of v");
    return fill<V> (v[i]);
}

QN_SIMD_INLINE float8 sqrt (float8 x) noexcept { return join (sqrt (lowHalf (x)), sqrt (highHalf (x))); }
QN_SIMD_INLINE double4 sqrt (double4 x) noexcept { return join (sqrt (lowHalf (x)), sqrt (highHalf (x))); }

// --- Rounding and conversions ---------------------------------------------------------------

// floor (x) as std::floor, -0 and NaN included, from IEEE additions alone (the baseline has no
// rounding instruction): below 2^23 (2^52) in magnitude, (|x| + 2^23) - 2^23 is |x| rounded to the
// nearest whole number, taken with x's sign and moved down by 1 where it lies above x; from there
// up every value is whole already, as are inf and NaN.
template <class V, IfFloatLanes<V> = 0>
QN_SIMD_INLINE V floor (V x) noexcept
{
    using S = ScalarOf<V>;
    const V big = fill<V> (static_cast<S> (std::is_same_v<S, float> ? 8388608.0 : 4503599627370496.0));
    const V magnitude = abs (x);
    const V nearest = copySign ((magnitude + big) - big, x);
    const V below = select (x < nearest, nearest - fill<V> (S (1)), nearest);
    return select (magnitude < big, below, x);
}

// Each lane truncated towards zero, as static_cast<int32_t>. Only for lanes within the int32
// range (outside it C++ leaves the result undefined and the processor gives INT32_MIN).
QN_SIMD_INLINE int32x4 truncated (float4 x) noexcept { return __builtin_convertvector (x, int32x4); }
QN_SIMD_INLINE int32x8 truncated (float8 x) noexcept { return __builtin_convertvector (x, int32x8); }
QN_SIMD_INLINE int32x4 truncated (double4 x) noexcept { return __builtin_convertvector (x, int32x4); }

// Integers to floats, rounded to nearest even where they do not fit (as static_cast).
QN_SIMD_INLINE float4 toFloat (int32x4 i) noexcept { return __builtin_convertvector (i, float4); }
QN_SIMD_INLINE float8 toFloat (int32x8 i) noexcept { return __builtin_convertvector (i, float8); }
QN_SIMD_INLINE double4 toDouble (int32x4 i) noexcept { return __builtin_convertvector (i, double4); }

// Floats to doubles (exact) and doubles to floats (rounded to nearest even, as static_cast).
// (Written lane by lane: GCC 12 takes __builtin_convertvector of four floats to four doubles
// apart into halves even for AVX2, where this form is one conversion.)
QN_SIMD_INLINE double4 toDouble (float4 x) noexcept { return double4 { x[0], x[1], x[2], x[3] }; }
QN_SIMD_INLINE float4 toFloat (double4 x) noexcept { return __builtin_convertvector (x, float4); }

// Lanes 0 and 1 of x as doubles. (As the instruction on x86: where x is a lane move's result, GCC 12
// takes the generic form apart into a scalar conversion a lane; the instruction keeps the move.)
QN_SIMD_INLINE double2 toDoubleLow (float4 x) noexcept
{
#if defined(__SSE2__)
    return (double2) _mm_cvtps_pd ((__m128) x);
#else
    return __builtin_convertvector (__builtin_shufflevector (x, x, 0, 1), double2);
#endif
}

// x as floats in lanes 0 and 1, +0 in lanes 2 and 3. (As the instruction on x86, which clears
// lanes 2 and 3 itself: GCC 12 clears them again after it, up to three times.)
QN_SIMD_INLINE float4 toFloat (double2 x) noexcept
{
#if defined(__SSE2__)
    return (float4) _mm_cvtpd_ps ((__m128d) x);
#else
    const float2 f = __builtin_convertvector (x, float2);
    return __builtin_shufflevector (f, float2 {}, 0, 1, 2, 3);
#endif
}

// Each lane rounded to float and back, as double (float (x)).
QN_SIMD_INLINE double2 roundedToFloat (double2 x) noexcept { return toDoubleLow (toFloat (x)); }
QN_SIMD_INLINE double4 roundedToFloat (double4 x) noexcept { return toDouble (toFloat (x)); }

// --- Across the lanes -----------------------------------------------------------------------

// (((v0 + v1) + v2) + v3) ...: lane 0 first, each lane added in turn.
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE ScalarOf<V> sumInOrder (V v) noexcept
{
    ScalarOf<V> sum = v[0];
    for (int i = 1; i < countOf<V>; ++i)
        sum = sum + v[i];
    return sum;
}

// The halves added lane by lane, again and again down to one lane: float4 gives
// (v0 + v2) + (v1 + v3); float8 ((v0 + v4) + (v2 + v6)) + ((v1 + v5) + (v3 + v7)).
template <class V, IfLanes<V> = 0>
QN_SIMD_INLINE ScalarOf<V> sumByHalves (V v) noexcept
{
    if constexpr (countOf<V> == 2)
        return v[0] + v[1];
    else
        return sumByHalves (lowHalf (v) + highHalf (v));
}

// --- Pairs ----------------------------------------------------------------------------------

// Each operation of a Pair is its halves' operation, lo then hi; the functions above that are
// built from these (keep, minOf, abs, floor, ...) take pairs as they are.

#define QN_SIMD_PAIR_OPERATOR(op)                                                                  \
    template <class H>                                                                             \
    QN_SIMD_INLINE Pair<H> operator op (Pair<H> a, Pair<H> b) noexcept                             \
    {                                                                                              \
        return { a.lo op b.lo, a.hi op b.hi };                                                     \
    }                                                                                              \
    template <class H>                                                                             \
    QN_SIMD_INLINE Pair<H> operator op (Pair<H> a, ScalarOf<H> b) noexcept                         \
    {                                                                                              \
        return { a.lo op b, a.hi op b };                                                           \
    }                                                                                              \
    template <class H>                                                                             \
    QN_SIMD_INLINE Pair<H> operator op (ScalarOf<H> a, Pair<H> b) noexcept                         \
    {                                                                                              \
        return { a op b.lo, a op b.hi };                                                           \
    }                                                                                              \
    template <class H>                                                                             \
    QN_SIMD_INLINE Pair<H>& operator op##= (Pair<H>& a, Pair<H> b) noexcept                        \
    {                                                                                              \
        return a = a op b;                                                                         \
    }
QN_SIMD_PAIR_OPERATOR (+)
QN_SIMD_PAIR_OPERATOR (-)
QN_SIMD_PAIR_OPERATOR (*)
QN_SIMD_PAIR_OPERATOR (/)
QN_SIMD_PAIR_OPERATOR (&)
QN_SIMD_PAIR_OPERATOR (|)
QN_SIMD_PAIR_OPERATOR (^)
#undef QN_SIMD_PAIR_OPERATOR

#define QN_SIMD_PAIR_COMPARISON(op)                                                                \
    template <class H>                                                                             \
    QN_SIMD_INLINE Pair<MaskOf<H>> operator op (Pair<H> a, Pair<H> b) noexcept                     \
    {                                                                                              \
        return { a.lo op b.lo, a.hi op b.hi };                                                     \
    }
QN_SIMD_PAIR_COMPARISON (<)
QN_SIMD_PAIR_COMPARISON (<=)
QN_SIMD_PAIR_COMPARISON (>)
QN_SIMD_PAIR_COMPARISON (>=)
QN_SIMD_PAIR_COMPARISON (==)
QN_SIMD_PAIR_COMPARISON (!=)
#undef QN_SIMD_PAIR_COMPARISON

// 64-bit lanes compared for equality as 32-bit words, each word's answer and its neighbour's
// together: SSE2 has no 64-bit comparison, and GCC takes one apart into scalar code.
QN_SIMD_INLINE int64x2 equalWords (int64x2 a, int64x2 b) noexcept
{
    const int32x4 words = (int32x4) a == (int32x4) b;
    return (int64x2) (words & __builtin_shufflevector (words, words, 1, 0, 3, 2));
}

QN_SIMD_INLINE Pair<int64x2> operator== (Pair<int64x2> a, Pair<int64x2> b) noexcept
{
    return { equalWords (a.lo, b.lo), equalWords (a.hi, b.hi) };
}

QN_SIMD_INLINE Pair<int64x2> operator!= (Pair<int64x2> a, Pair<int64x2> b) noexcept
{
    return { ~equalWords (a.lo, b.lo), ~equalWords (a.hi, b.hi) };
}

template <class H>
QN_SIMD_INLINE Pair<H> operator- (Pair<H> a) noexcept
{
    return { -a.lo, -a.hi };
}

template <class H>
QN_SIMD_INLINE Pair<H> operator~ (Pair<H> a) noexcept
{
    return { ~a.lo, ~a.hi };
}

// Integer lanes shifted by the same count in every lane (>> is arithmetic on signed lanes, logical
// on unsigned ones, as for the vector types).
template <class H>
QN_SIMD_INLINE Pair<H> operator<< (Pair<H> a, int count) noexcept
{
    return { a.lo << count, a.hi << count };
}

template <class H>
QN_SIMD_INLINE Pair<H> operator>> (Pair<H> a, int count) noexcept
{
    return { a.lo >> count, a.hi >> count };
}

// The lanes (low, then high) as V: the vector joined, or the pair.
template <class V, class H>
QN_SIMD_INLINE V fromHalves (H low, H high) noexcept
{
    if constexpr (Lanes<V>::isPair)
        return { low, high };
    else
        return join (low, high);
}

template <class H>
QN_SIMD_INLINE H lowHalf (Pair<H> v) noexcept { return v.lo; }
template <class H>
QN_SIMD_INLINE H highHalf (Pair<H> v) noexcept { return v.hi; }

template <class H>
QN_SIMD_INLINE MaskOf<Pair<H>> bitsOf (Pair<H> v) noexcept
{
    return { bitsOf (v.lo), bitsOf (v.hi) };
}

template <class V, class B, IfPair<V> = 0>
QN_SIMD_INLINE V fromBits (Pair<B> bits) noexcept
{
    using H = decltype (V::lo);
    return { fromBits<H> (bits.lo), fromBits<H> (bits.hi) };
}

// As b with the bits where a differs set where m is: the same lanes as m ? a : b. Pairs stand in
// for eight lanes where there is no blend instruction, and there this form takes no more
// instructions than and, and-not and or, and one fewer where a ^ b is the same on every pass of a
// loop (the compilers hoist it).
template <class H>
QN_SIMD_INLINE Pair<H> select (MaskOf<Pair<H>> m, Pair<H> a, Pair<H> b) noexcept
{
    const auto half = [] (MaskOf<H> mask, H x, H y) __attribute__ ((always_inline)) {
        return fromBits<H> (bitsOf (y) ^ (mask & (bitsOf (x) ^ bitsOf (y))));
    };
    return { half (m.lo, a.lo, b.lo), half (m.hi, a.hi, b.hi) };
}

template <class M>
QN_SIMD_INLINE int laneBits (Pair<M> m) noexcept
{
    return laneBits (m.lo) | laneBits (m.hi) << countOf<M>;
}

template <class M>
QN_SIMD_INLINE bool any (Pair<M> m) noexcept
{
    return any (m.lo | m.hi);
}

template <class M>
QN_SIMD_INLINE bool all (Pair<M> m) noexcept
{
    return all (m.lo & m.hi);
}

template <class H>
QN_SIMD_INLINE Pair<H> minOf (Pair<H> a, Pair<H> b) noexcept
{
    return { minOf (a.lo, b.lo), minOf (a.hi, b.hi) };
}

template <class H>
QN_SIMD_INLINE Pair<H> maxOf (Pair<H> a, Pair<H> b) noexcept
{
    return { maxOf (a.lo, b.lo), maxOf (a.hi, b.hi) };
}

template <class H>
QN_SIMD_INLINE Pair<H> sqrt (Pair<H> x) noexcept
{
    return { sqrt (x.lo), sqrt (x.hi) };
}

namespace detail
{
// One half of a pair's shuffle: lanes I of the four halves a.lo, a.hi, b.lo, b.hi side by side,
// the half-th group of n of them. It may draw on at most two halves (each of the kernels'
// patterns does), and takes one shuffle of those two: which (which = 0, 1; -1 for a third), and
// where lane k comes from in those two.
template <int n, int half, int... I>
constexpr int pairShuffleSource (int which)
{
    constexpr int indices[] { I... };
    int found[2] { -1, -1 };
    for (int k = half * n; k < (half + 1) * n; ++k)
    {
        const int from = indices[k] / n;
        if (found[0] < 0 || found[0] == from)
            found[0] = from;
        else if (found[1] < 0 || found[1] == from)
            found[1] = from;
        else
            return -1;
    }
    return found[which] < 0 ? found[0] : found[which];
}

template <int n, int half, int... I>
constexpr int pairShuffleLane (int k)
{
    constexpr int indices[] { I... };
    const int i = indices[half * n + k];
    return (i / n == pairShuffleSource<n, half, I...> (0) ? 0 : n) + i % n;
}

template <int n, int half, int... I, class H, size_t... K>
QN_SIMD_INLINE H pairShuffleHalf (const H (&halves)[4], std::index_sequence<K...>) noexcept
{
    constexpr int first = pairShuffleSource<n, half, I...> (0), second = pairShuffleSource<n, half, I...> (1);
    static_assert (first >= 0 && second >= 0, "each half of a pair's shuffle draws on two halves at most");
    return __builtin_shufflevector (halves[first], halves[second], pairShuffleLane<n, half, I...> (static_cast<int> (K))...);
}
} // namespace detail

template <int... I, class H>
QN_SIMD_INLINE Pair<H> shuffle (Pair<H> a, Pair<H> b) noexcept
{
    constexpr int n = countOf<H>;
    static_assert (sizeof...(I) == 2 * n, "a pair's shuffle gives a pair");
    const H halves[4] { a.lo, a.hi, b.lo, b.hi };
    return { detail::pairShuffleHalf<n, 0, I...> (halves, std::make_index_sequence<n> {}),
             detail::pairShuffleHalf<n, 1, I...> (halves, std::make_index_sequence<n> {}) };
}

template <int... I, class H>
QN_SIMD_INLINE Pair<H> permute (Pair<H> v) noexcept
{
    return shuffle<I...> (v, v);
}

template <class H>
QN_SIMD_INLINE Pair<H> halvesSwapped (Pair<H> v) noexcept { return { v.hi, v.lo }; }
template <class H>
QN_SIMD_INLINE Pair<H> neighboursSwapped (Pair<H> v) noexcept { return { neighboursSwapped (v.lo), neighboursSwapped (v.hi) }; }
template <class H>
QN_SIMD_INLINE Pair<H> pairsSwapped (Pair<H> v) noexcept { return { pairsSwapped (v.lo), pairsSwapped (v.hi) }; }

template <class H>
QN_SIMD_INLINE Pair<H> interleavedLow (Pair<H> a, Pair<H> b) noexcept
{
    return { interleavedLow (a.lo, b.lo), interleavedHigh (a.lo, b.lo) };
}

template <class H>
QN_SIMD_INLINE Pair<H> interleavedHigh (Pair<H> a, Pair<H> b) noexcept
{
    return { interleavedLow (a.hi, b.hi), interleavedHigh (a.hi, b.hi) };
}

// Four floats as four doubles (exact) and back (rounded to nearest even), to and from either form.
template <class D, IfAnyLanes<D> = 0>
QN_SIMD_INLINE D toDoubles (float4 x) noexcept
{
    if constexpr (Lanes<D>::isPair)
        return { toDoubleLow (x), toDoubleLow (__builtin_shufflevector (x, x, 2, 3, 2, 3)) };
    else
        return toDouble (x);
}

QN_SIMD_INLINE float4 toFloat (double2x2 x) noexcept
{
    return __builtin_shufflevector (toFloat (x.lo), toFloat (x.hi), 0, 1, 4, 5);
}

// gatherOf for a pair: the scalar loads.
template <bool wide>
QN_SIMD_INLINE double2x2 gatherOf (const double* base, int64x2x2 index) noexcept
{
    return { gather<double2> (base, index.lo), gather<double2> (base, index.hi) };
}
} // namespace quenor::dsp::simd

#pragma GCC diagnostic pop
