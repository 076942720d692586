#pragma once

#include "dsp/FloatLanes.h"
#include "dsp/Sanitisers.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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
        buffer.assign (length < 1 ? 1 : length, 0.0f);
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

// Runs count samples through a stage in place, step giving each sample's ring value and output from
// the ring value d it reads and its input x: step (d, x, stored, out). The stage must hold at least
// count samples: then every sample reads a ring value written before this call, the samples do not
// depend on one another, and the step runs four samples at a time with exactly the bits of running
// them one by one.
template <typename Step>
inline void processAllpassBlock (AllpassStage& stage, float* x, size_t count, Step step) noexcept
{
    const auto run = [&step] (float* ring, float* io, size_t n)
    {
        size_t i = 0;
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
            {
                const Float4 g = splat4 (stage.coefficient);
                processAllpassBlock (stage, x, n, [g] (Float4 d, Float4 in, Float4& stored, Float4& out)
                                     {
                                         const Float4 y = d - g * in;
                                         stored = clampFinite4 (y * g + in, 8.0f);
                                         out = clampFinite4 (y, 8.0f);
                                     });
            }
            mapLanes (x, n, [] (Float4 v) { return clampFinite4 (v, 8.0f); });
        }
    }
}
