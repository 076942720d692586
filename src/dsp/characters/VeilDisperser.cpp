#include "dsp/characters/VeilDisperser.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/engine/DelayLengths.h"
#include "dsp/simd/FloatLanes.h"

#include <algorithm>

namespace quenor::dsp
{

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
    const double rate = sanitiseSampleRate (sampleRate);
    for (size_t k = 0; k < numStages; ++k)
    {
        stagesLeft[k].prepare (static_cast<size_t> (primeLengthForFloatMilliseconds (rate, leftTimesMs[k])), leftCoefficients[k]);
        stagesRight[k].prepare (static_cast<size_t> (primeLengthForFloatMilliseconds (rate, rightTimesMs[k])), rightCoefficients[k]);
        laneCoefficients[k][0] = stagesLeft[k].coefficient;
        laneCoefficients[k][1] = stagesRight[k].coefficient;
    }
    prepared = true;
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
    if (stage >= numStages)
        return 0;
    return (right ? stagesRight : stagesLeft)[stage].size();
}

// The all-pass step of AllpassStage::process, held to +-4 with tiny values flushed at every step.
// The two channels are independent chains, stepped side by side so that their latencies overlap.
StereoPair VeilDisperser::tick (float left, float right) noexcept
{
    if (! prepared)
        return tickUnprepared (left, right);

    // Left in lane 0, right in lane 1.
    Float4 x = flushClampLanes (pair4 (left, right), 4.0f);
    for (size_t k = 0; k < numStages; ++k)
    {
        AllpassStage& l = stagesLeft[k];
        AllpassStage& r = stagesRight[k];
        const Float4 g = load4 (laneCoefficients[k]);
        const Float4 v = flushClampLanes (pair4 (l.buffer[l.writeIndex], r.buffer[r.writeIndex]) - g * x, 4.0f);
        const Float4 w = flushClampLanes (g * v + x, 4.0f);
        l.buffer[l.writeIndex] = lane0 (w);
        r.buffer[r.writeIndex] = lane1 (w);
        if (++l.writeIndex >= l.buffer.size())
            l.writeIndex = 0;
        if (++r.writeIndex >= r.buffer.size())
            r.writeIndex = 0;
        x = v;
    }
    x = flushClampLanes (x, 4.0f);
    return { lane0 (x), lane1 (x) };
}

// Each stage runs over a run of samples no longer than its ring, the two channels one after the
// other: the chains are independent, and within such a run so are the samples.
void VeilDisperser::tickBlock (const float* left, const float* right, float* outLeft, float* outRight, size_t count) noexcept
{
    if (! prepared)
    {
        for (size_t n = 0; n < count; ++n)
        {
            const StereoPair y = tickUnprepared (left[n], right[n]);
            outLeft[n] = y.left;
            outRight[n] = y.right;
        }
        return;
    }

    const auto flush = [] (Float4 v) { return flushClampLanes (v, 4.0f); };
    const size_t shortestLeft = shortestStage (stagesLeft), shortestRight = shortestStage (stagesRight);
    const size_t block = shortestLeft < shortestRight ? shortestLeft : shortestRight;
    for (int c = 0; c < 2; ++c)
    {
        float* out = c == 0 ? outLeft : outRight;
        std::copy (c == 0 ? left : right, (c == 0 ? left : right) + count, out);
        mapLanes (out, count, flush);
        auto& chain = c == 0 ? stagesLeft : stagesRight;
        for (size_t start = 0; start < count; start += block)
        {
            const size_t n = count - start < block ? count - start : block;
            for (size_t k = 0; k < numStages; ++k)
                processAllpassBlockOf<AllpassSanitiser::flushBefore4> (chain[k], out + start, n, laneCoefficients[k][c]);
        }
        mapLanes (out, count, flush);
    }
}

// The same steps one channel at a time, skipping empty (never prepared) stages.
StereoPair VeilDisperser::tickUnprepared (float left, float right) noexcept
{
    // Each stage's output is already sanitised, so sanitising the chain's input once gives every
    // stage a sanitised input and keeps the clamp off the chain's critical path.
    float x[2] { flushClamp4 (left), flushClamp4 (right) };
    for (size_t k = 0; k < numStages; ++k)
    {
        AllpassStage* stage[2] { &stagesLeft[k], &stagesRight[k] };
        for (size_t c = 0; c < 2; ++c)
        {
            auto& ring = stage[c]->buffer;
            if (ring.empty())
                continue;

            const float g = stage[c]->coefficient;
            uint64_t& i = stage[c]->writeIndex;
            const float xs = x[c];
            const float v = flushClamp4 (ring[i] - g * xs);
            ring[i] = flushClamp4 (g * v + xs);
            if (++i >= ring.size())
                i = 0;
            x[c] = v;
        }
    }
    return { flushClamp4 (x[0]), flushClamp4 (x[1]) };
}

} // namespace quenor::dsp
