// The lane sanitisers against their scalar forms, bit for bit, on every path and both float lane
// widths: the special values (NaN, infinities, values at and around the bounds, tiny and subnormal
// values, signed zeros) are where a min / max or mask form most easily differs from a branch.

#include "../FloatBits.h"
#include "dsp/blocks/LaneSanitisers.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/Stamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

QN_SIMD_KERNEL_FILE

using namespace quenor::dsp;

namespace
{
enum class Kind
{
    clampFinite8,
    clampFinite4,
    flushClamp8,
    flushClamp4,
    clampRange,
    clampSymmetric8
};

template <class V>
QN_SIMD_INLINE V apply (Kind kind, V x) noexcept
{
    switch (kind)
    {
        case Kind::clampFinite8: return clampFiniteLanes (x, 8.0f);
        case Kind::clampFinite4: return clampFiniteLanes (x, 4.0f);
        case Kind::flushClamp8: return flushClampLanes (x, 8.0f);
        case Kind::flushClamp4: return flushClampLanes (x, 4.0f);
        case Kind::clampRange: return clampRangeLanes (x, 0.0f, 0.9999f);
        case Kind::clampSymmetric8: break;
    }
    return clampSymmetricLanes (x, 8.0f);
}

// count (a multiple of 8) values through one sanitiser, V's lanes at a time.
template <class V>
QN_SIMD_INLINE void sanitiseBody (Kind kind, const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; i += simd::countOf<V>)
        simd::store (out + i, apply (kind, simd::load<V> (in + i)));
}

using Sanitise4 = simd::Stamp<&sanitiseBody<simd::float4>>;
using Sanitise8 = simd::Stamp<&sanitiseBody<simd::float8>>;

float scalarOf (Kind kind, float x)
{
    switch (kind)
    {
        case Kind::clampFinite8: return clampFinite (x, 8.0f);
        case Kind::clampFinite4: return clampFinite (x, 4.0f);
        case Kind::flushClamp8: return flushClamp8 (x);
        case Kind::flushClamp4: return flushClamp4 (x);
        case Kind::clampRange: return clampRange (x, 0.0f, 0.9999f);
        case Kind::clampSymmetric8: break;
    }
    // The bare limit: a NaN gives the upper bound, every number what clampRange gives.
    return std::isnan (x) ? 8.0f : clampRange (x, -8.0f, 8.0f);
}

std::vector<float> specialValues()
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return { 0.0f, -0.0f, 1.0f, -1.0f, 0.999999f, 0.9999f, 0.99990004f, 3.9999998f, 4.0f, -4.0f, 4.0000005f, -4.0000005f,
             7.9999995f, 8.0f, -8.0f, 8.000001f, 16.0f, -16.0f, 17.0f, 1.0e-20f, -1.0e-20f, 9.9999e-21f, 1.0e-30f, 1.0e-40f,
             -1.0e-40f, 1.17549435e-38f, 3.40282347e38f, -3.40282347e38f, inf, -inf, nan, -nan, 123.456f, -0.3f };
}
} // namespace

TEST (LaneSanitisers, GiveTheScalarBitsOnEveryPathAndWidth)
{
    const auto values = specialValues();
    // Every value in every lane position of both widths.
    std::vector<float> in;
    for (size_t shift = 0; shift < 8; ++shift)
        for (size_t j = 0; j < values.size(); ++j)
            in.push_back (values[(j + shift) % values.size()]);
    while (in.size() % 8 != 0)
        in.push_back (0.5f);
    const int count = static_cast<int> (in.size());

    const struct { Kind kind; const char* name; } kinds[] {
        { Kind::clampFinite8, "clampFinite 8" }, { Kind::clampFinite4, "clampFinite 4" }, { Kind::flushClamp8, "flushClamp8" },
        { Kind::flushClamp4, "flushClamp4" },    { Kind::clampRange, "clampRange" },      { Kind::clampSymmetric8, "limit 8" },
    };
    for (simd::Path path : simd::allPaths)
    {
        if (! simd::runs (path))
            continue;
        SCOPED_TRACE (simd::nameOf (path));
        for (const auto& k : kinds)
        {
            std::vector<float> out4 (in.size()), out8 (in.size());
            Sanitise4::run (path, k.kind, in.data(), out4.data(), count);
            Sanitise8::run (path, k.kind, in.data(), out8.data(), count);
            for (size_t i = 0; i < in.size(); ++i)
            {
                const float expected = scalarOf (k.kind, in[i]);
                ASSERT_EQ (bitsOf (out4[i]), bitsOf (expected)) << k.name << " of " << in[i] << " (float4, at " << i << ")";
                ASSERT_EQ (bitsOf (out8[i]), bitsOf (expected)) << k.name << " of " << in[i] << " (float8, at " << i << ")";
            }
        }
    }
}
