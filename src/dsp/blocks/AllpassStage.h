#pragma once

#include "dsp/blocks/Sanitisers.h"
#include "dsp/blocks/ZeroFill.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/Path.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// The lane bodies are always inlined, so no lane value crosses a call (see Lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenor::dsp
{

// The sanitisers the all-pass chains use between their steps.
enum class AllpassSanitiser
{
    clampFinite8, // AllpassStage::process: clampFinite (x, 8) on the ring value and the output
    flushAfter4,  // Bloom: flushed and within +-4, the ring value and the output
    flushBefore4  // Veil: the output flushed and within +-4 before it feeds the ring value
};

namespace allpass
{
// The sanitiser of a kind, on a float or on lanes (Sanitisers.h): each lane gives the bits of the
// float.
template <AllpassSanitiser kind, class V>
QN_SIMD_INLINE V sanitised (V x) noexcept
{
    if constexpr (kind == AllpassSanitiser::clampFinite8)
        return clampFinite (x, 8.0f);
    else
        return flushClamp4 (x);
}

template <class V>
QN_SIMD_INLINE V filled (float x) noexcept
{
    if constexpr (std::is_same_v<V, float>)
        return x;
    else
        return simd::fill<V> (x);
}

// One all-pass step of the given kind, H(z) = (-g + z^-N) / (1 - g z^-N), from the ring value d it
// reads and its input x: the value it stores and its output. V is a float or lanes (one step a
// lane); every lane gives the bits of the float.
template <AllpassSanitiser kind, class V>
QN_SIMD_INLINE void step (V d, V x, V g, V& stored, V& out) noexcept
{
    const V y = d - g * x;
    if constexpr (kind == AllpassSanitiser::flushBefore4)
    {
        out = sanitised<kind> (y);
        stored = sanitised<kind> (out * g + x);
    }
    else
    {
        stored = sanitised<kind> (y * g + x);
        out = sanitised<kind> (y);
    }
}
} // namespace allpass

// Schroeder all-pass, H(z) = (-g + z^-N) / (1 - g z^-N). Non-finite values become 0 and the ring
// and the output stay within +-8, so one bad sample cannot poison the ring. An empty stage
// passes its input through.
class AllpassStage
{
public:
    std::vector<float> buffer;
    uint64_t writeIndex = 0;
    float coefficient = 0.5f;
    // The lanes the block forms run on, read when the stage is made or prepared.
    simd::Path path = simd::activePath();

    AllpassStage() = default;
    explicit AllpassStage (float g) noexcept : coefficient (g) {}

    // Allocates. The gain is limited to +-0.75 to keep the stage well away from instability.
    void prepare (size_t length, float g)
    {
        assignZeros (buffer, length < 1 ? 1 : length);
        writeIndex = 0;
        coefficient = clampRange (g, -0.75f, 0.75f);
        path = simd::activePath();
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

        float stored = 0.0f, y = 0.0f;
        allpass::step<AllpassSanitiser::clampFinite8> (buffer[writeIndex], x, coefficient, stored, y);
        buffer[writeIndex] = stored;
        if (++writeIndex >= buffer.size())
            writeIndex = 0;
        return y;
    }
};

// Four all-passes in series; the result is finite and within +-8.
inline float processAllpassChain (std::array<AllpassStage, 4>& stages, float x) noexcept
{
    for (auto& stage : stages)
        x = stage.process (x);
    return clampFinite (x, 8.0f);
}

namespace allpass
{
// One step of a stage in each of two chains side by side: left in lane 0, right in lane 1 of x and
// g. Both stages must be prepared.
template <AllpassSanitiser kind>
QN_SIMD_INLINE simd::float4 stepPair (AllpassStage& l, AllpassStage& r, simd::float4 x, simd::float4 g) noexcept
{
    simd::float4 stored, out;
    step<kind> (simd::float4 { l.buffer[l.writeIndex], r.buffer[r.writeIndex], 0.0f, 0.0f }, x, g, stored, out);
    l.buffer[l.writeIndex] = stored[0];
    r.buffer[r.writeIndex] = stored[1];
    if (++l.writeIndex >= l.buffer.size())
        l.writeIndex = 0;
    if (++r.writeIndex >= r.buffer.size())
        r.writeIndex = 0;
    return out;
}

// y[i] = op (x[i]) for i < count (x and y may be the same), op a lane-by-lane function, countOf<F>
// samples at a time, then four, then one.
template <class F, class Op>
QN_SIMD_INLINE void map (const float* x, float* y, size_t count, Op op) noexcept
{
    constexpr size_t c = simd::countOf<F>;
    size_t i = 0;
    for (; i + c <= count; i += c)
        simd::store (y + i, op (simd::load<F> (x + i)));
    if constexpr (c > 4)
        for (; i + 4 <= count; i += 4)
            simd::store (y + i, op (simd::load<simd::float4> (x + i)));
    for (; i < count; ++i)
        y[i] = op (simd::fill<simd::float4> (x[i]))[0];
}

// y[i] = op (a[i], b[i]) for i < count (y may be a or b), the same way.
template <class F, class Op>
QN_SIMD_INLINE void map (const float* a, const float* b, float* y, size_t count, Op op) noexcept
{
    constexpr size_t c = simd::countOf<F>;
    size_t i = 0;
    for (; i + c <= count; i += c)
        simd::store (y + i, op (simd::load<F> (a + i), simd::load<F> (b + i)));
    if constexpr (c > 4)
        for (; i + 4 <= count; i += 4)
            simd::store (y + i, op (simd::load<simd::float4> (a + i), simd::load<simd::float4> (b + i)));
    for (; i < count; ++i)
        y[i] = op (simd::fill<simd::float4> (a[i]), simd::fill<simd::float4> (b[i]))[0];
}

// n steps of one stage in place, from ring and io on (no wrap around the ring within them). The
// stage holds at least n samples, so every sample reads a ring value written before this run, the
// samples do not depend on one another, and the lanes give the bits of stepping them one by one.
template <AllpassSanitiser kind, class F>
QN_SIMD_INLINE void run (float* ring, float* io, size_t n, float coefficient) noexcept
{
    constexpr size_t c = simd::countOf<F>;
    size_t i = 0;
    const F g = simd::fill<F> (coefficient);
    for (; i + c <= n; i += c)
    {
        F stored, out;
        step<kind> (simd::load<F> (ring + i), simd::load<F> (io + i), g, stored, out);
        simd::store (ring + i, stored);
        simd::store (io + i, out);
    }
    const simd::float4 g4 = simd::fill<simd::float4> (coefficient);
    if constexpr (c > 4)
    {
        for (; i + 4 <= n; i += 4)
        {
            simd::float4 stored, out;
            step<kind> (simd::load<simd::float4> (ring + i), simd::load<simd::float4> (io + i), g4, stored, out);
            simd::store (ring + i, stored);
            simd::store (io + i, out);
        }
    }
    for (; i < n; ++i)
    {
        simd::float4 stored, out;
        step<kind> (simd::fill<simd::float4> (ring[i]), simd::fill<simd::float4> (io[i]), g4, stored, out);
        ring[i] = stored[0];
        io[i] = out[0];
    }
}

// count steps of one stage in place, count no more than the stage holds.
template <AllpassSanitiser kind, class F>
QN_SIMD_INLINE void block (AllpassStage& stage, float* x, size_t count) noexcept
{
    const size_t size = stage.buffer.size();
    const auto w = static_cast<size_t> (stage.writeIndex);
    const size_t first = count < size - w ? count : size - w;
    run<kind, F> (stage.buffer.data() + w, x, first, stage.coefficient);
    run<kind, F> (stage.buffer.data(), x + first, count - first, stage.coefficient);
    const size_t next = w + count;
    stage.writeIndex = next >= size ? next - size : next;
}

// The shortest ring of a chain (0 if a stage is empty): the longest run block may take through
// all of them.
inline size_t shortest (const AllpassStage* stages, size_t numStages) noexcept
{
    size_t s = stages[0].buffer.size();
    for (size_t k = 1; k < numStages; ++k)
        s = stages[k].buffer.size() < s ? stages[k].buffer.size() : s;
    return s;
}

// count samples in place through a chain of prepared stages, stage by stage over runs no longer
// than the shortest ring.
template <AllpassSanitiser kind, class F>
QN_SIMD_INLINE void chain (AllpassStage* stages, size_t numStages, float* x, size_t count) noexcept
{
    const size_t longest = shortest (stages, numStages);
    for (size_t start = 0; start < count; start += longest)
    {
        const size_t n = count - start < longest ? count - start : longest;
        for (size_t k = 0; k < numStages; ++k)
            block<kind, F> (stages[k], x + start, n);
    }
}
} // namespace allpass

// Two four-stage chains (the left and the right channel) stepped side by side, each exactly as
// processAllpassChain. Falls back to the chains one at a time while any stage is empty.
inline void processAllpassChainPair (std::array<AllpassStage, 4>& left, std::array<AllpassStage, 4>& right,
                                     float& xLeft, float& xRight) noexcept
{
    if (allpass::shortest (left.data(), 4) == 0 || allpass::shortest (right.data(), 4) == 0)
    {
        xLeft = processAllpassChain (left, xLeft);
        xRight = processAllpassChain (right, xRight);
        return;
    }

    simd::float4 x { xLeft, xRight, 0.0f, 0.0f };
    for (size_t k = 0; k < 4; ++k)
        x = allpass::stepPair<AllpassSanitiser::clampFinite8> (left[k], right[k], x, simd::float4 { left[k].coefficient, right[k].coefficient, 0.0f, 0.0f });
    x = allpass::sanitised<AllpassSanitiser::clampFinite8> (x);
    xLeft = x[0];
    xRight = x[1];
}

// processAllpassChainPair for count samples of each channel in place, on the lanes of the left
// chain's first stage's path.
void processAllpassChainPairBlock (std::array<AllpassStage, 4>& left, std::array<AllpassStage, 4>& right, float* xLeft,
                                   float* xRight, size_t count) noexcept;

} // namespace quenor::dsp

#pragma GCC diagnostic pop
