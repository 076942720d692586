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
