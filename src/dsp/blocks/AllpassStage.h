#pragma once

#include "dsp/blocks/Sanitisers.h"
#include "dsp/blocks/ZeroFill.h"
#include "dsp/simd/FloatLanes.h"

#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QN_ALLPASS_AVX 1
#else
#define QN_ALLPASS_AVX 0
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenor::dsp
{

// Schroeder all-pass, H(z) = (-g + z^-N) / (1 - g z^-N). Non-finite values become 0 and the ring
// and the output stay within +-8, so one bad sample cannot poison the ring. An empty stage
// passes its input through.
class AllpassStage
{
public:
    std::vector<float> buffer;
    uint64_t writeIndex = 0;
    float coefficient = 0.5f;

    AllpassStage() = default;
    explicit AllpassStage (float g) noexcept : coefficient (g) {}

    // Allocates. The gain is limited to +-0.75 to keep the stage well away from instability.
    void prepare (size_t length, float g)
    {
        assignZeros (buffer, length < 1 ? 1 : length);
        writeIndex = 0;
        coefficient = clampRange (g, -0.75f, 0.75f);
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    size_t size() const noexcept { return buffer.size(); }

    float process (float x) noexcept
    {
        if (buffer.empty())
            return x;

        const float g = coefficient;
        const float d = buffer[writeIndex];
        const float y = d - g * x;
        const float v = y * g + x;

        buffer[writeIndex] = clampFinite (v, 8.0f);
        if (++writeIndex >= buffer.size())
            writeIndex = 0;
        return clampFinite (y, 8.0f);
    }
};

// Four all-passes in series; the result is finite and within +-8.
inline float processAllpassChain (std::array<AllpassStage, 4>& stages, float x) noexcept
{
    for (auto& stage : stages)
        x = stage.process (x);
    return clampFinite (x, 8.0f);
}

// Two four-stage chains (the left and the right channel) stepped side by side, each exactly as
// processAllpassChain. Falls back to the chains one at a time while any stage is empty.
inline void processAllpassChainPair (std::array<AllpassStage, 4>& left, std::array<AllpassStage, 4>& right,
                                     float& xLeft, float& xRight) noexcept
{
    for (size_t k = 0; k < 4; ++k)
    {
        if (left[k].buffer.empty() || right[k].buffer.empty())
        {
            xLeft = processAllpassChain (left, xLeft);
            xRight = processAllpassChain (right, xRight);
            return;
        }
    }

    Float4 x = pair4 (xLeft, xRight);
    for (size_t k = 0; k < 4; ++k)
    {
        AllpassStage& l = left[k];
        AllpassStage& r = right[k];
        const Float4 g = pair4 (l.coefficient, r.coefficient);
        const Float4 y = pair4 (l.buffer[l.writeIndex], r.buffer[r.writeIndex]) - g * x;
        const Float4 v = clampFinite4 (y * g + x, 8.0f);
        l.buffer[l.writeIndex] = lane0 (v);
        r.buffer[r.writeIndex] = lane1 (v);
        if (++l.writeIndex >= l.buffer.size())
            l.writeIndex = 0;
        if (++r.writeIndex >= r.buffer.size())
            r.writeIndex = 0;
        x = clampFinite4 (y, 8.0f);
    }
    x = clampFinite4 (x, 8.0f);
    xLeft = lane0 (x);
    xRight = lane1 (x);
}

// x[i] = f (x[i]) for i < count, f a lane-by-lane function of a Float4, four samples at a time.
template <typename F>
inline void mapLanes (float* x, size_t count, F f) noexcept
{
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        store4 (x + i, f (load4 (x + i)));
    for (; i < count; ++i)
        x[i] = lane0 (f (splat4 (x[i])));
}

// The sanitisers the all-pass chains use between their steps.
enum class AllpassSanitiser
{
    clampFinite8, // AllpassStage::process: clampFinite (x, 8) on the ring value and the output
    flushAfter4,  // Bloom: flushed and within +-4, the ring value and the output
    flushBefore4  // Veil: the output flushed and within +-4 before it feeds the ring value
};

#if QN_ALLPASS_AVX
// Eight samples at a time where the CPU has AVX: the same IEEE single-precision operations lane by
// lane as the Float4 sanitisers and steps (AVX has no fused multiply-add), so the same bits.
namespace allpasswide
{
__attribute__ ((target ("avx"))) inline __m256 limited (__m256 x, float limit) noexcept
{
    return _mm256_max_ps (_mm256_min_ps (x, _mm256_set1_ps (limit)), _mm256_set1_ps (-limit));
}

__attribute__ ((target ("avx"))) inline __m256 magnitude (__m256 x) noexcept
{
    return _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
}

// clampFinite4 and flushClampLanes, eight lanes wide.
__attribute__ ((target ("avx"))) inline __m256 clampFinite (__m256 x, float limit) noexcept
{
    const __m256 finite = _mm256_cmp_ps (magnitude (x), _mm256_set1_ps (3.40282347e38f), _CMP_LE_OQ);
    return _mm256_and_ps (finite, limited (x, limit));
}

__attribute__ ((target ("avx"))) inline __m256 flushClamp (__m256 x, float limit) noexcept
{
    const __m256 m = magnitude (x);
    const __m256 keep = _mm256_and_ps (_mm256_cmp_ps (m, _mm256_set1_ps (1.0e-20f), _CMP_GE_OQ),
                                       _mm256_cmp_ps (m, _mm256_set1_ps (3.40282347e38f), _CMP_LE_OQ));
    return _mm256_and_ps (keep, limited (x, limit));
}

// The first multiple of eight samples of a run; returns how many it did.
template <AllpassSanitiser kind>
__attribute__ ((target ("avx"))) inline size_t run (float* ring, float* io, size_t n, float coefficient) noexcept
{
    const __m256 g = _mm256_set1_ps (coefficient);
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 d = _mm256_loadu_ps (ring + i);
        const __m256 x = _mm256_loadu_ps (io + i);
        __m256 stored, out;
        if constexpr (kind == AllpassSanitiser::clampFinite8)
        {
            const __m256 y = _mm256_sub_ps (d, _mm256_mul_ps (g, x));
            stored = clampFinite (_mm256_add_ps (_mm256_mul_ps (y, g), x), 8.0f);
            out = clampFinite (y, 8.0f);
        }
        else if constexpr (kind == AllpassSanitiser::flushAfter4)
        {
            const __m256 v = _mm256_sub_ps (d, _mm256_mul_ps (g, x));
            stored = flushClamp (_mm256_add_ps (_mm256_mul_ps (v, g), x), 4.0f);
            out = flushClamp (v, 4.0f);
        }
        else
        {
            const __m256 v = flushClamp (_mm256_sub_ps (d, _mm256_mul_ps (g, x)), 4.0f);
            stored = flushClamp (_mm256_add_ps (_mm256_mul_ps (g, v), x), 4.0f);
            out = v;
        }
        _mm256_storeu_ps (ring + i, stored);
        _mm256_storeu_ps (io + i, out);
    }
    return i;
}
} // namespace allpasswide
#endif

// One all-pass step of the given kind on four lanes.
template <AllpassSanitiser kind>
inline void allpassStep (Float4 d, Float4 x, Float4 g, Float4& stored, Float4& out) noexcept
{
    if constexpr (kind == AllpassSanitiser::clampFinite8)
    {
        const Float4 y = d - g * x;
        stored = clampFinite4 (y * g + x, 8.0f);
        out = clampFinite4 (y, 8.0f);
    }
    else if constexpr (kind == AllpassSanitiser::flushAfter4)
    {
        const Float4 v = d - g * x;
        stored = flushClampLanes (v * g + x, 4.0f);
        out = flushClampLanes (v, 4.0f);
    }
    else
    {
        const Float4 v = flushClampLanes (d - g * x, 4.0f);
        stored = flushClampLanes (g * v + x, 4.0f);
        out = v;
    }
}

// Runs count samples through a stage in place, step giving each sample's ring value and output from
// the ring value d it reads and its input x: step (d, x, stored, out). The stage must hold at least
// count samples: then every sample reads a ring value written before this call, the samples do not
// depend on one another, and the step runs four samples at a time with exactly the bits of running
// them one by one.
// wide (ring, io, n) may do the first samples of each run some faster way, returning how many.
template <typename Step, typename Wide>
inline void processAllpassBlock (AllpassStage& stage, float* x, size_t count, Step step, Wide wide) noexcept
{
    const auto run = [&step, &wide] (float* ring, float* io, size_t n)
    {
        size_t i = wide (ring, io, n);
        for (; i + 4 <= n; i += 4)
        {
            Float4 stored, out;
            step (load4 (ring + i), load4 (io + i), stored, out);
            store4 (ring + i, stored);
            store4 (io + i, out);
        }
        for (; i < n; ++i)
        {
            Float4 stored, out;
            step (splat4 (ring[i]), splat4 (io[i]), stored, out);
            ring[i] = lane0 (stored);
            io[i] = lane0 (out);
        }
    };

    const size_t size = stage.buffer.size();
    const auto w = static_cast<size_t> (stage.writeIndex);
    const size_t first = count < size - w ? count : size - w;
    run (stage.buffer.data() + w, x, first);
    run (stage.buffer.data(), x + first, count - first);
    const size_t next = w + count;
    stage.writeIndex = next >= size ? next - size : next;
}

template <typename Step>
inline void processAllpassBlock (AllpassStage& stage, float* x, size_t count, Step step) noexcept
{
    processAllpassBlock (stage, x, count, step, [] (float*, float*, size_t) { return size_t { 0 }; });
}

// processAllpassBlock with the step of the given kind and gain, eight samples at a time where the
// CPU has AVX.
template <AllpassSanitiser kind>
inline void processAllpassBlockOf (AllpassStage& stage, float* x, size_t count, float coefficient) noexcept
{
    const Float4 g = splat4 (coefficient);
    const auto step = [g] (Float4 d, Float4 in, Float4& stored, Float4& out) { allpassStep<kind> (d, in, g, stored, out); };
#if QN_ALLPASS_AVX
    // A load and a bit test: libgcc reads the CPU's features once, before main.
    if (__builtin_cpu_supports ("avx"))
    {
        processAllpassBlock (stage, x, count, step, [coefficient] (float* ring, float* io, size_t n)
                             { return allpasswide::run<kind> (ring, io, n, coefficient); });
        return;
    }
#endif
    processAllpassBlock (stage, x, count, step);
}

// The shortest ring of a set of stages (0 if one is empty): the longest block processAllpassBlock
// may run through all of them.
template <size_t N>
inline size_t shortestStage (const std::array<AllpassStage, N>& stages) noexcept
{
    size_t shortest = stages[0].buffer.size();
    for (const auto& stage : stages)
        shortest = stage.buffer.size() < shortest ? stage.buffer.size() : shortest;
    return shortest;
}

// processAllpassChainPair for count samples of each channel in place, block by block.
inline void processAllpassChainPairBlock (std::array<AllpassStage, 4>& left, std::array<AllpassStage, 4>& right,
                                          float* xLeft, float* xRight, size_t count) noexcept
{
    const size_t shortestLeft = shortestStage (left), shortestRight = shortestStage (right);
    const size_t block = shortestLeft < shortestRight ? shortestLeft : shortestRight;
    if (block == 0)
    {
        for (size_t n = 0; n < count; ++n)
            processAllpassChainPair (left, right, xLeft[n], xRight[n]);
        return;
    }

    for (size_t start = 0; start < count; start += block)
    {
        const size_t n = count - start < block ? count - start : block;
        for (int c = 0; c < 2; ++c)
        {
            auto& chain = c == 0 ? left : right;
            float* x = (c == 0 ? xLeft : xRight) + start;
            for (auto& stage : chain)
                processAllpassBlockOf<AllpassSanitiser::clampFinite8> (stage, x, n, stage.coefficient);
            mapLanes (x, n, [] (Float4 v) { return clampFinite4 (v, 8.0f); });
        }
    }
}

} // namespace quenor::dsp
