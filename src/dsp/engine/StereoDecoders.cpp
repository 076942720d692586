#include "dsp/engine/StereoDecoders.h"

#include "dsp/blocks/Hadamard.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/Lanes.h"

#include <cmath>
#include <type_traits>

namespace quenor::dsp
{

namespace
{
// The plain decoder's rows are the 8-point transform's, summed line by line in order (not by its
// butterflies, which would add in another order).
constexpr float hadamardScale = walshHadamard::scaleOf<8, float>;

constexpr float plainLeftSigns[8] { 1, 1, -1, -1, 1, 1, -1, -1 };
constexpr float plainRightSigns[8] { 1, -1, -1, 1, 1, -1, -1, 1 };

// 0.5 cos 9 deg and 0.5 sin 9 deg.
constexpr float monoSafeLeftWeights[8] { 0.493844181f, 0.5f, -0.0782172307f, -0.5f, 0.0782172307f, 0.0f, -0.493844181f, 0.0f };
constexpr float monoSafeRightWeights[8] { 0.0782172307f, 0.0f, -0.493844181f, 0.0f, 0.493844181f, -0.5f, -0.0782172307f, 0.5f };

constexpr float plainRotationRadians = 0.22f;
constexpr float monoSafeRotationRadians = 0.28f;

template <class V>
QN_SIMD_INLINE V filled (float x) noexcept
{
    if constexpr (std::is_same_v<V, float>)
        return x;
    else
        return simd::fill<V> (x);
}

// cos and sin of theta by truncated Taylor series, on a float or on lanes: |theta| never exceeds
// 0.28, where they are accurate to float precision and much cheaper than the library calls.
template <class V>
QN_SIMD_INLINE void rotationSeries (V theta, V& c, V& s) noexcept
{
    const V t2 = theta * theta;
    const V t4 = t2 * t2;
    const V t6 = t4 * t2;
    c = filled<V> (1.0f) - t2 * filled<V> (0.5f) + t4 * filled<V> (0.041666668f) - t6 * filled<V> (0.0013888889f);
    s = theta * (filled<V> (1.0f) - t2 * filled<V> (0.16666667f) + t4 * filled<V> (0.008333334f) - t6 * filled<V> (0.0001984127f));
}

// The rotated plain decoder's terms of lines with signs sl and sr, values x and rotation values q
// (lanes of lines or of samples), angle the strength's largest angle.
template <class V>
QN_SIMD_INLINE void plainRotatedTerms (V x, V q, V sl, V sr, V angle, V& left, V& right) noexcept
{
    V c, s;
    rotationSeries (angle * clampFinite (q, 1.0f), c, s);
    const V scaled = x * filled<V> (hadamardScale);
    left = scaled * (sl * c - sr * s);
    right = scaled * (sr * c + sl * s);
}

// The four lanes of a, b, c and d swapped rows for columns.
QN_SIMD_INLINE void transpose (simd::float4& a, simd::float4& b, simd::float4& c, simd::float4& d) noexcept
{
    const simd::float4 ab0 = simd::interleavedLow (a, b), ab1 = simd::interleavedHigh (a, b);
    const simd::float4 cd0 = simd::interleavedLow (c, d), cd1 = simd::interleavedHigh (c, d);
    a = simd::shuffle<0, 1, 4, 5> (ab0, cd0);
    b = simd::shuffle<2, 3, 6, 7> (ab0, cd0);
    c = simd::shuffle<0, 1, 4, 5> (ab1, cd1);
    d = simd::shuffle<2, 3, 6, 7> (ab1, cd1);
}

} // namespace

StereoPair decodePlain (const float raw[8]) noexcept
{
    const float l = (raw[0] + raw[1] - raw[2] - raw[3] + raw[4] + raw[5] - raw[6] - raw[7]) * hadamardScale;
    const float r = (raw[0] - raw[1] - raw[2] + raw[3] + raw[4] - raw[5] - raw[6] + raw[7]) * hadamardScale;
    return { l, r };
}

StereoPair decodeMonoSafe (const float raw[8]) noexcept
{
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < 8; ++i)
    {
        l += monoSafeLeftWeights[i] * raw[i];
        r += monoSafeRightWeights[i] * raw[i];
    }
    return { l, r };
}

StereoPair decodePlainRotated (const float raw[8], const float rotation[8], float strength) noexcept
{
    const float s = clamp01 (strength);
    if (! std::isfinite (strength) || s <= 0.0f)
        return decodePlain (raw);

    // The eight lines' terms side by side, then each sum in line order.
    float leftTerms[8], rightTerms[8];
    const simd::float4 angle = simd::fill<simd::float4> (plainRotationRadians * s);
    for (int h = 0; h < 8; h += 4)
    {
        simd::float4 l, r;
        plainRotatedTerms (simd::load<simd::float4> (raw + h), simd::load<simd::float4> (rotation + h), simd::load<simd::float4> (plainLeftSigns + h),
                           simd::load<simd::float4> (plainRightSigns + h), angle, l, r);
        simd::store (leftTerms + h, l);
        simd::store (rightTerms + h, r);
    }

    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < 8; ++i)
    {
        l += leftTerms[i];
        r += rightTerms[i];
    }
    return { l, r };
}

StereoPair decodeMonoSafeRotated (const float raw[8], const float rotation[8], float strength) noexcept
{
    const float s = clamp01 (strength);
    if (! std::isfinite (strength) || s <= 0.0f)
        return decodeMonoSafe (raw);

    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < 8; ++i)
    {
        float c = 0.0f, sn = 0.0f;
        rotationSeries (monoSafeRotationRadians * s * clampFinite (rotation[i], 1.0f), c, sn);
        const float p = std::fabs (monoSafeLeftWeights[i]);
        const float q = std::fabs (monoSafeRightWeights[i]);
        const float sign = monoSafeLeftWeights[i] + monoSafeRightWeights[i] >= 0.0f ? 1.0f : -1.0f;

        // Rotate the magnitudes, kept inside the positive quadrant.
        float u = p * c - q * sn;
        float v = q * c + p * sn;
        if (u <= 0.0f)
        {
            u = 0.0f;
            v = 0.5f;
        }
        else if (v <= 0.0f)
        {
            u = 0.5f;
            v = 0.0f;
        }

        l += raw[i] * sign * u;
        r += raw[i] * sign * v;
    }
    return { l, r };
}

void decodePlainRotatedBlock (const float* raw, const float* rotation, float strength, float* left, float* right, size_t count) noexcept
{
    size_t n = 0;
    const float s = clamp01 (strength);
    if (std::isfinite (strength) && s > 0.0f)
    {
        // Four samples at a time, one sample a lane: the lines' values transposed, then every
        // line's term and both sums exactly as decodePlainRotated forms them, in line order.
        const simd::float4 angle = simd::fill<simd::float4> (plainRotationRadians * s);
        for (; n + 4 <= count; n += 4)
        {
            const float* r = raw + n * 8;
            const float* q = rotation + n * 8;
            simd::float4 x[8], a[8];
            for (int h = 0; h < 2; ++h)
            {
                for (int j = 0; j < 4; ++j)
                {
                    x[4 * h + j] = simd::load<simd::float4> (r + 8 * j + 4 * h);
                    a[4 * h + j] = simd::load<simd::float4> (q + 8 * j + 4 * h);
                }
                transpose (x[4 * h], x[4 * h + 1], x[4 * h + 2], x[4 * h + 3]);
                transpose (a[4 * h], a[4 * h + 1], a[4 * h + 2], a[4 * h + 3]);
            }

            simd::float4 l {}, rr {};
            for (int i = 0; i < 8; ++i)
            {
                simd::float4 termLeft, termRight;
                plainRotatedTerms (x[i], a[i], simd::fill<simd::float4> (plainLeftSigns[i]), simd::fill<simd::float4> (plainRightSigns[i]), angle, termLeft,
                                   termRight);
                l = l + termLeft;
                rr = rr + termRight;
            }
            simd::store (left + n, l);
            simd::store (right + n, rr);
        }
    }
    for (; n < count; ++n)
    {
        const StereoPair p = decodePlainRotated (raw + n * 8, rotation + n * 8, strength);
        left[n] = p.left;
        right[n] = p.right;
    }
}

} // namespace quenor::dsp
