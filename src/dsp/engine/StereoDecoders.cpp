#include "dsp/engine/StereoDecoders.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/FloatLanes.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace quenor::dsp
{

namespace
{
constexpr float hadamardScale = 0.35355338f; // 1 / sqrt 8

constexpr float plainLeftSigns[8] { 1, 1, -1, -1, 1, 1, -1, -1 };
constexpr float plainRightSigns[8] { 1, -1, -1, 1, 1, -1, -1, 1 };

// 0.5 cos 9 deg and 0.5 sin 9 deg.
constexpr float monoSafeLeftWeights[8] { 0.493844181f, 0.5f, -0.0782172307f, -0.5f, 0.0782172307f, 0.0f, -0.493844181f, 0.0f };
constexpr float monoSafeRightWeights[8] { 0.0782172307f, 0.0f, -0.493844181f, 0.0f, 0.493844181f, -0.5f, -0.0782172307f, 0.5f };

constexpr float plainRotationRadians = 0.22f;
constexpr float monoSafeRotationRadians = 0.28f;

// Truncated Taylor series: |theta| never exceeds 0.28, where they are accurate to float precision
// and much cheaper than the library calls.
struct CosSin
{
    float c, s;
};

CosSin rotationSeries (float theta) noexcept
{
    const float t2 = theta * theta;
    const float t4 = t2 * t2;
    const float t6 = t4 * t2;
    const float c = 1.0f - t2 * 0.5f + t4 * 0.041666668f - t6 * 0.0013888889f;
    const float s = theta * (1.0f - t2 * 0.16666667f + t4 * 0.008333334f - t6 * 0.0001984127f);
    return { c, s };
}

float rotationAmount (float value) noexcept
{
    if (! std::isfinite (value))
        return 0.0f;
    return clampRange (value, -1.0f, 1.0f);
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
    for (int h = 0; h < 8; h += 4)
    {
        const Float4 theta = splat4 (plainRotationRadians * s) * clampFinite4 (load4 (rotation + h), 1.0f);
        const Float4 t2 = theta * theta;
        const Float4 t4 = t2 * t2;
        const Float4 t6 = t4 * t2;
        const Float4 c = splat4 (1.0f) - t2 * splat4 (0.5f) + t4 * splat4 (0.041666668f) - t6 * splat4 (0.0013888889f);
        const Float4 sn = theta * (splat4 (1.0f) - t2 * splat4 (0.16666667f) + t4 * splat4 (0.008333334f) - t6 * splat4 (0.0001984127f));
        const Float4 sl = load4 (plainLeftSigns + h), sr = load4 (plainRightSigns + h);
        const Float4 scaled = load4 (raw + h) * splat4 (hadamardScale);
        store4 (leftTerms + h, scaled * (sl * c - sr * sn));
        store4 (rightTerms + h, scaled * (sr * c + sl * sn));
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
        const auto cs = rotationSeries (monoSafeRotationRadians * s * rotationAmount (rotation[i]));
        const float p = std::fabs (monoSafeLeftWeights[i]);
        const float q = std::fabs (monoSafeRightWeights[i]);
        const float sign = monoSafeLeftWeights[i] + monoSafeRightWeights[i] >= 0.0f ? 1.0f : -1.0f;

        // Rotate the magnitudes, kept inside the positive quadrant.
        float u = p * cs.c - q * cs.s;
        float v = q * cs.c + p * cs.s;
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
#if defined(__SSE2__)
    const float s = clamp01 (strength);
    if (std::isfinite (strength) && s > 0.0f)
    {
        // Four samples at a time, one sample a lane: the lines' values transposed, then every
        // line's term and both sums exactly as decodePlainRotated forms them, in line order.
        const Float4 angle = splat4 (plainRotationRadians * s);
        for (; n + 4 <= count; n += 4)
        {
            const float* r = raw + n * 8;
            const float* q = rotation + n * 8;
            __m128 x[8] { _mm_loadu_ps (r), _mm_loadu_ps (r + 8), _mm_loadu_ps (r + 16), _mm_loadu_ps (r + 24),
                          _mm_loadu_ps (r + 4), _mm_loadu_ps (r + 12), _mm_loadu_ps (r + 20), _mm_loadu_ps (r + 28) };
            __m128 a[8] { _mm_loadu_ps (q), _mm_loadu_ps (q + 8), _mm_loadu_ps (q + 16), _mm_loadu_ps (q + 24),
                          _mm_loadu_ps (q + 4), _mm_loadu_ps (q + 12), _mm_loadu_ps (q + 20), _mm_loadu_ps (q + 28) };
            _MM_TRANSPOSE4_PS (x[0], x[1], x[2], x[3]);
            _MM_TRANSPOSE4_PS (x[4], x[5], x[6], x[7]);
            _MM_TRANSPOSE4_PS (a[0], a[1], a[2], a[3]);
            _MM_TRANSPOSE4_PS (a[4], a[5], a[6], a[7]);

            Float4 l = splat4 (0.0f), rr = splat4 (0.0f);
            for (int i = 0; i < 8; ++i)
            {
                const Float4 theta = angle * clampFinite4 (Float4 { a[i] }, 1.0f);
                const Float4 t2 = theta * theta;
                const Float4 t4 = t2 * t2;
                const Float4 t6 = t4 * t2;
                const Float4 c = splat4 (1.0f) - t2 * splat4 (0.5f) + t4 * splat4 (0.041666668f) - t6 * splat4 (0.0013888889f);
                const Float4 sn = theta * (splat4 (1.0f) - t2 * splat4 (0.16666667f) + t4 * splat4 (0.008333334f) - t6 * splat4 (0.0001984127f));
                const Float4 sl = splat4 (plainLeftSigns[i]), sr = splat4 (plainRightSigns[i]);
                const Float4 scaled = Float4 { x[i] } * splat4 (hadamardScale);
                l = l + scaled * (sl * c - sr * sn);
                rr = rr + scaled * (sr * c + sl * sn);
            }
            store4 (left + n, l);
            store4 (right + n, rr);
        }
    }
#endif
    for (; n < count; ++n)
    {
        const StereoPair p = decodePlainRotated (raw + n * 8, rotation + n * 8, strength);
        left[n] = p.left;
        right[n] = p.right;
    }
}

} // namespace quenor::dsp
