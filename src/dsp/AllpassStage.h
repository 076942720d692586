#pragma once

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
