// The lane sanitisers against their scalar forms, bit for bit, on every lane type and path: the
// special values (NaN, infinities, values at and around the bounds, tiny and subnormal values,
// signed zeros) are where a min / max or mask form most easily parts from a branch.

#include "FloatBits.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/Stamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

QN_SIMD_KERNEL_FILE

namespace
{
namespace simd = quenor::dsp::simd;
namespace dsp = quenor::dsp;
using simd::Path;

// Each kind names one sanitiser call with fixed arguments. sanitised and scalarOf both switch on
// it, so a new kind needs a case in each of them and an entry in allKinds.
enum class Kind
{
    clampRange,
    clampRangeLanes,
    clampSymmetric8,
    clampFinite8,
    clampFinite4,
    flushClamp8,
    flushClamp4,
    flushClampAt8,
    flushClampAt4,
    flushDenormalClamp8,
    clampOr,
    clamp01,
    flushTiny
};

// The typed test loops over this list only, so a kind left out of it is never checked.
constexpr Kind allKinds[] { Kind::clampRange,    Kind::clampRangeLanes, Kind::clampSymmetric8,     Kind::clampFinite8,
                            Kind::clampFinite4,  Kind::flushClamp8,     Kind::flushClamp4,         Kind::flushClampAt8,
                            Kind::flushClampAt4, Kind::flushDenormalClamp8, Kind::clampOr,         Kind::clamp01,
                            Kind::flushTiny };

// Labels for SCOPED_TRACE and failure messages. The "?" is reached only for a value outside the
// enum.
const char* nameOf (Kind kind)
{
    switch (kind)
    {
        case Kind::clampRange: return "clampRange";
        case Kind::clampRangeLanes: return "clampRange with lane bounds";
        case Kind::clampSymmetric8: return "clampSymmetric 8";
        case Kind::clampFinite8: return "clampFinite 8";
        case Kind::clampFinite4: return "clampFinite 4";
        case Kind::flushClamp8: return "flushClamp8";
        case Kind::flushClamp4: return "flushClamp4";
        case Kind::flushClampAt8: return "flushClamp 8";
        case Kind::flushClampAt4: return "flushClamp 4";
        case Kind::flushDenormalClamp8: return "flushDenormalClamp8";
        case Kind::clampOr: return "clampOr";
        case Kind::clamp01: return "clamp01";
        case Kind::flushTiny: return "flushTiny";
    }
    return "?";
}

// Both sides use the same bounds. The special values -0.5 and -0.50000006 sit at and just past
// rangeLow, and 0.9999 and 0.99990004 at and just past rangeHigh. fallbackValue is clampOr's
// fourth argument, filled into every lane for the lane form.
constexpr float rangeLow = -0.5f, rangeHigh = 0.9999f, fallbackValue = 0.25f;

// Bounds are converted to S so double lanes get double bounds. clampRangeLanes passes both bounds
// as whole vectors to exercise that overload. The final return is reached only for a value outside
// the enum.
template <class V>
QN_SIMD_INLINE V sanitised (Kind kind, V x) noexcept
{
    using S = simd::ScalarOf<V>;
    switch (kind)
    {
        case Kind::clampRange: return dsp::clampRange (x, S (rangeLow), S (rangeHigh));
        case Kind::clampRangeLanes: return dsp::clampRange (x, simd::fill<V> (S (rangeLow)), simd::fill<V> (S (rangeHigh)));
        case Kind::clampSymmetric8: return dsp::clampSymmetric (x, S (8));
        case Kind::clampFinite8: return dsp::clampFinite (x, S (8));
        case Kind::clampFinite4: return dsp::clampFinite (x, S (4));
        case Kind::flushClamp8: return dsp::flushClamp8 (x);
        case Kind::flushClamp4: return dsp::flushClamp4 (x);
        case Kind::flushClampAt8: return dsp::flushClamp (x, S (8));
        case Kind::flushClampAt4: return dsp::flushClamp (x, S (4));
        case Kind::flushDenormalClamp8: return dsp::flushDenormalClamp8 (x);
        case Kind::clampOr: return dsp::clampOr (x, S (rangeLow), S (rangeHigh), simd::fill<V> (S (fallbackValue)));
        case Kind::clamp01: return dsp::clamp01 (x);
        case Kind::flushTiny: return dsp::flushTiny (x);
    }
    return x;
}

// What the scalar forms give (clampSymmetric has none: a NaN gives the upper bound, every number
// what clampRange gives).
float scalarOf (Kind kind, float x)
{
    switch (kind)
    {
        // The vector-bound and scalar-bound calls share one expected result, so the two overloads
        // must agree bit for bit.
        case Kind::clampRange:
        case Kind::clampRangeLanes: return dsp::clampRange (x, rangeLow, rangeHigh);
        case Kind::clampSymmetric8: return std::isnan (x) ? 8.0f : dsp::clampRange (x, -8.0f, 8.0f);
        case Kind::clampFinite8: return dsp::clampFinite (x, 8.0f);
        case Kind::clampFinite4: return dsp::clampFinite (x, 4.0f);
        // The general flushClamp with a bound of 8 or 4 is held to the fixed-bound form's bits.
        case Kind::flushClamp8:
        case Kind::flushClampAt8: return dsp::flushClamp8 (x);
        case Kind::flushClamp4:
        case Kind::flushClampAt4: return dsp::flushClamp4 (x);
        case Kind::flushDenormalClamp8: return dsp::flushDenormalClamp8 (x);
        case Kind::clampOr: return dsp::clampOr (x, rangeLow, rangeHigh, fallbackValue);
        case Kind::clamp01: return dsp::clamp01 (x);
        case Kind::flushTiny: return dsp::flushTiny (x);
    }
    return x;
}

// count values (a multiple of 8) through one sanitiser, V's lanes at a time.
template <class V>
QN_SIMD_INLINE void sanitiseBody (Kind kind, const simd::ScalarOf<V>* in, simd::ScalarOf<V>* out, int count) noexcept
{
    // The loop steps by the lane count with no tail, so count must be a multiple of it; a multiple
    // of 8 serves the 2-, 4- and 8-lane types alike.
    for (int i = 0; i < count; i += simd::countOf<V>)
        simd::store (out + i, sanitised (kind, simd::load<V> (in + i)));
}

// The 38 values include the smallest normal float, the value just below it, the largest finite
// float, and each bound with the float one step past it.
std::vector<float> specialValues()
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return { 0.0f,        -0.0f,       1.0f,          -1.0f,        0.999999f,      0.9999f,        0.99990004f,   -0.5f,
             -0.50000006f, 3.9999998f, 4.0f,          -4.0f,        4.0000005f,     -4.0000005f,    7.9999995f,    8.0f,
             -8.0f,       8.000001f,   16.0f,         -16.0f,       17.0f,          1.0e-20f,       -1.0e-20f,     9.9999e-21f,
             1.0e-30f,    1.0e-40f,    -1.0e-40f,     1.17549435e-38f, -1.17549435e-38f, 1.1754942e-38f, 3.40282347e38f,
             -3.40282347e38f, inf,     -inf,          nan,          -nan,           123.456f,       -0.3f };
}

// Every value in every lane position of both widths, padded to whole vectors of eight.
template <class S>
std::vector<S> valuesInEveryLane()
{
    const auto values = specialValues();
    std::vector<S> in;
    // Each pass starts one value later in the list, so a value does not sit in the same lane in
    // every pass.
    for (size_t shift = 0; shift < 8; ++shift)
        for (size_t j = 0; j < values.size(); ++j)
            in.push_back (static_cast<S> (values[(j + shift) % values.size()]));
    // Eight passes of 38 values give 304, already a multiple of 8, so nothing is padded now. The
    // loop keeps sanitiseBody's whole-vector rule if the list changes length.
    while (in.size() % 8 != 0)
        in.push_back (S (0.5));
    return in;
}

// Path and lane type are carried as types, so TYPED_TEST can run every one of the twelve
// combinations in Cases.
template <class V, Path P>
struct Case
{
    using Lanes = V;
    static constexpr Path path = P;
};

using Cases = ::testing::Types<Case<simd::float4, Path::baseline>, Case<simd::float4, Path::avx2>, Case<simd::float4, Path::avx512>,
                               Case<simd::float8, Path::baseline>, Case<simd::float8, Path::avx2>, Case<simd::float8, Path::avx512>,
                               Case<simd::double2, Path::baseline>, Case<simd::double2, Path::avx2>, Case<simd::double2, Path::avx512>,
                               Case<simd::double4, Path::baseline>, Case<simd::double4, Path::avx2>, Case<simd::double4, Path::avx512>>;

// Builds names such as "float4_" followed by the path's name. Any non-float scalar is labelled
// "double".
struct CaseNames
{
    template <class C>
    static std::string GetName (int)
    {
        using V = typename C::Lanes;
        const std::string type = std::is_same_v<simd::ScalarOf<V>, float> ? "float" : "double";
        return type + std::to_string (simd::countOf<V>) + "_" + simd::nameOf (C::path);
    }
};

template <class C>
class SanitiserLanes : public ::testing::Test
{
protected:
    // Skipping here means the test body never asks Stamp to run a path this processor lacks.
    void SetUp() override
    {
        if (! simd::runs (C::path))
            GTEST_SKIP() << "this processor does not run the " << simd::nameOf (C::path) << " path";
    }
};

TYPED_TEST_SUITE (SanitiserLanes, Cases, CaseNames);
} // namespace

// Float lanes give the scalar form's bits; double lanes, on these values (all floats), give the
// scalar form's result widened. Only a NaN result (the bare clampRange and flushTiny pass one on)
// is compared as a NaN, not by its bits.
TYPED_TEST (SanitiserLanes, GiveTheScalarFormsBitsOnSpecialValues)
{
    using V = typename TypeParam::Lanes;
    using S = simd::ScalarOf<V>;
    // The values are built as S, so the double cases get the float values widened exactly.
    const auto in = valuesInEveryLane<S>();
    const int count = static_cast<int> (in.size());
    std::vector<S> out (in.size());

    for (Kind kind : allKinds)
    {
        SCOPED_TRACE (nameOf (kind));
        // count equals out's size, so each kind overwrites every result left by the previous kind.
        simd::Stamp<&sanitiseBody<V>>::run (TypeParam::path, kind, in.data(), out.data(), count);
        // At most eight mismatches are reported per kind, so one broken kind does not bury the
        // others.
        int failures = 0;
        for (size_t i = 0; i < in.size() && failures < 8; ++i)
        {
            // Narrowing back to float is exact for these inputs. Double lanes are therefore held
            // to the float scalar result, widened.
            const S expected = static_cast<S> (scalarOf (kind, static_cast<float> (in[i])));
            // A non-NaN expectation is compared by bits, so 0.0 against -0.0 counts as a mismatch.
            const bool same = std::isnan (expected) ? std::isnan (out[i]) : bitsOf (out[i]) == bitsOf (expected);
            if (! same)
            {
                ++failures;
                ADD_FAILURE() << "x = " << in[i] << " gives " << out[i] << ", the scalar form " << expected;
            }
        }
    }
}

// Beyond the floats, double lanes keep the same rules: finite means finite as a double, and the
// flush bounds are the float ones.
TEST (SanitiserLanesDouble, KeepTheRulesBeyondTheFloats)
{
    // As floats, 1.0e-300 would round to zero and 1.0e300 to infinity. So clampFinite8 and
    // clampRange keeping tiny shows the double lanes are not narrowed first. Meanwhile 9.0e-21 and
    // 1.0e-39, both normal doubles, are still expected flushed to zero by the float-sized bounds.
    const double big = 1.0e300, tiny = 1.0e-300, belowFlush = 9.0e-21, belowNormalFloat = 1.0e-39;
    const struct
    {
        Kind kind;
        double x, expected;
    } cases[] {
        { Kind::clampFinite8, big, 8.0 },          { Kind::clampFinite8, -big, -8.0 },       { Kind::clampFinite8, tiny, tiny },
        { Kind::flushClamp8, big, 8.0 },           { Kind::flushClamp8, belowFlush, 0.0 },   { Kind::flushClamp4, -big, -4.0 },
        { Kind::flushClampAt4, tiny, 0.0 },        { Kind::flushDenormalClamp8, belowNormalFloat, 0.0 },
        { Kind::flushDenormalClamp8, big, 8.0 },   { Kind::clamp01, big, 1.0 },              { Kind::clampOr, -big, rangeLow },
        { Kind::clampRange, tiny, tiny },          { Kind::clampSymmetric8, -big, -8.0 },    { Kind::flushTiny, -tiny, 0.0 },
        { Kind::flushTiny, big, big },
    };
    for (Path p : simd::allPaths)
    {
        if (! simd::runs (p))
            continue;
        SCOPED_TRACE (simd::nameOf (p));
        for (const auto& c : cases)
        {
            // Eight copies of one value. With count 8, that is two double4 vectors or four double2
            // vectors, so every lane of both widths sees it.
            double in[8], out4[8], out2[8];
            for (double& x : in)
                x = c.x;
            // Both widths run on the same path with the same input, and each result is held to one
            // expected bit pattern.
            simd::Stamp<&sanitiseBody<simd::double4>>::run (p, c.kind, in, out4, 8);
            simd::Stamp<&sanitiseBody<simd::double2>>::run (p, c.kind, in, out2, 8);
            for (int i = 0; i < 8; ++i)
            {
                // Comparing by bits means a clamp of -big must give exactly -8.0, and the flush
                // cases must give +0.0, not -0.0.
                EXPECT_EQ (bitsOf (out4[i]), bitsOf (c.expected)) << nameOf (c.kind) << " of " << c.x;
                EXPECT_EQ (bitsOf (out2[i]), bitsOf (c.expected)) << nameOf (c.kind) << " of " << c.x;
            }
        }
    }
}
