/*
 * Runs each channel through its own chain of six all-pass stages: prepare sizes every ring from a
 * fixed millisecond time at the sanitised rate and sets its gain, reset zeroes the rings without
 * resizing them, and tick passes left and right through their chains independently.
 */
#include "dsp/VeilDisperser.h"

#include "dsp/DelayLengths.h"
#include "dsp/Sanitisers.h"

namespace
{
// Milliseconds are float constants on purpose: the lengths follow the floats' exact values.
constexpr float leftTimesMs[VeilDisperser::numStages] { 1.57f, 2.53f, 3.89f, 5.83f, 8.47f, 12.53f };
constexpr float rightTimesMs[VeilDisperser::numStages] { 1.67f, 2.63f, 4.01f, 5.89f, 8.59f, 12.67f };
constexpr float leftCoefficients[VeilDisperser::numStages] { 0.65f, 0.62f, 0.59f, 0.56f, 0.53f, 0.50f };
constexpr float rightCoefficients[VeilDisperser::numStages] { 0.63f, 0.60f, 0.58f, 0.55f, 0.52f, 0.49f };
} // namespace

void VeilDisperser::prepare (double sampleRate)
{
    // The rate is sanitised before any length is derived from it.
    const double rate = sanitiseSampleRate (sampleRate);
    for (size_t k = 0; k < numStages; ++k)
    {
        stagesLeft[k].prepare (static_cast<size_t> (primeLengthForFloatMilliseconds (rate, leftTimesMs[k])), leftCoefficients[k]);
        stagesRight[k].prepare (static_cast<size_t> (primeLengthForFloatMilliseconds (rate, rightTimesMs[k])), rightCoefficients[k]);
    }
}

void VeilDisperser::reset() noexcept
{
    for (size_t k = 0; k < numStages; ++k)
    {
        stagesLeft[k].clear();
        stagesRight[k].clear();
    }
}

size_t VeilDisperser::stageLength (bool right, size_t stage) const noexcept
{
    // An out-of-range stage reports 0, the same as an empty ring.
    if (stage >= numStages)
        return 0;
    return (right ? stagesRight : stagesLeft)[stage].size();
}

// The all-pass step of AllpassStage::process, held to +-4 with tiny values flushed at every step.
float VeilDisperser::disperse (std::array<AllpassStage, numStages>& stages, float x) noexcept
{
    for (auto& stage : stages)
    {
        auto& ring = stage.buffer;
        // An empty ring leaves x unchanged and moves on to the next stage.
        if (ring.empty())
            continue;

        const float g = stage.coefficient;
        const float xs = flushClamp4 (x);
        // v is the stage's output: the ring value minus g times the clamped input.
        const float v = flushClamp4 (ring[stage.writeIndex] - g * xs);
        // The stored value is built from the already clamped output v, not the raw difference.
        ring[stage.writeIndex] = flushClamp4 (g * v + xs);
        if (++stage.writeIndex >= ring.size())
            stage.writeIndex = 0;
        // Each stage's output is the next stage's input.
        x = v;
    }
    return flushClamp4 (x);
}

StereoPair VeilDisperser::tick (float left, float right) noexcept
{
    return { disperse (stagesLeft, left), disperse (stagesRight, right) };
}
