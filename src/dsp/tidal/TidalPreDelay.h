#pragma once

#include "dsp/blocks/ZeroFill.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quenor::dsp
{

// The tidal characters' stereo pre-delay at the host rate, up to 2 seconds (or the shorter longest
// delay its owner says it will ask for, which saves memory and changes no output). A change of delay is a
// linear cross-fade between the old and the new read position over fadeLength frames (the last
// step at full weight); frames not written since the last clear read as silence. Single precision.
// Only prepare allocates.
class TidalPreDelay
{
public:
    void prepare (int32_t hostRate, float longestSeconds = 2.0f)
    {
        fadeLength = std::max (1, static_cast<int32_t> (static_cast<double> (hostRate) * 0.05 + 0.5)); // 50 ms
        const auto frameCount = static_cast<int32_t> (static_cast<float> (hostRate) * (std::clamp (longestSeconds, 0.0f, 2.0f) * 1000.0f) / 1000.0f);
        capacity = frameCount < 2 ? 1 : frameCount;
        assignZeros (frames, 2 * static_cast<size_t> (capacity));
        writeIndex = filled = currentDelay = nextDelay = targetDelay = fadePosition = 0;
    }

    // Hides everything written so far; the frames themselves stay.
    void clear() noexcept
    {
        filled = 0;
        fadePosition = 0;
        currentDelay = targetDelay;
    }

    // The delay in frames for a time in seconds; the read follows the write of the same frame, so
    // 0 frames passes the current one. The product and the division are single precision.
    void setTarget (float seconds, int32_t hostRate, bool immediately) noexcept
    {
        const auto n = static_cast<int32_t> (std::floor (static_cast<float> (static_cast<double> (seconds) * 1000.0) * static_cast<float> (hostRate) / 1000.0f));
        targetDelay = std::min (std::max (0, n - 1), capacity - 1);
        if (immediately)
        {
            currentDelay = targetDelay;
            fadePosition = 0;
        }
    }

    void process (float& left, float& right) noexcept
    {
        if (frames.empty())
            return;

        frames[2 * static_cast<size_t> (writeIndex)] = left;
        frames[2 * static_cast<size_t> (writeIndex) + 1] = right;
        filled = std::min (filled + 1, capacity);

        float outLeft = 0.0f, outRight = 0.0f;
        read (currentDelay, outLeft, outRight);

        if (fadePosition == 0 && targetDelay != currentDelay)
        {
            nextDelay = targetDelay;
            fadePosition = 1;
        }
        if (fadePosition > 0)
        {
            float nl = 0.0f, nr = 0.0f;
            read (nextDelay, nl, nr);
            const float t = static_cast<float> (fadePosition) / static_cast<float> (fadeLength);
            outLeft = outLeft + (nl - outLeft) * t;
            outRight = outRight + (nr - outRight) * t;
            if (++fadePosition > fadeLength)
            {
                currentDelay = nextDelay;
                fadePosition = 0;
            }
        }

        if (++writeIndex >= capacity)
            writeIndex = 0;
        left = outLeft;
        right = outRight;
    }

    int32_t getCapacity() const noexcept { return capacity; }
    int32_t getTargetDelay() const noexcept { return targetDelay; }
    int32_t getCurrentDelay() const noexcept { return currentDelay; }
    int32_t getFadeLength() const noexcept { return fadeLength; }

private:
    void read (int32_t delayFrames, float& l, float& r) const noexcept
    {
        if (delayFrames >= filled)
        {
            l = r = 0.0f;
            return;
        }
        int32_t index = writeIndex - delayFrames;
        if (index < 0)
            index += capacity;
        l = frames[2 * static_cast<size_t> (index)];
        r = frames[2 * static_cast<size_t> (index) + 1];
    }

    std::vector<float> frames;
    int32_t capacity = 1;
    int32_t writeIndex = 0;
    int32_t filled = 0;
    int32_t currentDelay = 0;
    int32_t nextDelay = 0;
    int32_t targetDelay = 0;
    int32_t fadeLength = 1;
    int32_t fadePosition = 0;
};

} // namespace quenor::dsp
