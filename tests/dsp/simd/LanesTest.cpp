/*
 * Holds the portable lane types to scalar arithmetic on every instruction path the processor runs.
 * Each test body is a kernel template that runOn hands to simd::Stamp, which runs the copy built
 * for the chosen path. The typed suites pair each lane type with baseline, avx2 and avx512, and
 * skip any path the processor lacks. Results come back as bit patterns through memcpy, so signed
 * zeros and NaNs are compared exactly, both with the scalar expression and with the baseline
 * path's output. Later tests stamp whole kernels, a band-pass bank, a double smoother and a pair
 * gather, and check the process-wide path switch that ScopedPath sets.
 */
#include "dsp/simd/Lanes.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/Stamp.h"
#include "Noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

QN_SIMD_KERNEL_FILE

namespace
{
namespace simd = quenor::dsp::simd;
using simd::Path;
using simd::float4;
using simd::float8;
using simd::double2;
using simd::double4;
using simd::countOf;
using simd::ScalarOf;

// --- Values and bit patterns ------------------------------------------------------------------

template <class S>
using PatternOf = std::conditional_t<sizeof (S) == 4, uint32_t, uint64_t>;

// Bit pattern of a float or double through memcpy, so -0, NaN payloads and denormals compare
// exactly.
template <class S>
PatternOf<S> patternOf (S x)
{
    PatternOf<S> p;
    std::memcpy (&p, &x, sizeof (p));
    return p;
}

// The pattern that a mask lane holds for a true or false comparison: all ones or all zeros.
// checkOperation uses it when the scalar form returns bool.
template <class S>
PatternOf<S> patternOf (bool set)
{
    return set ? ~PatternOf<S> {} : PatternOf<S> {};
}

template <class S>
S fromPattern (PatternOf<S> p)
{
    S x;
    std::memcpy (&x, &p, sizeof (x));
    return x;
}

template <class S>
bool isNaNPattern (PatternOf<S> p)
{
    return std::isnan (fromPattern<S> (p));
}

// The edge values of a float type: zeros of both signs, denormals, the normal range's ends,
// infinities, NaNs of both signs, halves that round either way, values at the edge of exact whole
// numbers, and plain ones.
template <class S>
std::vector<S> edgeValues()
{
    using L = std::numeric_limits<S>;
    // For these values, 32 of them, Pairs forms 32 × 32 = 1024 pairs, already a multiple of eight.
    const S exactFrom = std::is_same_v<S, float> ? S (8388608.0) : S (4503599627370496.0); // 2^23, 2^52
    return { S (0),         -S (0),          S (1),          S (-1),         S (0.5),        S (-0.5),
             S (1.5),       S (-1.5),        S (2.5),        S (-2.5),       S (0.1),        S (-3.75),
             S (1.0e-20),   S (-1.0e-20),    L::denorm_min(), -L::denorm_min(), L::min(),    -L::min(),
             L::max(),      -L::max(),       L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(),
             exactFrom - S (0.5), -(exactFrom - S (0.5)), exactFrom, -exactFrom, exactFrom + S (1), S (1.0e10), S (-7.0e12), S (3) };
}

// Every pair (a, b) of edge values, padded to whole vectors of eight.
template <class S>
struct Pairs
{
    std::vector<S> a, b;

    // Every value against every value, a first and b second, so each operation sees both operand
    // orders.
    Pairs()
    {
        const auto v = edgeValues<S>();
        for (S x : v)
            for (S y : v)
                a.push_back (x), b.push_back (y);
        // Pads with (1, 2) up to a multiple of eight, so every lane count here (2, 4 or 8) divides
        // the size; the 32 values above need no padding.
        while (a.size() % 8 != 0)
            a.push_back (S (1)), b.push_back (S (2));
    }

    int size() const { return static_cast<int> (a.size()); }
};

// --- Kernels for the tests, each stamped for every path -----------------------------------------

// Body::run<V> (in, out, n) on path: the same forced-inline body built for each target.
template <class Body, class V>
QN_SIMD_INLINE void bodyOf (const void* in, const void* other, void* out, int n) noexcept
{
    Body::template run<V> (in, other, out, n);
}

// Runs the copy of bodyOf built for path; in and other are inputs, out receives raw bytes.
template <class Body, class V>
void runOn (Path path, const void* in, const void* other, void* out, int n)
{
    simd::Stamp<&bodyOf<Body, V>>::run (path, in, other, out, n);
}

// Copies the whole result, sizeof (r) bytes, so a vector or mask of c lanes fills c scalars from
// out onwards.
template <class R>
QN_SIMD_INLINE void storeBits (void* out, R r) noexcept
{
    std::memcpy (out, &r, sizeof (r));
}

// A lane operation and its scalar form applied to every pair: out gets each result's bit pattern
// (a mask lane as all ones or zeros).
template <class Op>
struct PairBody
{
    template <class V>
    static QN_SIMD_INLINE void run (const void* in, const void* other, void* out, int n) noexcept
    {
        using S = ScalarOf<V>;
        const S* a = static_cast<const S*> (in);
        const S* b = static_cast<const S*> (other);
        auto* o = static_cast<PatternOf<S>*> (out);
        for (int i = 0; i < n; i += countOf<V>)
            storeBits (o + i, Op::lanes (simd::load<V> (a + i), simd::load<V> (b + i)));
    }
};

// Defines an operation type with a printable name, a lane form templated on V and a scalar form
// templated on S. [[maybe_unused]] covers the unary ones (Negate, Abs, Sqrt, Floor), which ignore
// b.
#define QN_LANE_OP(Name, lanesExpression, scalarExpression)                                       \
    struct Name                                                                                   \
    {                                                                                             \
        static constexpr const char* name = #Name;                                                \
        template <class V>                                                                        \
        static QN_SIMD_INLINE auto lanes ([[maybe_unused]] V a, [[maybe_unused]] V b) noexcept    \
        {                                                                                         \
            return lanesExpression;                                                               \
        }                                                                                         \
        template <class S>                                                                        \
        static auto scalar ([[maybe_unused]] S a, [[maybe_unused]] S b)                           \
        {                                                                                         \
            return scalarExpression;                                                              \
        }                                                                                         \
    };

QN_LANE_OP (Add, a + b, a + b)
QN_LANE_OP (Subtract, a - b, a - b)
QN_LANE_OP (Multiply, a * b, a * b)
QN_LANE_OP (Divide, a / b, a / b)
QN_LANE_OP (Negate, -a, -a)
QN_LANE_OP (Less, a < b, a < b)
QN_LANE_OP (LessOrEqual, a <= b, a <= b)
QN_LANE_OP (Greater, a > b, a > b)
QN_LANE_OP (GreaterOrEqual, a >= b, a >= b)
QN_LANE_OP (Equal, a == b, a == b)
QN_LANE_OP (NotEqual, a != b, a != b)
QN_LANE_OP (SameBits, simd::sameBits (a, b), patternOf (a) == patternOf (b))
QN_LANE_OP (MinOf, simd::minOf (a, b), std::min (a, b))
QN_LANE_OP (MaxOf, simd::maxOf (a, b), std::max (a, b))
// std::clamp wants lo <= hi; past that, clampOf is still minOf (maxOf (x, lo), hi).
QN_LANE_OP (ClampOf, simd::clampOf (a, simd::fill<V> (-2), b), b >= S (-2) ? std::clamp (a, S (-2), b) : std::min (std::max (a, S (-2)), b))
QN_LANE_OP (Select, simd::select (a < b, a, b), a < b ? a : b)
QN_LANE_OP (Keep, simd::keep (a >= b, a), a >= b ? a : S (0))
QN_LANE_OP (ClearWhere, simd::clearWhere (a >= b, a), a >= b ? S (0) : a)
// Two comparisons' masks joined, alone and as what keep and clearWhere read.
QN_LANE_OP (Both, simd::both (a < b, b <= a + a), a < b && b <= a + a)
QN_LANE_OP (KeepWhereBoth, simd::keep (simd::both (a < b, b <= a + a), a), a < b && b <= a + a ? a : S (0))
QN_LANE_OP (ClearWhereBoth, simd::clearWhere (simd::both (a < b, b <= a + a), b), a < b && b <= a + a ? S (0) : b)
QN_LANE_OP (Abs, simd::abs (a), std::fabs (a))
QN_LANE_OP (CopySign, simd::copySign (a, b), std::copysign (a, b))
QN_LANE_OP (BitXor, simd::bitXor (a, b), fromPattern<S> (patternOf (a) ^ patternOf (b)))
QN_LANE_OP (BitAndNot, simd::bitAndNot (a, b), fromPattern<S> (~patternOf (a) & patternOf (b)))
QN_LANE_OP (Sqrt, simd::sqrt (a), std::sqrt (a))
QN_LANE_OP (Floor, simd::floor (a), std::floor (a))
QN_LANE_OP (ProductPlus, a * b + a, a * b + a)

#undef QN_LANE_OP

// --- The typed tests: every lane type on every path -------------------------------------------

template <class V, Path P>
struct Case
{
    using Lanes = V;
    // Carries the lane type and the path as types, so typed tests instantiate once per
    // combination: 4 lane types × 3 paths = 12 here.
    static constexpr Path path = P;
};

using Cases = ::testing::Types<Case<float4, Path::baseline>, Case<float4, Path::avx2>, Case<float4, Path::avx512>,
                               Case<float8, Path::baseline>, Case<float8, Path::avx2>, Case<float8, Path::avx512>,
                               Case<double2, Path::baseline>, Case<double2, Path::avx2>, Case<double2, Path::avx512>,
                               Case<double4, Path::baseline>, Case<double4, Path::avx2>, Case<double4, Path::avx512>>;

// Test names such as float4_ followed by the path's name, built from the scalar type and the lane
// count.
struct CaseNames
{
    template <class C>
    static std::string GetName (int)
    {
        using V = typename C::Lanes;
        const std::string type = std::is_same_v<ScalarOf<V>, float> ? "float" : "double";
        return type + std::to_string (countOf<V>) + "_" + simd::nameOf (C::path);
    }
};

template <class C>
class LanesOnPath : public ::testing::Test
{
protected:
    // Skips, rather than fails, on a path the processor does not run, so the suite passes on older
    // machines.
    void SetUp() override
    {
        if (! simd::runs (C::path))
            GTEST_SKIP() << "this processor does not run the " << simd::nameOf (C::path) << " path";
    }
};

TYPED_TEST_SUITE (LanesOnPath, Cases, CaseNames);

// Each lane of an operation has the scalar expression's bits (NaN for NaN: the scalar side may be
// folded by the compiler with another NaN payload), and the path has the baseline's bits exactly,
// NaNs included, but for a NaN made of two NaNs: x86 passes on the first operand's, and compilers
// take + and * as commutative, so which one is first may differ between targets.
template <class V, class Op>
void checkOperation (Path path)
{
    using S = ScalarOf<V>;
    // Built once per scalar type and shared by every operation and path that checks it.
    static const Pairs<S> pairs;
    const int n = pairs.size();
    std::vector<PatternOf<S>> onPath (static_cast<size_t> (n)), onBaseline (static_cast<size_t> (n));
    // The same pairs go through the path under test and through the baseline, so both outputs can
    // be compared lane by lane.
    runOn<PairBody<Op>, V> (path, pairs.a.data(), pairs.b.data(), onPath.data(), n);
    runOn<PairBody<Op>, V> (Path::baseline, pairs.a.data(), pairs.b.data(), onBaseline.data(), n);

    int failures = 0;
    // Stops after eight failures per operation, to keep reports short.
    for (int i = 0; i < n && failures < 8; ++i)
    {
        const S a = pairs.a[static_cast<size_t> (i)], b = pairs.b[static_cast<size_t> (i)];
        // want is bool for comparisons and SameBits, and S otherwise; patternOf<S> then picks the
        // mask pattern or the value's bits.
        const auto want = Op::scalar (a, b);
        const PatternOf<S> expected = patternOf<S> (want);
        const PatternOf<S> got = onPath[static_cast<size_t> (i)];
        bool same = got == expected;
        // Only for value results: any NaN matches a NaN reference, because the scalar side may
        // carry another payload.
        if constexpr (! std::is_same_v<decltype (want), bool>)
            same = same || (isNaNPattern<S> (got) && std::isnan (want));
        bool sameAsBaseline = got == onBaseline[static_cast<size_t> (i)];
        // The baseline may differ only when both operands are NaN, and then only as another NaN.
        if (std::isnan (a) && std::isnan (b))
            sameAsBaseline = sameAsBaseline || (isNaNPattern<S> (got) && isNaNPattern<S> (onBaseline[static_cast<size_t> (i)]));
        if (! same || ! sameAsBaseline)
        {
            ++failures;
            ADD_FAILURE() << Op::name << " (" << a << ", " << b << "): lanes 0x" << std::hex << got << ", scalar 0x" << expected
                          << ", baseline 0x" << onBaseline[static_cast<size_t> (i)];
        }
    }
}

// The fold runs the operations one after another in the order listed.
template <class V, class... Ops>
void checkOperations (Path path)
{
    (checkOperation<V, Ops> (path), ...);
}

// Every operation above, each lane against its scalar form.
template <class V>
void checkEveryOperation (Path path)
{
    // Every operation defined above, on one lane type and one path.
    checkOperations<V, Add, Subtract, Multiply, Divide, Negate, Less, LessOrEqual, Greater, GreaterOrEqual, Equal, NotEqual,
                    SameBits, MinOf, MaxOf, ClampOf, Select, Keep, ClearWhere, Both, KeepWhereBoth, ClearWhereBoth, Abs, CopySign,
                    BitXor, BitAndNot, Sqrt, Floor, ProductPlus> (path);
}

TYPED_TEST (LanesOnPath, EveryOperationHasTheScalarBitsOnEdgeValues)
{
    checkEveryOperation<typename TypeParam::Lanes> (TypeParam::path);
}

// A product and a sum are each rounded on every path, never fused: with a = b = 1 + 2^-12
// (1 + 2^-27 for doubles) a b + c with c = -(1 + 2^-11) gives 0 rounded twice and 2^-24 fused.
struct FusedCheck
{
    // Three orderings of the same product and sum, each written to its own third of out, so the
    // check does not depend on the order in which the compiler might fuse.
    template <class V>
    static QN_SIMD_INLINE void run (const void* in, const void*, void* out, int n) noexcept
    {
        using S = ScalarOf<V>;
        const S* x = static_cast<const S*> (in);
        S* o = static_cast<S*> (out);
        for (int i = 0; i < n; i += countOf<V>)
        {
            const V a = simd::load<V> (x + i), c = simd::load<V> (x + n + i);
            simd::store (o + i, a * a + c);
            simd::store (o + n + i, c + a * a);
            simd::store (o + 2 * n + i, a * a - (-c));
        }
    }
};

TYPED_TEST (LanesOnPath, NoMultiplyAndAddIsFused)
{
    using V = typename TypeParam::Lanes;
    using S = ScalarOf<V>;
    // 2^-12 for float and 2^-27 for double, each squared to half an ulp of 1, so the rounded
    // product ties to even and loses it.
    const S tiny = std::is_same_v<S, float> ? S (1.0 / 4096.0) : S (1.0 / 134217728.0);
    constexpr int n = 8;
    // out starts at -1, so an unwritten result cannot pass as 0.
    std::vector<S> in (2 * n), out (3 * n, S (-1));
    for (int i = 0; i < n; ++i)
    {
        in[static_cast<size_t> (i)] = S (1) + tiny;
        // c = -(1 + 2 tiny), which is exactly the rounded a × a with its sign flipped.
        in[static_cast<size_t> (n + i)] = -(S (1) + 2 * tiny);
    }
    runOn<FusedCheck, V> (TypeParam::path, in.data(), nullptr, out.data(), n);
    for (S r : out)
        EXPECT_EQ (patternOf (r), patternOf (S (0)));
}

// The lanes within the int32 range, 0 for the others (NaN included): truncation is defined there.
template <class V>
QN_SIMD_INLINE V inIntRange (V x) noexcept
{
    return simd::keep (simd::abs (x) < simd::fill<V> (2147483648.0), x);
}

// Conversions, with static_cast as the reference: rounding to nearest even from double to float
// and from large integers, truncation towards zero, exact float to double.
struct Conversions
{
    template <class V>
    static QN_SIMD_INLINE void run (const void* in, const void* ints, void* out, int n) noexcept
    {
        using S = ScalarOf<V>;
        const S* x = static_cast<const S*> (in);
        const int32_t* k = static_cast<const int32_t*> (ints);
        char* o = static_cast<char*> (out);
        // Steps by eight scalars, so n must be a multiple of eight; each lane type covers the
        // eight in 8 / c loads.
        for (int i = 0; i < n; i += 8)
        {
            if constexpr (std::is_same_v<V, float4> || std::is_same_v<V, float8>)
            {
                constexpr int c = countOf<V>;
                for (int j = 0; j < 8; j += c)
                {
                    const V v = simd::load<V> (x + i + j);
                    storeBits (o + 4 * (i + j), simd::truncated (inIntRange (v)));
                    storeBits (o + 4 * (n + i + j), simd::toFloat (simd::load<simd::LanesFor_t<int32_t, c>> (k + i + j)));
                }
                if constexpr (std::is_same_v<V, float4>)
                {
                    const float4 v = simd::load<float4> (x + i);
                    storeBits (o + 8 * n + 8 * i, simd::toDouble (v));
                    storeBits (o + 8 * n + 8 * (i + 4), simd::toDouble (simd::load<float4> (x + i + 4)));
                    storeBits (o + 16 * n + 8 * i, simd::toDoubleLow (v));
                }
            }
            else
            {
                for (int j = 0; j < 8; j += countOf<V>)
                {
                    const V v = simd::load<V> (x + i + j);
                    if constexpr (std::is_same_v<V, double2>)
                        storeBits (o + 4 * (i + j), simd::toFloat (v)); // four floats: two lanes and two zeros
                    else
                        storeBits (o + 4 * (i + j), simd::toFloat (v));
                    storeBits (o + 16 * n + 8 * (i + j), simd::roundedToFloat (v));
                }
                if constexpr (std::is_same_v<V, double4>)
                {
                    storeBits (o + 24 * n + 4 * i, simd::truncated (inIntRange (simd::load<double4> (x + i))));
                    storeBits (o + 24 * n + 4 * (i + 4), simd::truncated (inIntRange (simd::load<double4> (x + i + 4))));
                    storeBits (o + 28 * n + 8 * i, simd::toDouble (simd::load<simd::int32x4> (k + i)));
                    storeBits (o + 28 * n + 8 * (i + 4), simd::toDouble (simd::load<simd::int32x4> (k + i + 4)));
                }
            }
        }
    }
};

TYPED_TEST (LanesOnPath, ConversionsRoundAsStaticCast)
{
    using V = typename TypeParam::Lanes;
    using S = ScalarOf<V>;
    // Values within the int32 range for the truncations, and doubles that round either way, to
    // denormal floats, to 0 and past the float range.
    const double inf = std::numeric_limits<double>::infinity();
    const double given[] { 0.0, -0.0, 0.75, -0.75, 1.5, -2.5, 2147483520.0, -2147483648.0, 2147483647.5, 1.0e-40, -1.0e-46,
                           3.0e38, 3.4028235677973366e38, 1.0e39, 16777217.0, 0.1, -1e-320, inf, -inf,
                           std::numeric_limits<double>::quiet_NaN(), 1.0000000596046448, -1.0000001788139343, 7.9, -7.9,
                           123456789.0, 5.0e-324 };
    std::vector<S> x;
    for (double v : given)
        x.push_back (std::fabs (v) <= static_cast<double> (std::numeric_limits<S>::max()) || std::isnan (v) ? static_cast<S> (v)
                                                                                                       : static_cast<S> (std::copysign (inf, v)));
    // The 26 given values are padded with 2 to 32, a whole number of eight-scalar steps.
    while (x.size() % 8 != 0)
        x.push_back (S (2));
    const int n = static_cast<int> (x.size());
    std::vector<int32_t> k (static_cast<size_t> (n));
    // 16777217 and -16777219 are not floats, so converting them must round to nearest even. The
    // int32 extremes test the ends, and k repeats these eight in order.
    const int32_t intValues[] { 0, -1, 16777217, -16777219, 2147483647, -2147483647 - 1, 33554435, 7 };
    for (int i = 0; i < n; ++i)
        k[static_cast<size_t> (i)] = intValues[i % 8];

    // Both buffers start zeroed, so bytes a lane type never writes still compare equal.
    std::vector<char> out (static_cast<size_t> (40 * n), 0), baseline (static_cast<size_t> (40 * n), 0);
    runOn<Conversions, V> (TypeParam::path, x.data(), k.data(), out.data(), n);
    runOn<Conversions, V> (Path::baseline, x.data(), k.data(), baseline.data(), n);
    // The path must give the baseline's bytes everywhere before each region is checked against
    // static_cast.
    EXPECT_EQ (out, baseline);

    // Reads a value of type's type from out at a byte offset.
    const auto at = [&out] (auto type, size_t offset) {
        decltype (type) v;
        std::memcpy (&v, out.data() + offset, sizeof (v));
        return v;
    };
    const auto sameFloat = [] (auto got, auto want) { return patternOf (got) == patternOf (want) || (std::isnan (got) && std::isnan (want)); };
    const auto truncatable = [] (S v) { return std::fabs (v) < S (2147483648.0); };

    for (int i = 0; i < n; ++i)
    {
        const auto u = static_cast<size_t> (i);
        const S v = x[u];
        if constexpr (std::is_same_v<S, float>)
        {
            // static_cast's truncation is the reference wherever it is defined, and 0 where
            // inIntRange cleared the lane.
            EXPECT_EQ (at (int32_t {}, 4 * u), truncatable (v) ? static_cast<int32_t> (v) : 0) << v;
            EXPECT_EQ (at (float {}, 4 * (static_cast<size_t> (n) + u)), static_cast<float> (k[u])) << k[u];
            if constexpr (std::is_same_v<V, float4>)
            {
                EXPECT_TRUE (sameFloat (at (double {}, 8 * static_cast<size_t> (n) + 8 * u), static_cast<double> (v))) << v;
                if (i % 8 == 0 || i % 8 == 1)
                {
                    EXPECT_TRUE (sameFloat (at (double {}, 16 * static_cast<size_t> (n) + 8 * u), static_cast<double> (v)));
                }
            }
        }
        else
        {
            const float rounded = static_cast<float> (v);
            if constexpr (std::is_same_v<V, double2>)
            {
                // Lanes 0, 1 of each float4 written at 4 (i + j) for j = 0, 2, 4, 6, lanes 2, 3 +0
                // and overwritten by the next: the last pair's zeros stay.
                EXPECT_TRUE (sameFloat (at (float {}, 4 * u), rounded)) << v;
                if (i == n - 1)
                {
                    EXPECT_EQ (patternOf (at (float {}, 4 * (u + 1))), 0u);
                    EXPECT_EQ (patternOf (at (float {}, 4 * (u + 2))), 0u);
                }
            }
            else
                EXPECT_TRUE (sameFloat (at (float {}, 4 * u), rounded)) << v;
            EXPECT_TRUE (sameFloat (at (double {}, 16 * static_cast<size_t> (n) + 8 * u), static_cast<double> (rounded))) << v;
            if constexpr (std::is_same_v<V, double4>)
            {
                EXPECT_EQ (at (int32_t {}, 24 * static_cast<size_t> (n) + 4 * u), truncatable (v) ? static_cast<int32_t> (v) : 0) << v;
                // An int32 is exact in double, so the patterns must match exactly.
                EXPECT_EQ (patternOf (at (double {}, 28 * static_cast<size_t> (n) + 8 * u)), patternOf (static_cast<double> (k[u])));
            }
        }
    }
}

// Lane moves and the operations across lanes, each against the lanes written out by hand. Each
// result has a slot of eight scalars in the output.
constexpr int slot = 8;

// Reads a = x[0, c), b = x[c, 2c) and a third group at 2c for loadLow; the count argument is
// unused.
struct Moves
{
    template <class V>
    static QN_SIMD_INLINE void run (const void* in, const void* indices, void* out, int) noexcept
    {
        using S = ScalarOf<V>;
        constexpr int c = countOf<V>;
        const S* x = static_cast<const S*> (in);
        S* o = static_cast<S*> (out);
        const V a = simd::load<V> (x), b = simd::load<V> (x + c);
        simd::store (o, simd::halvesSwapped (a));
        simd::store (o + slot, simd::neighboursSwapped (a));
        simd::store (o + 2 * slot, simd::reversed (a));
        simd::store (o + 3 * slot, simd::interleavedLow (a, b));
        simd::store (o + 4 * slot, simd::interleavedHigh (a, b));
        if constexpr (c > 2)
            simd::store (o + 5 * slot, simd::join (simd::highHalf (a), simd::lowHalf (b)));
        else
            simd::store (o + 5 * slot, simd::shuffle<1, 2> (a, b)); // halves of one lane are no vectors
        simd::store (o + 6 * slot, simd::broadcast<c - 1> (a));
        // loadLow fills the low half from x + 2c and zeroes the rest, as the check on slot 7
        // expects.
        simd::store (o + 7 * slot, simd::loadLow<V> (x + 2 * c));
        // storeLow writes only the low half; the -99 fill above it must survive.
        simd::storeLow (o + 8 * slot, b);
        if constexpr (c >= 4)
            simd::store (o + 9 * slot, simd::pairsSwapped (a));
        simd::store (o + 10 * slot, simd::permute<0, 0, 1, 1> (a));
        simd::store (o + 11 * slot, simd::shuffle<0, c, c + 1, 1> (a, b));
        // Two scalars in slot 12: the lanes added left to right, and added as halves folded
        // pairwise.
        o[12 * slot] = simd::sumInOrder (a);
        o[12 * slot + 1] = simd::sumByHalves (a);
        using Index = simd::LanesFor_t<int32_t, c == 2 ? 4 : c>;
        const Index index = simd::load<Index> (static_cast<const int32_t*> (indices));
        if constexpr (c == 2)
            simd::store (o + 13 * slot, simd::gather<V> (x, simd::permute<0, 1> (index)));
        else
            simd::store (o + 13 * slot, simd::gather<V> (x, index));
        // The fill must keep the sign bit of -0.
        simd::store (o + 14 * slot, simd::fill<V> (S (-0.0)));
    }
};

TYPED_TEST (LanesOnPath, LaneMovesAndSumsPutEachLaneWhereItBelongs)
{
    using V = typename TypeParam::Lanes;
    using S = ScalarOf<V>;
    constexpr int c = countOf<V>;
    // Values whose sums depend on the order they are added in.
    std::vector<S> x (static_cast<size_t> (3 * c));
    // For four lanes, big, 3, -big, 5 gives 5 in order, since big + 3 rounds back to big. By
    // halves it gives (big - big) + (3 + 5) = 8. 1e8 has an ulp of 8 in float, and 1e17 has 16 in
    // double.
    const S big = std::is_same_v<S, float> ? S (1.0e8) : S (1.0e17);
    const S pattern[] { big, S (3), -big, S (5), S (0.5), S (1.25), S (-7), S (2) };
    // Lanes past the first eight get i / 8 added, so each group of eight differs from the others.
    for (int i = 0; i < 3 * c; ++i)
        x[static_cast<size_t> (i)] = pattern[i % 8] + S (i / 8);
    // Gather indices all below 8, inside x for every lane count; only the first c are used.
    const int32_t indices[] { 5, 0, 2, 1, 7, 3, 6, 4 };
    // -99 marks lanes nothing wrote.
    std::vector<S> out (static_cast<size_t> (15 * slot), S (-99)), baseline (out.size(), S (-99));
    // The count is 0 because Moves reads fixed offsets and ignores it.
    runOn<Moves, V> (TypeParam::path, x.data(), indices, out.data(), 0);
    runOn<Moves, V> (Path::baseline, x.data(), indices, baseline.data(), 0);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ (patternOf (out[i]), patternOf (baseline[i])) << i;

    const auto a = [&x] (int i) { return patternOf (x[static_cast<size_t> (i)]); };
    const auto b = [&x] (int i) { return patternOf (x[static_cast<size_t> (c + i)]); };
    const auto o = [&out] (int s, int i) { return patternOf (out[static_cast<size_t> (s * slot + i)]); };
    for (int i = 0; i < c; ++i)
    {
        SCOPED_TRACE (i);
        // halvesSwapped for four lanes reads lanes 2, 3, 0, 1.
        EXPECT_EQ (o (0, i), a ((i + c / 2) % c));
        EXPECT_EQ (o (1, i), a (i ^ 1));
        EXPECT_EQ (o (2, i), a (c - 1 - i));
        // interleavedLow alternates a and b from the bottom: a0, b0, a1, b1 and so on.
        EXPECT_EQ (o (3, i), i % 2 == 0 ? a (i / 2) : b (i / 2));
        EXPECT_EQ (o (4, i), i % 2 == 0 ? a (c / 2 + i / 2) : b (c / 2 + i / 2));
        EXPECT_EQ (o (5, i), i < c / 2 ? a (c / 2 + i) : b (i - c / 2));
        EXPECT_EQ (o (6, i), a (c - 1));
        EXPECT_EQ (o (7, i), i < c / 2 ? a (2 * c + i) : patternOf (S (0)));
        EXPECT_EQ (o (8, i), i < c / 2 ? b (i) : patternOf (S (-99))); // storeLow leaves the rest alone
        if (c >= 4)
        {
            EXPECT_EQ (o (9, i), a (i ^ 2));
        }
        EXPECT_EQ (o (13, i), a (indices[i]));
        EXPECT_EQ (o (14, i), patternOf (S (-0.0)));
    }
    const int permuted[] { 0, 0, 1, 1 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (o (10, i), a (permuted[i]));
    EXPECT_EQ (o (11, 0), a (0));
    EXPECT_EQ (o (11, 1), b (0));
    EXPECT_EQ (o (11, 2), b (1));
    EXPECT_EQ (o (11, 3), a (1));

    S inOrder = x[0];
    for (int i = 1; i < c; ++i)
        inOrder = inOrder + x[static_cast<size_t> (i)];
    std::vector<S> halves (x.begin(), x.begin() + c);
    // The by-halves reference adds lane i + width into lane i, with width going from c / 2 down to
    // 1; lane 0 holds the result.
    for (int width = c / 2; width >= 1; width /= 2)
        for (int i = 0; i < width; ++i)
            halves[static_cast<size_t> (i)] = halves[static_cast<size_t> (i)] + halves[static_cast<size_t> (i + width)];
    EXPECT_EQ (o (12, 0), patternOf (inOrder));
    EXPECT_EQ (o (12, 1), patternOf (halves[0]));
    if (c >= 4)
    {
        EXPECT_NE (o (12, 0), o (12, 1)); // the two orders differ on these values
    }
}

// Masks read back: every pattern of set lanes gives its bits, and any / all.
struct MaskBits
{
    template <class V>
    static QN_SIMD_INLINE void run (const void* in, const void*, void* out, int n) noexcept
    {
        using S = ScalarOf<V>;
        const S* x = static_cast<const S*> (in);
        int* o = static_cast<int*> (out);
        for (int i = 0; i < n; ++i)
        {
            // Lanes holding -1 compare below 0 and set the mask; lanes holding 1 leave it clear.
            const auto m = simd::load<V> (x + countOf<V> * i) < simd::fill<V> (0);
            o[3 * i] = simd::laneBits (m);
            o[3 * i + 1] = simd::any (m);
            o[3 * i + 2] = simd::all (m);
        }
    }
};

// Every pattern of set lanes read back through laneBits, any and all.
template <class V>
void checkMaskBits (Path path)
{
    using S = ScalarOf<V>;
    constexpr int c = countOf<V>;
    constexpr int patterns = 1 << c;
    std::vector<S> x;
    // Pattern p sets lane i to -1 exactly when bit i of p is set, so for float8 there are 256
    // patterns of eight lanes each.
    for (int p = 0; p < patterns; ++p)
        for (int i = 0; i < c; ++i)
            x.push_back ((p >> i & 1) != 0 ? S (-1) : S (1));
    // -1 is never a valid result, so any entry left unwritten fails.
    std::vector<int> out (3 * patterns, -1);
    runOn<MaskBits, V> (path, x.data(), nullptr, out.data(), patterns);
    for (int p = 0; p < patterns; ++p)
    {
        // laneBits must give p back, any must be 1 for every p but 0, and all must be 1 only for
        // the all-set pattern.
        EXPECT_EQ (out[static_cast<size_t> (3 * p)], p);
        EXPECT_EQ (out[static_cast<size_t> (3 * p + 1)], p != 0 ? 1 : 0);
        EXPECT_EQ (out[static_cast<size_t> (3 * p + 2)], p == patterns - 1 ? 1 : 0);
    }
}

TYPED_TEST (LanesOnPath, MasksReadBackAsLaneBitsAnyAndAll)
{
    checkMaskBits<typename TypeParam::Lanes> (TypeParam::path);
}

// --- Pairs: eight floats and four doubles in two registers of the baseline's width -----------

using PairCases = ::testing::Types<Case<simd::float4x2, Path::baseline>, Case<simd::float4x2, Path::avx2>, Case<simd::float4x2, Path::avx512>,
                                   Case<simd::double2x2, Path::baseline>, Case<simd::double2x2, Path::avx2>, Case<simd::double2x2, Path::avx512>>;

struct PairCaseNames
{
    template <class C>
    static std::string GetName (int)
    {
        using V = typename C::Lanes;
        const std::string type = std::is_same_v<V, simd::float4x2> ? "float4x2" : "double2x2";
        return type + "_" + simd::nameOf (C::path);
    }
};

// Inherits the skip on paths the processor does not run.
template <class C>
class PairLanesOnPath : public LanesOnPath<C>
{
};

TYPED_TEST_SUITE (PairLanesOnPath, PairCases, PairCaseNames);

TYPED_TEST (PairLanesOnPath, EveryOperationHasTheScalarBitsOnEdgeValues)
{
    checkEveryOperation<typename TypeParam::Lanes> (TypeParam::path);
}

TYPED_TEST (PairLanesOnPath, MasksReadBackAsLaneBitsAnyAndAll)
{
    checkMaskBits<typename TypeParam::Lanes> (TypeParam::path);
}

// Every lane move and conversion of a pair, and the same one over the lanes in one register
// (float8, double4), side by side in out: each result a slot of eight lanes.
struct PairMoves
{
    template <class V>
    static QN_SIMD_INLINE void run (const void* in, const void*, void* out, int) noexcept
    {
        using S = ScalarOf<V>;
        using W = std::conditional_t<std::is_same_v<S, float>, float8, double4>;
        constexpr int c = countOf<V>;
        const S* x = static_cast<const S*> (in);
        S* o = static_cast<S*> (out);
        const V a = simd::load<V> (x), b = simd::load<V> (x + c);
        const W wa = simd::load<W> (x), wb = simd::load<W> (x + c);
        int slots = 0;
        // Stores the pair's result and then the one-register result a slot later, and counts the
        // slots used.
        const auto put = [&] (V pair, W wide) __attribute__ ((always_inline)) {
            simd::store (o + 2 * slot * slots, pair);
            simd::store (o + 2 * slot * slots + slot, wide);
            ++slots;
        };
        put (simd::halvesSwapped (a), simd::halvesSwapped (wa));
        put (simd::neighboursSwapped (a), simd::neighboursSwapped (wa));
        put (simd::interleavedLow (a, b), simd::interleavedLow (wa, wb));
        put (simd::interleavedHigh (a, b), simd::interleavedHigh (wa, wb));
        put (simd::fromHalves<V> (simd::highHalf (a), simd::lowHalf (b)), simd::join (simd::highHalf (wa), simd::lowHalf (wb)));
        // Each lane's bit pattern plus one as an integer, read back as a float, so the pair and
        // the wide type must agree on the integer view.
        put (simd::fromBits<V> (simd::bitsOf (a) + simd::fill<simd::MaskOf<V>> (1)),
             simd::fromBits<W> (simd::bitsOf (wa) + simd::fill<simd::MaskOf<W>> (1)));
        put (simd::fill<V> (x[3]), simd::fill<W> (x[3]));
        // The bit patterns shifted, as signed and as unsigned integers.
        using UnsignedHalf = std::conditional_t<std::is_same_v<S, float>, simd::uint32x4, simd::uint64x2>;
        using UnsignedWide = std::conditional_t<std::is_same_v<S, float>, simd::uint32x8, simd::uint64x4>;
        put (simd::fromBits<V> ((simd::bitsOf (a) << 3) ^ (simd::bitsOf (b) >> 7)),
             simd::fromBits<W> ((simd::bitsOf (wa) << 3) ^ (simd::bitsOf (wb) >> 7)));
        // The same bits viewed as unsigned lanes, so the shifts at 1157 act on unsigned integers.
        const simd::Pair<UnsignedHalf> ua = simd::fromBits<simd::Pair<UnsignedHalf>> (simd::bitsOf (a));
        const UnsignedWide uwa = simd::fromBits<UnsignedWide> (simd::bitsOf (wa));
        put (simd::fromBits<V> ((ua >> 5) | (ua << 1)), simd::fromBits<W> ((uwa >> 5) | (uwa << 1)));
        if constexpr (c == 8)
        {
            put (simd::pairsSwapped (a), simd::pairsSwapped (wa));
            put (simd::permute<0, 1, 0, 1, 0, 1, 1, 0> (a), simd::permute<0, 1, 0, 1, 0, 1, 1, 0> (wa));
            put (simd::permute<0, 0, 0, 0, 1, 1, 1, 1> (a), simd::permute<0, 0, 0, 0, 1, 1, 1, 1> (wa));
            put (simd::shuffle<0, 8, 1, 9, 4, 12, 5, 13> (a, b), simd::shuffle<0, 8, 1, 9, 4, 12, 5, 13> (wa, wb));
            put (simd::shuffle<2, 10, 3, 11, 6, 14, 7, 15> (a, b), simd::shuffle<2, 10, 3, 11, 6, 14, 7, 15> (wa, wb));
            put (simd::shuffle<0, 1, 8, 9, 4, 5, 12, 13> (a, b), simd::shuffle<0, 1, 8, 9, 4, 5, 12, 13> (wa, wb));
            put (simd::shuffle<4, 5, 6, 7, 12, 13, 14, 15> (a, b), simd::shuffle<4, 5, 6, 7, 12, 13, 14, 15> (wa, wb));
            put (simd::shuffle<0, 1, 2, 3, 12, 13, 6, 7> (a, b), simd::shuffle<0, 1, 2, 3, 12, 13, 6, 7> (wa, wb));
            put (simd::shuffle<8, 9, 0, 1, 2, 3, 4, 5> (a, b), simd::shuffle<8, 9, 0, 1, 2, 3, 4, 5> (wa, wb));
            put (simd::shuffle<1, 3, 5, 7, 9, 11, 13, 15> (a, b), simd::shuffle<1, 3, 5, 7, 9, 11, 13, 15> (wa, wb));
            put (simd::shuffle<15, 0, 14, 1, 7, 9, 6, 8> (a, b), simd::shuffle<15, 0, 14, 1, 7, 9, 6, 8> (wa, wb));
        }
        else
        {
            put (simd::shuffle<0, 4, 1, 5> (a, b), simd::shuffle<0, 4, 1, 5> (wa, wb));
            put (simd::shuffle<3, 6, 7, 0> (a, b), simd::shuffle<3, 6, 7, 0> (wa, wb));
            put (simd::permute<3, 2, 1, 0> (a), simd::permute<3, 2, 1, 0> (wa));
            // Four floats as doubles and back, and the table read by 64-bit index.
            const simd::float4 f = simd::float4 { float (x[0]), float (x[1]), float (x[2]), float (x[3]) } * 0.3f;
            // Four float lanes widened to doubles; the second call widens values scaled by 1e30,
            // which for these inputs exceed the float range once converted.
            put (simd::toDoubles<V> (f), simd::toDoubles<W> (f));
            put (simd::toDoubles<V> (simd::toFloat (a * S (1.0e30))), simd::toDoubles<W> (simd::toFloat (wa * S (1.0e30))));
            const simd::int64x4 index { 6, 1, 7, 2 };
            put (simd::gatherOf<false> (x, simd::int64x2x2 { { 6, 1 }, { 7, 2 } }), simd::gatherOf<false> (x, index));
            // 64-bit patterns compared: the same, different in the low word, in the high word, the same.
            const auto flipped = simd::bitsOf (a) ^ simd::int64x2x2 { { 0, 1 }, { int64_t (1) << 32, 0 } };
            const auto wideFlipped = simd::bitsOf (wa) ^ simd::int64x4 { 0, 1, int64_t (1) << 32, 0 };
            put (simd::fromBits<V> (simd::bitsOf (a) == flipped), simd::fromBits<W> (simd::bitsOf (wa) == wideFlipped));
            put (simd::fromBits<V> (simd::bitsOf (a) != flipped), simd::fromBits<W> (simd::bitsOf (wa) != wideFlipped));
        }
    }
};

TYPED_TEST (PairLanesOnPath, LaneMovesAndConversionsHaveTheBitsOfOneRegister)
{
    using V = typename TypeParam::Lanes;
    using S = ScalarOf<V>;
    constexpr int c = countOf<V>;
    std::vector<S> x (static_cast<size_t> (2 * c));
    for (int i = 0; i < 2 * c; ++i)
        x[static_cast<size_t> (i)] = S (i + 1) * S (1.75) - S (9) + S (1) / S (i + 3); // each lane its own value
    // Room for 20 move pairs. Floats use 9 shared moves plus 11 eight-lane ones, 20 in all;
    // doubles use 9 plus 8, 17 in all, as the check at the end expects.
    constexpr int slots = 20;
    std::vector<S> out (static_cast<size_t> (2 * slot * slots), S (-99));
    runOn<PairMoves, V> (TypeParam::path, x.data(), nullptr, out.data(), 0);
    int used = 0;
    for (int s = 0; s < slots; ++s)
    {
        const size_t first = static_cast<size_t> (2 * slot * s);
        // A slot is unused only if both of its halves still hold -99.
        if (patternOf (out[first]) == patternOf (S (-99)) && patternOf (out[first + slot]) == patternOf (S (-99)))
            continue;
        ++used;
        for (int i = 0; i < c; ++i)
            EXPECT_EQ (patternOf (out[first + static_cast<size_t> (i)]), patternOf (out[first + static_cast<size_t> (slot + i)]))
                << "move " << s << ", lane " << i;
    }
    EXPECT_EQ (used, c == 8 ? 20 : 17);
}

// --- A kernel written once, stamped, and picked ---------------------------------------------

// A bank of lanes, each a state-variable band-pass with its own tuning followed by a one-pole
// envelope of its output's magnitude, states below 1e-20 flushed to 0: one frame of input is fed
// to every lane, and the lanes' outputs are summed in lane order.
struct BandBank
{
    // 16 filters side by side, each array holding one value per filter: k, a1, a2 and a3 are
    // filter coefficients, rest is the envelope coefficient, and ic1, ic2 and envelope are the
    // states.
    static constexpr int lanes = 16;
    float k[lanes] {}, a1[lanes] {}, a2[lanes] {}, a3[lanes] {}, rest[lanes] {};
    float ic1[lanes] {}, ic2[lanes] {}, envelope[lanes] {};
};

float flushedScalar (float x)
{
    // Keeps x when |x| >= 1e-20; smaller values and NaN, whose comparison fails, become +0.
    return std::fabs (x) >= 1.0e-20f ? x : 0.0f;
}

// The scalar reference: each frame steps filters 0 to 15 in order and adds min (y, 4) to a sum
// that starts at +0.
void bandBankScalar (BandBank& b, const float* input, float* sums, int frames)
{
    for (int t = 0; t < frames; ++t)
    {
        float sum = 0.0f;
        for (int j = 0; j < BandBank::lanes; ++j)
        {
            // band and low read the previous ic1 and ic2, so both are computed before either state
            // is overwritten.
            const float d = input[t] - b.ic2[j];
            const float band = b.a1[j] * b.ic1[j] + b.a2[j] * d;
            const float low = b.ic2[j] + b.a2[j] * b.ic1[j] + b.a3[j] * d;
            b.ic1[j] = flushedScalar (2.0f * band - b.ic1[j]);
            b.ic2[j] = flushedScalar (2.0f * low - b.ic2[j]);
            const float y = b.k[j] * band;
            b.envelope[j] = b.envelope[j] + b.rest[j] * (std::fabs (y) - b.envelope[j]);
            // std::min (y, 4) returns y unless 4 < y; minOf in the lane form must pick the same
            // operand, NaN included.
            sum = sum + std::min (y, 4.0f);
        }
        sums[t] = sum;
    }
}

template <class F>
QN_SIMD_INLINE F flushed (F x) noexcept
{
    // The lane form of flushedScalar: keep zeroes every lane whose comparison fails.
    return simd::keep (simd::abs (x) >= simd::fill<F> (1.0e-20f), x);
}

template <class F>
QN_SIMD_INLINE void bandBankLanes (BandBank& b, const float* input, float* sums, int frames) noexcept
{
    // 16 / c groups: four quads or two eights.
    constexpr int c = countOf<F>;
    constexpr int groups = BandBank::lanes / c;
    // The states are loaded into registers once and stored back at the end, so a second call
    // continues where the first stopped.
    F ic1[groups], ic2[groups], env[groups];
    for (int g = 0; g < groups; ++g)
    {
        ic1[g] = simd::load<F> (b.ic1 + c * g);
        ic2[g] = simd::load<F> (b.ic2 + c * g);
        env[g] = simd::load<F> (b.envelope + c * g);
    }
    const F two = simd::fill<F> (2.0f);
    for (int t = 0; t < frames; ++t)
    {
        const F x = simd::fill<F> (input[t]);
        float sum = 0.0f;
        for (int g = 0; g < groups; ++g)
        {
            const F a2 = simd::load<F> (b.a2 + c * g);
            const F d = x - ic2[g];
            const F band = simd::load<F> (b.a1 + c * g) * ic1[g] + a2 * d;
            const F low = ic2[g] + a2 * ic1[g] + simd::load<F> (b.a3 + c * g) * d;
            ic1[g] = flushed (two * band - ic1[g]);
            ic2[g] = flushed (two * low - ic2[g]);
            const F y = simd::load<F> (b.k + c * g) * band;
            env[g] = env[g] + simd::load<F> (b.rest + c * g) * (simd::abs (y) - env[g]);
            const F limited = simd::minOf (y, simd::fill<F> (4.0f));
            // Lanes are added one at a time in lane order, group by group, which repeats the
            // scalar order 0 to 15 and so gives its rounding.
            for (int i = 0; i < c; ++i)
                sum = sum + limited[i];
        }
        sums[t] = sum;
    }
    for (int g = 0; g < groups; ++g)
    {
        simd::store (b.ic1 + c * g, ic1[g]);
        simd::store (b.ic2 + c * g, ic2[g]);
        simd::store (b.envelope + c * g, env[g]);
    }
}

using BandBankQuads = simd::Stamp<&bandBankLanes<float4>>;
using BandBankOcts = simd::Stamp<&bandBankLanes<float8>>;
// The baseline on quads, the wider paths on eights.
using BandBankMixed = simd::StampEach<&bandBankLanes<float4>, &bandBankLanes<float8>, &bandBankLanes<float8>>;

BandBank tunedBank()
{
    BandBank b;
    for (int j = 0; j < BandBank::lanes; ++j)
    {
        // Centres from 40 Hz to about 17 kHz at 48 kHz, q from 0.7 up.
        const double g = std::tan (3.141592653589793 * 40.0 * std::pow (1.5, j) / 48000.0);
        const double kk = 1.0 / (0.7 + 0.4 * j);
        b.k[j] = static_cast<float> (kk);
        b.a1[j] = static_cast<float> (1.0 / (1.0 + g * (g + kk)));
        b.a2[j] = static_cast<float> (g) * b.a1[j];
        b.a3[j] = static_cast<float> (g) * b.a2[j];
        b.rest[j] = 1.0f - std::exp (-1.0f / (0.001f * static_cast<float> (j + 1) * 48.0f));
    }
    return b;
}

// A noise burst, then silence long enough for the flush to act, then a loud sine.
std::vector<float> testInput()
{
    // Noise for the first 1000 samples, silence up to 40000, then a sine of amplitude 3 up to
    // 45000.
    std::vector<float> x (45000);
    quenor::test::Noise source (12345u);
    for (size_t t = 0; t < x.size(); ++t)
    {
        const float noise = source.next (0.5f);
        x[t] = t < 1000 ? noise : t < 40000 ? 0.0f : 3.0f * static_cast<float> (std::sin (0.05 * static_cast<double> (t)));
    }
    return x;
}

void expectSameBank (const BandBank& a, const BandBank& b)
{
    // Compares the whole struct, coefficients and states together.
    EXPECT_EQ (0, std::memcmp (&a, &b, sizeof (BandBank)));
}

TEST (SimdStamp, AKernelWrittenOnceHasTheScalarBitsOnEveryPath)
{
    const std::vector<float> input = testInput();
    const int frames = static_cast<int> (input.size());
    BandBank reference = tunedBank();
    std::vector<float> expected (input.size());
    bandBankScalar (reference, input.data(), expected.data(), frames);
    {
        // The silence lets states decay until the flush clears them.
        BandBank quiet = tunedBank();
        std::vector<float> scratch (input.size());
        bandBankScalar (quiet, input.data(), scratch.data(), 40000);
        const int flushed = static_cast<int> (std::count (std::begin (quiet.ic1), std::end (quiet.ic1), 0.0f)
                                              + std::count (std::begin (quiet.ic2), std::end (quiet.ic2), 0.0f));
        EXPECT_GT (flushed, 0);
    }

    int pathsRun = 0;
    for (Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        ++pathsRun;
        // Forcing the path makes activePath return it, so of picks that path's copy of each
        // kernel.
        const simd::ScopedPath force { path };
        // Quads on every path, eights on every path, and the mix that uses quads on the baseline
        // and eights on the wider paths.
        for (auto kernel : { BandBankQuads::of (simd::activePath()), BandBankOcts::of (simd::activePath()),
                             BandBankMixed::of (simd::activePath()) })
        {
            SCOPED_TRACE (simd::nameOf (path));
            BandBank bank = tunedBank();
            std::vector<float> sums (input.size(), -1.0f);
            // In two calls, as blocks: the states carry over.
            kernel (bank, input.data(), sums.data(), 2500);
            kernel (bank, input.data() + 2500, sums.data() + 2500, frames - 2500);
            expectSameBank (bank, reference);
            EXPECT_EQ (0, std::memcmp (sums.data(), expected.data(), sizeof (float) * input.size()));
        }
    }
    // Expects every path up to the best one to have run.
    EXPECT_EQ (pathsRun, static_cast<int> (simd::bestPath()) + 1);
}

// A double-precision smoother whose output is rounded to float and scaled in double: the
// pattern y = double (float (s)) * g, which must round to float between the two steps.
QN_SIMD_INLINE void smootherLanes (double* state, const double* coefficient, const float* input, float* out, double gain,
                                   int frames) noexcept
{
    using simd::double4;
    double4 s = simd::load<double4> (state);
    const double4 c = simd::load<double4> (coefficient);
    for (int t = 0; t < frames; ++t)
    {
        // Four channels, interleaved four floats per frame, are widened to double.
        const double4 x = simd::toDouble (simd::load<float4> (input + 4 * t));
        s = s + c * (x - s);
        // roundedToFloat rounds each double to float precision while keeping it a double, as
        // static_cast<double> (static_cast<float> (s)) does in the reference. Lane 3's 1e-300, for
        // example, rounds to 0.
        const double4 scaled = simd::roundedToFloat (s) * gain;
        // floor (scaled × 8) + scaled bends the output, so any difference in rounding before it
        // becomes visible.
        simd::store (out + 4 * t, simd::toFloat (simd::floor (scaled * 8.0) + scaled));
    }
    simd::store (state, s);
}

using Smoother = simd::Stamp<&smootherLanes>;

TEST (SimdStamp, DoubleLanesRoundToFloatWhereTheScalarCodeDoes)
{
    constexpr int frames = 512;
    std::vector<float> input (4 * frames);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float> (std::sin (0.37 * static_cast<double> (i)) * 1.7);
    const double coefficient[4] { 0.01, 0.1, 0.3333333333333333, 0.9 };
    const double gain = 1.0 / 3.0;

    // Each lane starts from its own state, including one far below float range.
    double referenceState[4] { 0.0, -0.25, 0.5, 1.0e-300 };
    std::vector<float> expected (input.size());
    for (int t = 0; t < frames; ++t)
        for (int j = 0; j < 4; ++j)
        {
            double& s = referenceState[j];
            s = s + coefficient[j] * (static_cast<double> (input[static_cast<size_t> (4 * t + j)]) - s);
            const double scaled = static_cast<double> (static_cast<float> (s)) * gain;
            expected[static_cast<size_t> (4 * t + j)] = static_cast<float> (std::floor (scaled * 8.0) + scaled);
        }

    for (Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        SCOPED_TRACE (simd::nameOf (path));
        double state[4] { 0.0, -0.25, 0.5, 1.0e-300 };
        std::vector<float> out (input.size());
        // run dispatches to the copy for this path; state and out must both match the scalar loop
        // bit for bit.
        Smoother::run (path, state, coefficient, input.data(), out.data(), gain, frames);
        EXPECT_EQ (0, std::memcmp (state, referenceState, sizeof (state)));
        EXPECT_EQ (0, std::memcmp (out.data(), expected.data(), sizeof (float) * out.size()));
    }
}

// --- The path switch ------------------------------------------------------------------------

TEST (SimdPath, TheBestPathIsWhatTheProcessorRuns)
{
    Path expected = Path::baseline;
#if defined(__x86_64__)
    // avx2 is expected when the processor supports it, and avx512 only on top of avx2 with the f,
    // dq, vl and bw extensions all present.
    if (__builtin_cpu_supports ("avx2"))
        expected = Path::avx2;
    if (expected == Path::avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
        && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512bw"))
        expected = Path::avx512;
#endif
    EXPECT_EQ (simd::bestPath(), expected);
    EXPECT_EQ (simd::activePath(), expected);
    EXPECT_TRUE (simd::runs (Path::baseline));
    // runs must hold for exactly the paths up to the best one.
    for (Path p : simd::allPaths)
        EXPECT_EQ (simd::runs (p), p <= expected) << simd::nameOf (p);
}

TEST (SimdPath, ScopedPathsForceNestAndGiveBack)
{
    const Path best = simd::bestPath();
    {
        // Each ScopedPath grants its request capped at the best path and puts the previous path
        // back when it ends, so the scopes nest.
        const simd::ScopedPath outer { Path::baseline };
        EXPECT_EQ (outer.granted(), Path::baseline);
        EXPECT_EQ (simd::activePath(), Path::baseline);
        {
            const simd::ScopedPath inner { Path::avx2 };
            EXPECT_EQ (inner.granted(), std::min (Path::avx2, best));
            EXPECT_EQ (simd::activePath(), inner.granted());
            {
                // Above what the processor runs, the switch takes the best path instead.
                const simd::ScopedPath widest { Path::avx512 };
                EXPECT_EQ (widest.granted(), best);
                EXPECT_EQ (simd::activePath(), best);
            }
            EXPECT_EQ (simd::activePath(), inner.granted());
        }
        EXPECT_EQ (simd::activePath(), Path::baseline);
    }
    // After the outermost scope ends, the active path is the best one again.
    EXPECT_EQ (simd::activePath(), best);
}

// Pairs of floats for gatherPairs: on the wide paths one hardware gather of four, on the baseline
// (which has no gather) copies, so every path's out holds what the copies give.
template <bool wide>
QN_SIMD_INLINE void pairsAt (const float* base, const int32_t* index, float* out, int n) noexcept
{
    // n must be a multiple of four; each step fills eight floats, two per index.
    for (int j = 0; j < n; j += 4)
    {
        if constexpr (wide)
            simd::gatherPairs (out + 2 * j, base, simd::load<simd::int32x4> (index + j));
        else
            for (int i = 0; i < 4; ++i)
                std::memcpy (out + 2 * (j + i), base + index[j + i], 2 * sizeof (float));
    }
}

using PairsAt = simd::StampEach<&pairsAt<false>, &pairsAt<true>, &pairsAt<true>>;

TEST (SimdGather, PairsOfFloatsKeepTheirBitsAtEveryIndex)
{
    // Odd and even indices, the first and the last pair, repeats, and floats whose bits a
    // conversion would change: NaNs with payloads, -0, denormals, infinities.
    std::vector<float> base (37);
    // Bit patterns set directly, so the comparison sees whether any path converts a float instead
    // of moving its bits.
    const uint32_t odd[] = { 0x7fc01234u, 0xffa00001u, 0x80000000u, 0x00000001u, 0x807fffffu, 0x7f800000u, 0xff800000u };
    for (size_t i = 0; i < base.size(); ++i)
    {
        // The rest are distinct finite floats built from a base pattern plus a step per index.
        const uint32_t bits = i < std::size (odd) ? odd[i] : 0x3f800000u + static_cast<uint32_t> (i) * 0x1234u;
        std::memcpy (&base[i], &bits, sizeof (bits));
    }
    // Index 35 reads the last two of the 37 floats, and 17 and 0 repeat.
    const int32_t index[] = { 35, 0, 1, 2, 3, 4, 5, 6, 7, 17, 17, 30, 9, 22, 0, 35 };
    constexpr int n = static_cast<int> (std::size (index));
    std::vector<float> expected (2 * n);
    for (int j = 0; j < n; ++j)
        std::memcpy (&expected[static_cast<size_t> (2 * j)], &base[static_cast<size_t> (index[j])], 2 * sizeof (float));
    for (Path p : simd::allPaths)
    {
        if (! simd::runs (p))
            continue;
        SCOPED_TRACE (simd::nameOf (p));
        // out starts at 1.0f, so a pair left unwritten fails the memcmp.
        std::vector<float> out (2 * n, 1.0f);
        PairsAt::run (p, base.data(), index, out.data(), n);
        EXPECT_EQ (0, std::memcmp (out.data(), expected.data(), out.size() * sizeof (float)));
    }
}

// The switch is the process's, not the thread's: an engine prepared on another thread sees it.
TEST (SimdPath, AForcedPathHoldsOnEveryThread)
{
    // Forced on this thread; the other thread only reads activePath, which must report the forced
    // path.
    const simd::ScopedPath force { Path::baseline };
    Path seen = simd::bestPath();
    std::thread other ([&seen] { seen = simd::activePath(); });
    other.join();
    EXPECT_EQ (seen, Path::baseline);
}
} // namespace
