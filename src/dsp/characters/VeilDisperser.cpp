#include "dsp/characters/VeilDisperser.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/engine/DelayLengths.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/Stamp.h"

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

namespace
{
// Milliseconds are float constants on purpose: the lengths follow the floats' exact values.
constexpr float leftTimesMs[VeilDisperser::numStages] { 1.57f, 2.53f, 3.89f, 5.83f, 8.47f, 12.53f };
constexpr float rightTimesMs[VeilDisperser::numStages] { 1.67f, 2.63f, 4.01f, 5.89f, 8.59f, 12.67f };
constexpr float leftCoefficients[VeilDisperser::numStages] { 0.65f, 0.62f, 0.59f, 0.56f, 0.53f, 0.50f };
constexpr float rightCoefficients[VeilDisperser::numStages] { 0.63f, 0.60f, 0.58f, 0.55f, 0.52f, 0.49f };

constexpr auto kind = AllpassSanitiser::flushBefore4;

// One channel over a block: its input sanitised, the chain, the output sanitised. The stages are
// prepared.
template <class F>
QN_SIMD_INLINE void channelBlock (AllpassStage* stages, const float* in, float* out, size_t count) noexcept
{
    const auto flush = [] (auto v) __attribute__ ((always_inline)) { return allpass::sanitised<kind> (v); };
    allpass::map<F> (in, out, count, flush);
    allpass::chain<kind, F> (stages, VeilDisperser::numStages, out, count);
    allpass::map<F> (out, out, count, flush);
}

// float4 on the baseline: the sanitisers' float8 limits are not paired into SSE2 registers there.
using ChannelBlock = simd::StampEach<&channelBlock<simd::float4>, &channelBlock<simd::float8>, &channelBlock<simd::float8>>;
} // namespace

void VeilDisperser::prepare (double sampleRate)
{
    const double rate = sanitiseSampleRate (sampleRate);
    for (size_t k = 0; k < numStages; ++k)
    {
        stagesLeft[k].prepare (static_cast<size_t> (primeLengthForFloatMilliseconds (rate, leftTimesMs[k])), leftCoefficients[k]);
        stagesRight[k].prepare (static_cast<size_t> (primeLengthForFloatMilliseconds (rate, rightTimesMs[k])), rightCoefficients[k]);
    }
    path = simd::activePath();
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
    simd::float4 x = allpass::sanitised<kind> (simd::float4 { left, right, 0.0f, 0.0f });
    for (size_t k = 0; k < numStages; ++k)
        x = allpass::stepPair<kind> (stagesLeft[k], stagesRight[k], x, simd::float4 { stagesLeft[k].coefficient, stagesRight[k].coefficient, 0.0f, 0.0f });
    x = allpass::sanitised<kind> (x);
    return { x[0], x[1] };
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

    const auto run = ChannelBlock::of (path);
    run (stagesLeft.data(), left, outLeft, count);
    run (stagesRight.data(), right, outRight, count);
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

            uint64_t& i = stage[c]->writeIndex;
            float stored = 0.0f;
            allpass::step<kind> (ring[i], x[c], stage[c]->coefficient, stored, x[c]);
            ring[i] = stored;
            if (++i >= ring.size())
                i = 0;
        }
    }
    return { flushClamp4 (x[0]), flushClamp4 (x[1]) };
}

} // namespace quenor::dsp
