// The Walsh-Hadamard transform of 4, 8 and 16 points: the scalar form against the Sylvester matrix,
// and every element type (float, double and their lanes) on every path against the scalar form,
// bit for bit.

#include "FloatBits.h"
#include "Noise.h"
#include "dsp/blocks/Hadamard.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/Stamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

QN_SIMD_KERNEL_FILE

namespace
{
namespace simd = quenor::dsp::simd;
namespace dsp = quenor::dsp;
using simd::Path;

template <class T>
using ScalarOf = dsp::walshHadamard::Scalar<T>;

template <class T>
constexpr int pointsIn = dsp::walshHadamard::pointsIn<T>;

template <class T>
QN_SIMD_INLINE T loadValue (const ScalarOf<T>* p) noexcept
{
    if constexpr (std::is_floating_point_v<T>)
        return *p;
    else
        return simd::load<T> (p);
}

template <class T>
QN_SIMD_INLINE void storeValue (ScalarOf<T>* p, T v) noexcept
{
    if constexpr (std::is_floating_point_v<T>)
        *p = v;
    else
        simd::store (p, v);
}

// blocks of N points, each held in N / count values of T while it is transformed in place.
template <int N, class T, bool scaled>
QN_SIMD_INLINE void transformBody (ScalarOf<T>* points, int blocks) noexcept
{
    constexpr int c = pointsIn<T>;
    for (int b = 0; b < blocks; ++b)
    {
        ScalarOf<T>* block = points + b * N;
        T x[N / c];
        for (int k = 0; k < N / c; ++k)
            x[k] = loadValue<T> (block + k * c);
        if constexpr (scaled)
            dsp::hadamard<N> (x);
        else
            dsp::hadamardUnscaled<N> (x);
        for (int k = 0; k < N / c; ++k)
            storeValue (block + k * c, x[k]);
    }
}

// The scalar form, out of any stamp: the reference.
template <int N, class S>
std::vector<S> scalarTransform (std::vector<S> points, bool scaled)
{
    for (size_t b = 0; b < points.size(); b += N)
    {
        if (scaled)
            dsp::hadamard<N> (points.data() + b);
        else
            dsp::hadamardUnscaled<N> (points.data() + b);
    }
    return points;
}

// Blocks of values with every magnitude the network and the tidal model meet, both zeros and exact
// cancellations among them.
template <class S>
std::vector<S> testPoints (int blocks, int n)
{
    std::vector<S> points;
    quenor::test::Noise noise (12345u);
    for (int i = 0; i < blocks * n; ++i)
    {
        const auto unit = static_cast<double> (noise.next (0.5f));
        const int kind = i % 7;
        const double value = kind == 0 ? 0.0 : (kind == 1 ? -0.0 : (kind == 2 ? unit * 1.0e-20 : (kind == 3 ? unit * 8.0 : unit)));
        points.push_back (static_cast<S> (value));
    }
    // One block where sums and differences cancel exactly.
    for (int i = 0; i < n; ++i)
        points[static_cast<size_t> (i)] = (i % 2) == 0 ? S (0.75) : S (-0.75);
    return points;
}

template <int N, class T, bool scaled>
void checkAgainstScalar (Path p)
{
    using S = ScalarOf<T>;
    if constexpr (N >= pointsIn<T>)
    {
        constexpr int blocks = 24;
        const auto in = testPoints<S> (blocks, N);
        const auto expected = scalarTransform<N> (in, scaled);
        auto out = in;
        simd::Stamp<&transformBody<N, T, scaled>>::run (p, out.data(), blocks);
        int failures = 0;
        for (size_t i = 0; i < out.size() && failures < 8; ++i)
        {
            if (bitsOf (out[i]) != bitsOf (expected[i]))
            {
                ++failures;
                ADD_FAILURE() << N << " points, " << pointsIn<T> << " lanes of " << sizeof (S) << "-byte values, "
                              << (scaled ? "scaled" : "unscaled") << ": point " << i % N << " of block " << i / N << " is "
                              << out[i] << ", the scalar form gives " << expected[i];
            }
        }
    }
}

template <class T>
void checkEverySize (Path p)
{
    checkAgainstScalar<4, T, true> (p);
    checkAgainstScalar<4, T, false> (p);
    checkAgainstScalar<8, T, true> (p);
    checkAgainstScalar<8, T, false> (p);
    checkAgainstScalar<16, T, true> (p);
    checkAgainstScalar<16, T, false> (p);
}

template <int N, class S>
void checkSylvester()
{
    // 1/sqrt N rounded once: the square root of 1/N, exact in either type, is rounded correctly.
    const S scale = std::sqrt (S (1) / S (N));
    for (int c = 0; c < N; ++c)
    {
        S v[N] {};
        v[c] = S (1);
        dsp::hadamard<N> (v);
        for (int r = 0; r < N; ++r)
        {
            const S sign = __builtin_popcount (static_cast<unsigned> (r & c)) % 2 == 0 ? S (1) : S (-1);
            EXPECT_EQ (v[r], sign * scale) << N << " points, row " << r << " column " << c;
        }
    }
}
} // namespace

TEST (Hadamard, TheScalarFormIsTheScaledSylvesterMatrix)
{
    checkSylvester<4, float>();
    checkSylvester<8, float>();
    checkSylvester<16, float>();
    checkSylvester<4, double>();
    checkSylvester<8, double>();
    checkSylvester<16, double>();
}

TEST (Hadamard, EveryElementTypeHasTheScalarBitsOnEveryPath)
{
    for (Path p : simd::allPaths)
    {
        if (! simd::runs (p))
            continue;
        SCOPED_TRACE (simd::nameOf (p));
        checkEverySize<float> (p);
        checkEverySize<simd::float4> (p);
        checkEverySize<simd::float8> (p);
        checkEverySize<double> (p);
        checkEverySize<simd::double2> (p);
        checkEverySize<simd::double4> (p);
    }
}

// The in-place float form the engine's scalar code calls (two float4) against the scalar form.
TEST (Hadamard, Hadamard8HasTheScalarFormsBits)
{
    const auto in = testPoints<float> (16, 8);
    for (size_t b = 0; b < in.size(); b += 8)
    {
        float a[8], s[8];
        for (int i = 0; i < 8; ++i)
            a[i] = s[i] = in[b + static_cast<size_t> (i)];
        dsp::hadamard8 (a);
        dsp::hadamard8Scalar (s);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (bitsOf (a[i]), bitsOf (s[i])) << "block " << b / 8 << " point " << i;
    }
}
