#include "dsp/characters/BloomStage.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/blocks/ZeroFill.h"
#include "dsp/engine/DelayLengths.h"
#include "dsp/simd/Stamp.h"

#include <algorithm>
#include <cmath>

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

namespace
{
// Milliseconds are float constants on purpose: the lengths follow the floats' exact values.
constexpr float leftTapTimesMs[RisingTapDelay::numTaps] { 7.9f, 18.7f, 34.1f, 55.7f };
constexpr float rightTapTimesMs[RisingTapDelay::numTaps] { 9.1f, 21.1f, 37.3f, 60.1f };
constexpr float inputGain = 0.12f;
constexpr float tapGains[RisingTapDelay::numTaps] { 0.10f, 0.16f, 0.25f, 0.37f };

constexpr float leftDiffuserTimesMs[BloomStage::numDiffusers] { 5.83f, 8.11f, 11.47f, 16.09f };
constexpr float rightDiffuserTimesMs[BloomStage::numDiffusers] { 6.37f, 8.89f, 12.53f, 17.41f };
constexpr float diffuserCoefficient = 0.47f;
constexpr float dryGain = 0.62f;

constexpr double lfoRatesHz[BloomStage::numLines] { 0.013, 0.017, 0.019, 0.023, 0.029, 0.031, 0.037, 0.041 };
constexpr float lfoDepthFactors[BloomStage::numLines] { 0.86f, 1.08f, 0.94f, 1.15f, 1.0f, 0.89f, 1.12f, 0.97f };
constexpr float twoPi = 6.2831855f;

constexpr auto kind = AllpassSanitiser::flushAfter4;

// The taps' sum from the sanitised input s and the taps t, on a float or on lanes.
template <class V>
QN_SIMD_INLINE V tapSum (V s, const V (&t)[RisingTapDelay::numTaps]) noexcept
{
    V acc = allpass::filled<V> (inputGain) * s;
    for (size_t k = 0; k < RisingTapDelay::numTaps; ++k)
        acc = acc + allpass::filled<V> (tapGains[k]) * t[k];
    return allpass::sanitised<kind> (acc);
}

// The output: the dry input beside the diffused signal.
template <class V>
QN_SIMD_INLINE V mixed (V dry, V diffused) noexcept
{
    return allpass::sanitised<kind> (dry * allpass::filled<V> (dryGain) + allpass::sanitised<kind> (diffused));
}
} // namespace

struct BloomKernels
{
    // Groups of countOf<V> ticks from the ring's positions w (the write) and tapAt (the taps) on,
    // all without a wrap; returns the ticks it took (a multiple of countOf<V>, at most len). The
    // reads come first: with every tap at least countOf<V> samples back, none of them reaches a
    // sample written within the same group, so each reads what the one-by-one ticks would read.
    template <class V>
    static QN_SIMD_INLINE size_t tapGroups (float* ring, uint64_t w, const uint64_t (&tapAt)[RisingTapDelay::numTaps], const float* x,
                                            float* y, size_t len) noexcept
    {
        constexpr size_t c = simd::countOf<V>;
        size_t i = 0;
        for (; i + c <= len; i += c)
        {
            const V s = allpass::sanitised<kind> (simd::load<V> (x + i));
            V t[RisingTapDelay::numTaps];
            for (size_t k = 0; k < RisingTapDelay::numTaps; ++k)
                t[k] = simd::load<V> (ring + tapAt[k] + i);
            simd::store (ring + w + i, s);
            simd::store (y + i, tapSum (s, t));
        }
        return i;
    }

    // count ticks of the taps, y[n] what tick (x[n]) would give in turn: groups of lanes where
    // neither the writes nor any tap's reads wrap around the ring, single ticks elsewhere.
    template <class F>
    static QN_SIMD_INLINE void taps (RisingTapDelay& d, const float* x, float* y, size_t count) noexcept
    {
        const uint64_t length = d.buffer.size();
        float* ring = d.buffer.data();
        size_t n = 0;
        while (n < count)
        {
            // The samples until the write or any tap wraps around the ring: a stretch with every
            // position contiguous.
            const uint64_t w = d.writeIndex;
            uint64_t stretch = length - w;
            uint64_t tapAt[RisingTapDelay::numTaps] {};
            for (size_t k = 0; k < RisingTapDelay::numTaps; ++k)
            {
                const uint64_t delay = d.tapDelay[k];
                tapAt[k] = w >= delay ? w - delay : w + length - delay;
                stretch = std::min (stretch, length - tapAt[k]);
            }
            const auto len = static_cast<size_t> (std::min<uint64_t> (stretch, count - n));

            size_t done = 0;
            if (d.shortestTap >= simd::countOf<F>)
                done = tapGroups<F> (ring, w, tapAt, x + n, y + n, len);
            if (simd::countOf<F> > 4 && d.shortestTap >= 4)
            {
                uint64_t at[RisingTapDelay::numTaps];
                for (size_t k = 0; k < RisingTapDelay::numTaps; ++k)
                    at[k] = tapAt[k] + done;
                done += tapGroups<simd::float4> (ring, w + done, at, x + n + done, y + n + done, len - done);
            }

            if (done == 0)
            {
                y[n] = d.tick (x[n]);
                ++n;
                continue;
            }
            n += done;
            const uint64_t next = w + done;
            d.writeIndex = next >= length ? 0 : next;
        }
    }

    // One channel of a prepared stage over a block: the taps, the all-passes, the dry mix.
    template <class F>
    static QN_SIMD_INLINE void channel (RisingTapDelay& d, AllpassStage* diffusers, const float* in, float* out, size_t count) noexcept
    {
        taps<F> (d, in, out, count);
        allpass::chain<kind, F> (diffusers, BloomStage::numDiffusers, out, count);
        allpass::map<F> (in, out, out, count, [] (auto dry, auto diffused) __attribute__ ((always_inline)) { return mixed (dry, diffused); });
    }
};

namespace
{
// float4 on the baseline: the sanitisers' float8 limits are not paired into SSE2 registers there.
using ChannelBlock = simd::StampEach<&BloomKernels::channel<simd::float4>, &BloomKernels::channel<simd::float8>, &BloomKernels::channel<simd::float8>>;
} // namespace

void RisingTapDelay::prepare (double sampleRate, bool right)
{
    const double rate = sanitiseSampleRate (sampleRate);
    const float* timesMs = right ? rightTapTimesMs : leftTapTimesMs;
    for (size_t k = 0; k < numTaps; ++k)
        tapDelay[k] = static_cast<uint64_t> (primeLengthForFloatMilliseconds (rate, timesMs[k]));

    assignZeros (buffer, static_cast<size_t> (*std::max_element (tapDelay.begin(), tapDelay.end())) + 2);
    writeIndex = 0;
    shortestTap = *std::min_element (tapDelay.begin(), tapDelay.end());
}

void RisingTapDelay::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
}

float RisingTapDelay::tick (float x) noexcept
{
    if (buffer.empty())
        return x;

    const float s = allpass::sanitised<kind> (x);
    const uint64_t length = buffer.size();
    buffer[writeIndex] = s;

    // Every tap is shorter than the ring, so one conditional add of the length wraps it.
    float t[numTaps];
    for (size_t k = 0; k < numTaps; ++k)
    {
        const uint64_t d = tapDelay[k];
        t[k] = buffer[writeIndex >= d ? writeIndex - d : writeIndex + length - d];
    }

    if (++writeIndex >= length)
        writeIndex = 0;
    return tapSum (s, t);
}

StereoPair RisingTapDelay::tickPair (RisingTapDelay& left, RisingTapDelay& right, float l, float r) noexcept
{
    const simd::float4 s = allpass::sanitised<kind> (simd::float4 { l, r, 0.0f, 0.0f });
    const uint64_t lengthLeft = left.buffer.size(), lengthRight = right.buffer.size();
    const uint64_t wl = left.writeIndex, wr = right.writeIndex;
    left.buffer[wl] = s[0];
    right.buffer[wr] = s[1];

    simd::float4 t[numTaps];
    for (size_t k = 0; k < numTaps; ++k)
    {
        const uint64_t dl = left.tapDelay[k], dr = right.tapDelay[k];
        t[k] = simd::float4 { left.buffer[wl >= dl ? wl - dl : wl + lengthLeft - dl], right.buffer[wr >= dr ? wr - dr : wr + lengthRight - dr], 0.0f, 0.0f };
    }

    left.writeIndex = wl + 1 >= lengthLeft ? 0 : wl + 1;
    right.writeIndex = wr + 1 >= lengthRight ? 0 : wr + 1;
    const simd::float4 y = tapSum (s, t);
    return { y[0], y[1] };
}

void BloomStage::prepare (double newSampleRate)
{
    const double rate = sanitiseSampleRate (newSampleRate);
    sampleRate = static_cast<float> (rate);

    tapsLeft.prepare (rate, false);
    tapsRight.prepare (rate, true);
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        diffuserLeft[k].prepare (static_cast<size_t> (primeLengthForFloatMilliseconds (rate, leftDiffuserTimesMs[k])), diffuserCoefficient);
        diffuserRight[k].prepare (static_cast<size_t> (primeLengthForFloatMilliseconds (rate, rightDiffuserTimesMs[k])), diffuserCoefficient);
    }

    for (size_t i = 0; i < numLines; ++i)
        lfoIncrement[i] = lfoRatesHz[i] / rate;
    path = simd::activePath();

    clearAudioAndPhases();
}

void BloomStage::reset() noexcept
{
    clearAudioAndPhases();
}

void BloomStage::clearAudioAndPhases() noexcept
{
    tapsLeft.clear();
    tapsRight.clear();
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        diffuserLeft[k].clear();
        diffuserRight[k].clear();
    }
    lfoPhase = lfoStartPhases;
}

size_t BloomStage::diffuserLength (bool right, size_t stage) const noexcept
{
    if (stage >= numDiffusers)
        return 0;
    return (right ? diffuserRight : diffuserLeft)[stage].size();
}

// The all-pass step of AllpassStage::process, held to the stage's +-4 and its flush of tiny
// values. The two channels are independent chains, stepped side by side so that their latencies
// overlap.
StereoPair BloomStage::tick (float left, float right) noexcept
{
    if (sampleRate <= 0.0f)
        return tickUnprepared (left, right);

    // Left in lane 0, right in lane 1.
    const StereoPair tapped = RisingTapDelay::tickPair (tapsLeft, tapsRight, left, right);
    simd::float4 x { tapped.left, tapped.right, 0.0f, 0.0f };
    for (size_t k = 0; k < numDiffusers; ++k)
        x = allpass::stepPair<kind> (diffuserLeft[k], diffuserRight[k], x, simd::float4 { diffuserLeft[k].coefficient, diffuserRight[k].coefficient, 0.0f, 0.0f });
    const simd::float4 y = mixed (simd::float4 { left, right, 0.0f, 0.0f }, x);
    return { y[0], y[1] };
}

// The taps, then each all-pass over runs of samples no longer than its ring, one channel after the
// other: the chains are independent, and within such a run so are the samples.
void BloomStage::tickBlock (const float* left, const float* right, float* outLeft, float* outRight, size_t count) noexcept
{
    if (sampleRate <= 0.0f)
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
    run (tapsLeft, diffuserLeft.data(), left, outLeft, count);
    run (tapsRight, diffuserRight.data(), right, outRight, count);
}

// The same steps one channel at a time, skipping empty (never prepared) stages.
StereoPair BloomStage::tickUnprepared (float left, float right) noexcept
{
    float x[2] { tapsLeft.tick (left), tapsRight.tick (right) };
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        AllpassStage* stage[2] { &diffuserLeft[k], &diffuserRight[k] };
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
    return { mixed (left, x[0]), mixed (right, x[1]) };
}

float BloomStage::lineModulation (size_t line, float evolution, bool active) noexcept
{
    if (line >= numLines)
        return 0.0f;

    float m = 0.0f;
    if (active)
    {
        const float e = clamp01 (evolution);
        m = std::sin (static_cast<float> (lfoPhase[line]) * twoPi) * (1.8e-4f * e + 1e-4f) * lfoDepthFactors[line] * sampleRate;
    }

    lfoPhase[line] += lfoIncrement[line];
    if (lfoPhase[line] >= 1.0)
        lfoPhase[line] -= 1.0;

    return std::isfinite (m) ? m : 0.0f;
}

void BloomStage::lineModulations (float evolution, bool active, float offsets[numLines]) noexcept
{
    if (active)
    {
        // lineModulation's steps, with the eight sines found together.
        float turns[numLines], sines[numLines];
        for (size_t i = 0; i < numLines; ++i)
            turns[i] = static_cast<float> (lfoPhase[i]) * twoPi;
        for (size_t i = 0; i < numLines; ++i)
            sines[i] = std::sin (turns[i]);
        const float e = clamp01 (evolution);
        for (size_t i = 0; i < numLines; ++i)
        {
            const float m = sines[i] * (1.8e-4f * e + 1e-4f) * lfoDepthFactors[i] * sampleRate;
            offsets[i] = std::isfinite (m) ? m : 0.0f;
        }
        skipLineModulation();
        return;
    }

    // Faded out only the phases move.
    for (size_t i = 0; i < numLines; ++i)
        offsets[i] = 0.0f;
    skipLineModulation();
}

void BloomStage::lineModulationsBlock (float evolution, float* offsets, size_t count) noexcept
{
    for (; count > maxModulationBlock; count -= maxModulationBlock, offsets += numLines * maxModulationBlock)
        lineModulationsRun (evolution, offsets, maxModulationBlock);
    lineModulationsRun (evolution, offsets, count);
}

void BloomStage::lineModulationsRun (float evolution, float* offsets, size_t count) noexcept
{
    // lineModulations' steps: every call's turns first (the phases stepping between them), then
    // all the sines, then the offsets.
    float sines[maxModulationBlock * numLines];
    // The phases kept in registers across the block, two lines a register, each stepped as
    // skipLineModulation steps it; a phase narrows to float as static_cast does (round to nearest).
    static_assert (numLines == 8, "four pairs of phases");
    const simd::float4 turn = simd::fill<simd::float4> (twoPi);
    simd::double2 phase[4], increment[4];
    for (size_t j = 0; j < 4; ++j)
    {
        phase[j] = simd::load<simd::double2> (lfoPhase.data() + 2 * j);
        increment[j] = simd::load<simd::double2> (lfoIncrement.data() + 2 * j);
    }
    for (size_t n = 0; n < count; ++n)
    {
        for (size_t j = 0; j < 4; j += 2)
            simd::store (sines + n * numLines + 2 * j, simd::shuffle<0, 1, 4, 5> (simd::toFloat (phase[j]), simd::toFloat (phase[j + 1])) * turn);
        for (size_t j = 0; j < 4; ++j)
            phase[j] = bloom::stepped (phase[j], increment[j]);
    }
    for (size_t j = 0; j < 4; ++j)
        simd::store (lfoPhase.data() + 2 * j, phase[j]);
    for (size_t j = 0; j < count * numLines; ++j)
        sines[j] = std::sin (sines[j]);

    // Per line ((sine * scale) * depth factor) * rate, a non-finite result 0.
    const simd::float4 scale = simd::fill<simd::float4> (1.8e-4f * clamp01 (evolution) + 1e-4f);
    const simd::float4 rate = simd::fill<simd::float4> (sampleRate);
    for (size_t j = 0; j < count * numLines; j += 4)
    {
        const simd::float4 m = simd::load<simd::float4> (sines + j) * scale * simd::load<simd::float4> (lfoDepthFactors + j % numLines) * rate;
        simd::store (offsets + j, simd::keep (sanitiser::finite (m), m));
    }
}

} // namespace quenor::dsp
