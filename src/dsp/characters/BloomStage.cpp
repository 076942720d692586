#include "dsp/characters/BloomStage.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/blocks/ZeroFill.h"
#include "dsp/engine/DelayLengths.h"
#include "dsp/simd/FloatLanes.h"

#include <algorithm>
#include <cmath>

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
} // namespace

void RisingTapDelay::prepare (double sampleRate, bool right)
{
    const double rate = sanitiseSampleRate (sampleRate);
    const float* timesMs = right ? rightTapTimesMs : leftTapTimesMs;
    for (size_t k = 0; k < numTaps; ++k)
        tapDelay[k] = static_cast<uint64_t> (primeLengthForFloatMilliseconds (rate, timesMs[k]));

    assignZeros (buffer, static_cast<size_t> (*std::max_element (tapDelay.begin(), tapDelay.end())) + 2);
    writeIndex = 0;
    everyTapFour = *std::min_element (tapDelay.begin(), tapDelay.end()) >= 4;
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

    const float s = flushClamp4 (x);
    const uint64_t length = buffer.size();
    buffer[writeIndex] = s;

    // Every tap is shorter than the ring, so one conditional add of the length wraps it.
    float t[numTaps];
    for (size_t k = 0; k < numTaps; ++k)
    {
        const uint64_t d = tapDelay[k];
        t[k] = buffer[writeIndex >= d ? writeIndex - d : writeIndex + length - d];
    }

    float acc = inputGain * s;
    for (size_t k = 0; k < numTaps; ++k)
        acc += tapGains[k] * t[k];

    if (++writeIndex >= length)
        writeIndex = 0;
    return flushClamp4 (acc);
}

// Four samples at a time where neither the four writes nor any tap's four reads wrap around the
// ring. The reads come first: with every tap at least four samples back, none of them reaches a
// sample written within the same four, so each reads what the one-by-one ticks would read.
void RisingTapDelay::tickBlock (const float* x, float* y, size_t count) noexcept
{
    const uint64_t length = buffer.size();
    float* ring = buffer.data();
    size_t n = 0;
    while (n < count)
    {
        // The samples until the write or any tap wraps around the ring: a stretch with every
        // position contiguous.
        const uint64_t w = writeIndex;
        uint64_t stretch = length - w;
        uint64_t tapAt[numTaps] {};
        for (size_t k = 0; k < numTaps; ++k)
        {
            const uint64_t d = tapDelay[k];
            tapAt[k] = w >= d ? w - d : w + length - d;
            stretch = std::min (stretch, length - tapAt[k]);
        }
        const size_t groups = everyTapFour ? static_cast<size_t> (std::min<uint64_t> (stretch, count - n)) / 4 : 0;

        if (groups == 0)
        {
            y[n] = tick (x[n]);
            ++n;
            continue;
        }

        for (size_t g = 0; g < groups; ++g, n += 4)
        {
            const size_t at = 4 * g;
            const Float4 s = flushClampLanes (load4 (x + n), 4.0f);
            Float4 acc = splat4 (inputGain) * s;
            for (size_t k = 0; k < numTaps; ++k)
                acc = acc + splat4 (tapGains[k]) * load4 (ring + tapAt[k] + at);
            store4 (ring + w + at, s);
            store4 (y + n, flushClampLanes (acc, 4.0f));
        }
        const uint64_t next = w + 4 * groups;
        writeIndex = next >= length ? 0 : next;
    }
}

StereoPair RisingTapDelay::tickPair (RisingTapDelay& left, RisingTapDelay& right, float l, float r) noexcept
{
    const Float4 s = flushClampLanes (pair4 (l, r), 4.0f);
    const uint64_t lengthLeft = left.buffer.size(), lengthRight = right.buffer.size();
    const uint64_t wl = left.writeIndex, wr = right.writeIndex;
    left.buffer[wl] = lane0 (s);
    right.buffer[wr] = lane1 (s);

    Float4 acc = splat4 (inputGain) * s;
    for (size_t k = 0; k < numTaps; ++k)
    {
        const uint64_t dl = left.tapDelay[k], dr = right.tapDelay[k];
        const Float4 t = pair4 (left.buffer[wl >= dl ? wl - dl : wl + lengthLeft - dl], right.buffer[wr >= dr ? wr - dr : wr + lengthRight - dr]);
        acc = acc + splat4 (tapGains[k]) * t;
    }

    left.writeIndex = wl + 1 >= lengthLeft ? 0 : wl + 1;
    right.writeIndex = wr + 1 >= lengthRight ? 0 : wr + 1;
    const Float4 y = flushClampLanes (acc, 4.0f);
    return { lane0 (y), lane1 (y) };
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
    Float4 x = pair4 (tapped.left, tapped.right);
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        AllpassStage& l = diffuserLeft[k];
        AllpassStage& r = diffuserRight[k];
        const Float4 g = splat4 (diffuserCoefficient);
        const Float4 v = pair4 (l.buffer[l.writeIndex], r.buffer[r.writeIndex]) - g * x;
        const Float4 w = flushClampLanes (v * g + x, 4.0f);
        l.buffer[l.writeIndex] = lane0 (w);
        r.buffer[r.writeIndex] = lane1 (w);
        if (++l.writeIndex >= l.buffer.size())
            l.writeIndex = 0;
        if (++r.writeIndex >= r.buffer.size())
            r.writeIndex = 0;
        x = flushClampLanes (v, 4.0f);
    }
    const Float4 y = flushClampLanes (pair4 (left, right) * splat4 (dryGain) + flushClampLanes (x, 4.0f), 4.0f);
    return { lane0 (y), lane1 (y) };
}

// The tap delays, then each all-pass over a run of samples no longer than its ring, the two channels one
// after the other: the chains are independent, and within such a run so are the samples.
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

    tapsLeft.tickBlock (left, outLeft, count);
    tapsRight.tickBlock (right, outRight, count);

    const size_t shortestLeft = shortestStage (diffuserLeft), shortestRight = shortestStage (diffuserRight);
    const size_t block = shortestLeft < shortestRight ? shortestLeft : shortestRight;
    for (int c = 0; c < 2; ++c)
    {
        float* out = c == 0 ? outLeft : outRight;
        const float* in = c == 0 ? left : right;
        auto& chain = c == 0 ? diffuserLeft : diffuserRight;
        for (size_t start = 0; start < count; start += block)
        {
            const size_t n = count - start < block ? count - start : block;
            for (auto& stage : chain)
                processAllpassBlockOf<AllpassSanitiser::flushAfter4> (stage, out + start, n, diffuserCoefficient);
        }

        size_t i = 0;
        for (; i + 4 <= count; i += 4)
            store4 (out + i, flushClampLanes (load4 (in + i) * splat4 (dryGain) + flushClampLanes (load4 (out + i), 4.0f), 4.0f));
        for (; i < count; ++i)
            out[i] = lane0 (flushClampLanes (splat4 (in[i]) * splat4 (dryGain) + flushClampLanes (splat4 (out[i]), 4.0f), 4.0f));
    }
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

            const float g = stage[c]->coefficient;
            uint64_t& i = stage[c]->writeIndex;
            const float v = ring[i] - g * x[c];
            ring[i] = flushClamp4 (v * g + x[c]);
            if (++i >= ring.size())
                i = 0;
            x[c] = flushClamp4 (v);
        }
    }
    return { flushClamp4 (left * dryGain + flushClamp4 (x[0])), flushClamp4 (right * dryGain + flushClamp4 (x[1])) };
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
        advancePhases (lfoPhase.data(), lfoIncrement.data(), static_cast<int> (numLines));
        return;
    }

    // Faded out only the phases move.
    for (size_t i = 0; i < numLines; ++i)
        offsets[i] = 0.0f;
    advancePhases (lfoPhase.data(), lfoIncrement.data(), static_cast<int> (numLines));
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
#if defined(__SSE2__)
    // The phases kept in registers across the block, two lines a register, each stepped as
    // advancePhases steps it; a phase narrows to float as static_cast does (round to nearest).
    static_assert (numLines == 8, "four pairs of phases");
    const __m128d one = _mm_set1_pd (1.0);
    const __m128 turn = _mm_set1_ps (twoPi);
    __m128d phase[4], increment[4];
    for (size_t j = 0; j < 4; ++j)
    {
        phase[j] = _mm_loadu_pd (lfoPhase.data() + 2 * j);
        increment[j] = _mm_loadu_pd (lfoIncrement.data() + 2 * j);
    }
    for (size_t n = 0; n < count; ++n)
    {
        _mm_storeu_ps (sines + n * numLines, _mm_mul_ps (_mm_movelh_ps (_mm_cvtpd_ps (phase[0]), _mm_cvtpd_ps (phase[1])), turn));
        _mm_storeu_ps (sines + n * numLines + 4, _mm_mul_ps (_mm_movelh_ps (_mm_cvtpd_ps (phase[2]), _mm_cvtpd_ps (phase[3])), turn));
        for (size_t j = 0; j < 4; ++j)
        {
            const __m128d p = _mm_add_pd (phase[j], increment[j]);
            phase[j] = _mm_sub_pd (p, _mm_and_pd (_mm_cmpge_pd (p, one), one));
        }
    }
    for (size_t j = 0; j < 4; ++j)
        _mm_storeu_pd (lfoPhase.data() + 2 * j, phase[j]);
#else
    for (size_t n = 0; n < count; ++n)
    {
        for (size_t i = 0; i < numLines; ++i)
            sines[n * numLines + i] = static_cast<float> (lfoPhase[i]) * twoPi;
        advancePhases (lfoPhase.data(), lfoIncrement.data(), static_cast<int> (numLines));
    }
#endif
    for (size_t j = 0; j < count * numLines; ++j)
        sines[j] = std::sin (sines[j]);

    // Per line ((sine * scale) * depth factor) * rate, a non-finite result 0 (a NaN or an Inf
    // fails the test against the largest float).
    const Float4 scale = splat4 (1.8e-4f * clamp01 (evolution) + 1e-4f);
    const Float4 rate = splat4 (sampleRate), largest = splat4 (3.40282347e38f);
    const Float4 depth0 = load4 (lfoDepthFactors), depth1 = load4 (lfoDepthFactors + 4);
    for (size_t n = 0; n < count; ++n)
    {
        const Float4 m0 = load4 (sines + n * numLines) * scale * depth0 * rate;
        const Float4 m1 = load4 (sines + n * numLines + 4) * scale * depth1 * rate;
        store4 (offsets + n * numLines, maskAnd (lessOrEqual (absolute (m0), largest), m0));
        store4 (offsets + n * numLines + 4, maskAnd (lessOrEqual (absolute (m1), largest), m1));
    }
}

} // namespace quenor::dsp
