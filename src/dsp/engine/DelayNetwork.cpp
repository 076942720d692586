// The per-line kernels are written once over the lane type: two float4 on the baseline, one float8
// on the wider paths, picked in prepare (pickKernels). Every lane does the same operations in the
// same order whichever form runs, so every path gives the same bits.

#include "dsp/engine/DelayNetwork.h"

#include "dsp/blocks/Blend.h"
#include "dsp/blocks/Hadamard.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/characters/BloomStage.h"
#include "dsp/characters/CurrentFlowField.h"
#include "dsp/characters/drift/DriftKernels.h"
#include "dsp/engine/DelayLengths.h"
#include "dsp/engine/FeedbackGain.h"
#include "dsp/engine/StereoDecoders.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/Stamp.h"

#include <cmath>
#include <utility>

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

static_assert (maxInputBlock % 4 == 0, "Drift's steering works out four steps at a time");
static_assert (maxInputBlock <= DriftKernels::maxIdleBlock, "a block of Drift's idle steps at once");
static_assert (maxInputBlock <= BloomStage::maxModulationBlock, "a block of Bloom's line offsets at once");

namespace
{
constexpr double lineLengthsAt48k[8] { 1423, 1601, 1871, 2089, 2393, 2687, 3011, 3449 };
constexpr float lfoRatesHz[8] { 0.071f, 0.083f, 0.097f, 0.109f, 0.127f, 0.139f, 0.157f, 0.173f };
constexpr float initialLfoPhases[8] { 0.0f, 0.37f, 0.73f, 0.19f, 0.61f, 0.89f, 0.43f, 0.27f };
constexpr double lineGainRampSeconds = 0.25;

// Input injection: the left input enters every line in phase, the right one with alternating
// signs, so the two channels reach the lines decorrelated.
constexpr float leftInjectionSigns[8] { 1, 1, 1, 1, 1, 1, 1, 1 };
constexpr float rightInjectionSigns[8] { 1, -1, 1, -1, 1, -1, 1, -1 };
constexpr float injectionScale = 0.35355338f; // 1 / sqrt 8

constexpr float twoPi = 6.2831855f;

// The eight lines as lanes of V: one float8, or two float4.
template <class V>
constexpr int groupsOf = 8 / simd::countOf<V>;

template <class V>
using IndexLanes = simd::MaskOf<V>;

// The feedback filters of countOf<V> lines: the line outputs r, the DC blocker, the low cut and
// the damping (its pole moved by the Current flow where dampingModulation is given), then the
// gain, all cross-faded to the frozen loop by frozen. The three filter states are the caller's
// registers, not memory: a store and reload each sample would lengthen every state's recursion.
template <class V>
QN_SIMD_INLINE V feedbackFilters (V r, V& dcState, V& lowCutState, V& dampingState, V g, const float* dampingModulation, float dc,
                                  float lowCut, float damping, float strength, float frozen, float frozenGain) noexcept
{
    // Every ring value is 0 or a written value, within +-4 and finite (the write-back clamps it),
    // and the interpolation a + (b - a) f with f in [0, 1) stays within the two taps up to a few
    // rounding steps: the line outputs need no sanitising of their own.

    // 3 Hz DC blocker; only the frozen loop uses it.
    const V dcOut = flushClamp8 (r * (1.0f - dc) + dcState * dc);
    dcState = dcOut;
    // r and dcOut are finite and within +-8, so their difference is finite: only the limit acts.
    const V highPassed = clampSymmetric (r - dcOut, 8.0f);

    // The low cut works on the line output itself, not on the DC-blocked value.
    const V lowCutOut = flushClamp8 (r * (1.0f - lowCut) + lowCutState * lowCut);
    lowCutState = lowCutOut;
    const V lowPassed = r - lowCutOut;

    V pole = simd::fill<V> (damping);
    if (dampingModulation != nullptr)
        pole = clampRange (pole + simd::fill<V> (strength * 0.18f) * simd::load<V> (dampingModulation) * pole * (1.0f - damping), 0.0f, 0.9999f);
    // Flushed and limited to +-8, so it is its own sanitised value.
    const V damped = flushClamp8 ((1.0f - pole) * lowPassed + pole * dampingState);
    dampingState = damped;

    // Frozen, the loop bypasses low cut and damping and runs at the fixed gain.
    const V signal = damped + (highPassed - damped) * frozen;
    const V gain = g + (frozenGain - g) * frozen;
    return clampFinite (gain * signal, 4.0f);
}

template <class V, size_t... I>
QN_SIMD_INLINE V tapsOf (float* const* ring, const int32_t* index, std::index_sequence<I...>) noexcept
{
    return V { ring[I][index[I]]... };
}
} // namespace

void DelayNetwork::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto rate = static_cast<float> (sampleRate);

    // 3 Hz DC blocker pole.
    dcCoefficient = std::exp (-6.2831855f * std::fmin (3.0f, static_cast<float> (0.45 * sampleRate)) / rate);

    for (int i = 0; i < numLines; ++i)
    {
        baseDelay[i] = static_cast<float> (primeLengthForSamplesAt48k (sampleRate, lineLengthsAt48k[i]));
        // Room for the largest size (2x) plus the deepest modulation (0.98 ms) and the interpolation.
        const float size = std::ceil (2.0f * baseDelay[i] + static_cast<float> (sampleRate * 0.00098) + 8.0f) + 2.0f;
        lines[i].prepare (static_cast<size_t> (size));
        longestLineDelay[i] = static_cast<float> (lines[i].size() - 2);
        lineSize[i] = static_cast<int32_t> (lines[i].size());
        lineRing[i] = lines[i].data();
        lineWrite[i] = 0;
        lfoIncrement[i] = lfoRatesHz[i] / rate;
    }

    pickKernels();
}

void DelayNetwork::reset() noexcept
{
    for (auto& line : lines)
        line.clear();
    for (int i = 0; i < numLines; ++i)
    {
        lineWrite[i] = 0;
        lowCutState[i] = dampingState[i] = dcState[i] = 0.0f;
        lfoPhase[i] = initialLfoPhases[i];
    }
}

void DelayNetwork::lineGainTargets (float sizeFactor, float decaySeconds, float width, float evolution,
                                    float (&targets)[numLines]) const noexcept
{
    for (int i = 0; i < numLines; ++i)
    {
        const auto loopSeconds = static_cast<float> (baseDelay[i] * sizeFactor / sampleRate);
        targets[i] = feedbackGainForDecay (loopSeconds, decaySeconds, static_cast<uint64_t> (i), width, evolution);
    }
}

void DelayNetwork::setLineGainTargets (const float (&targets)[numLines]) noexcept
{
    for (int i = 0; i < numLines; ++i)
        lineGain[i].setTarget (targets[i]);
}

void DelayNetwork::resetLineGains (const float (&targets)[numLines]) noexcept
{
    for (int i = 0; i < numLines; ++i)
        lineGain[i].reset (sampleRate, lineGainRampSeconds, targets[i]);
}

// One sample's part of the block pass that is not per line: the flow's step (its damping and
// decoder values kept for the loop while it flows) and the input the lines take.
__attribute__ ((always_inline)) inline DelayNetwork::SampleInput DelayNetwork::sampleInput (const InputBlock& input, size_t n,
                                                                                         const SampleControls& c,
                                                                                         CurrentFlowField& currentFlow,
                                                                                         bool flowIdle) noexcept
{
    Scratch& nb = scratch;
    const size_t at = n * numLines;
    SampleInput in;
    in.flowing = c.strength > 0.0f;
    const FlowState& flow = flowIdle ? currentFlow.getFlowState() : currentFlow.tick (in.flowing);
    in.flow = &flow;
    if (in.flowing)
    {
        for (int i = 0; i < numLines; ++i)
        {
            nb.dampingModulation[at + static_cast<size_t> (i)] = flow.dampingModulation[i];
            nb.decoderRotation[at + static_cast<size_t> (i)] = flow.decoderRotation[i];
        }
    }
    in.bloomActive = c.wB > 0.0f;

    const float xL = input.left[n], xR = input.right[n];
    const float bloomAmount = c.bloomAmount;
    const float veilAmount = c.veilAmount;
    float yL = xL, yR = xR;
    if (bloomAmount > 0.0f)
    {
        yL = lerp (xL, input.bloomLeft[n], bloomAmount);
        yR = lerp (xR, input.bloomRight[n], bloomAmount);
    }
    if (veilAmount > 0.0f)
    {
        yL = yL + (input.veilLeft[n] - xL) * veilAmount;
        yR = yR + (input.veilRight[n] - xR) * veilAmount;
    }
    in.left = clampFinite (c.inputGain * yL, 8.0f);
    in.right = clampFinite (c.inputGain * yR, 8.0f);
    in.open = 1.0f - c.frozen; // frozen, no new input enters the lines
    return in;
}

// The per-line part of prepareBlock's sample loop: each line's delay, its read taps and fraction,
// its write position and its share of the input.
template <class V>
QN_SIMD_INLINE void DelayNetwork::linePositions (DelayNetwork& e, const InputBlock& input, const SampleControls* controls, size_t stride,
                                                 size_t count, CurrentFlowField& currentFlow, bool flowIdle) noexcept
{
    using I = IndexLanes<V>;
    constexpr int c4 = simd::countOf<V>;
    constexpr int groups = groupsOf<V>;
    Scratch& nb = e.scratch;
    I write[groups];
    for (int g = 0; g < groups; ++g)
        write[g] = simd::load<I> (e.lineWrite + g * c4);
    const V one = simd::fill<V> (1.0f);
    for (size_t n = 0; n < count; ++n)
    {
        const SampleControls& c = controls[n * stride];
        const size_t at = n * numLines;
        const SampleInput in = e.sampleInput (input, n, c, currentFlow, flowIdle);
        for (int g = 0; g < groups; ++g)
        {
            const int h = g * c4;
            V delay = simd::load<V> (nb.sines + at + h) * c.depth + c.size * simd::load<V> (e.baseDelay + h);
            if (in.flowing)
                delay = delay + c.flowDepth * simd::load<V> (in.flow->delayModulation + h);
            if (in.bloomActive)
                delay = delay + simd::load<V> (nb.bloomOffsets + at + h) * c.bloomAmount;

            // As DelayLine::read: the delay limited to [1, N - 2], a non-finite one reading at 1.
            const V longest = simd::load<V> (e.longestLineDelay + h);
            const auto finite = simd::abs (delay) <= simd::fill<V> (3.40282347e38f);
            const V limited = simd::select (finite, clampRange (delay, one, longest), one);

            const V injected = (in.right * simd::load<V> (rightInjectionSigns + h) + in.left * simd::load<V> (leftInjectionSigns + h))
                               * injectionScale * in.open;
            simd::store (nb.injected + at + h, injected);

            // The read position is write - limited, plus N where that is below 0, taken in double
            // by DelayLine: with limited in [1, N - 2] (a float) and write a whole number below
            // N < 2^31, the double difference is exact, so its whole part is write - ceil (limited)
            // (plus N below 0) and its fraction ceil (limited) - limited, which is exact in float
            // too (ceil (limited) lies in [limited, 2 limited] for limited >= 1). Below 2^23 the
            // truncated value plus 1 is exact; from 2^23 on every float is whole.
            const I whole = simd::truncated (limited);
            const V wholeF = simd::toFloat (whole);
            const I below = wholeF < limited;
            const I ceiling = whole - below; // a set mask is -1
            const V ceilingF = wholeF + simd::keep (below, one);
            const I size = simd::load<I> (e.lineSize + h);
            I k = write[g] - ceiling;
            k = k + ((k < 0) & size);
            I next = k + 1;
            next = ~(next == size) & next;
            simd::store (nb.readIndex + at + h, k);
            simd::store (nb.readNext + at + h, next);
            simd::store (nb.readFraction + at + h, ceilingF - limited);
            simd::store (nb.writeIndex + at + h, write[g]);
            const I stepped = write[g] + 1;
            write[g] = ~(stepped == size) & stepped;
        }
    }
    for (int g = 0; g < groups; ++g)
        simd::store (e.lineWrite + g * c4, write[g]);
}

void DelayNetwork::prepareBlock (const InputBlock& input, const SampleControls* controls, size_t stride, size_t count,
                                 Stages stages) noexcept
{
    Scratch& nb = scratch;
    BloomStage& bloom = stages.bloom;
    CurrentFlowField& currentFlow = stages.currentFlow;

    // Bloom's line offsets where it is active and Drift's LFO sines while it is, a block at a time
    // while the controls hold still.
    const SampleControls& first = controls[0];
    if (stride == 0 && first.wD > 0.0f)
    {
        stages.drift.lfoSinesAhead (nb.driftSines, count);
        DriftKernels::steeringAhead (nb.driftSines, count, first.e, nb.driftSteering);
    }
    const bool flowIdle = stride == 0 && ! (first.strength > 0.0f);
    const bool bloomIdle = stride == 0 && ! (first.wB > 0.0f);
    if (stride == 0)
    {
        if (! bloomIdle)
            bloom.lineModulationsBlock (first.e, nb.bloomOffsets, count);
    }
    else
    {
        for (size_t n = 0; n < count; ++n)
        {
            const SampleControls& c = controls[n];
            bloom.lineModulations (c.e, c.wB > 0.0f, nb.bloomOffsets + n * numLines);
        }
    }

    // The LFO turns of every sample and their sines (the same library calls on the same
    // arguments, out of the way of the loop that uses them). Idle Bloom LFOs and flow rotators
    // step in the same loop: short independent recursions whose latency hides under the eight
    // sine calls of each sample (none of which depends on them).
    {
        using simd::float4;
        const float4 one = simd::fill<float4> (1.0f);
        float4 phase[2] { simd::load<float4> (lfoPhase), simd::load<float4> (lfoPhase + 4) };
        const float4 increment[2] { simd::load<float4> (lfoIncrement), simd::load<float4> (lfoIncrement + 4) };
        for (size_t n = 0; n < count; ++n)
        {
            float* sines = nb.sines + n * numLines;
            for (int h = 0; h < 2; ++h)
            {
                simd::store (sines + 4 * h, phase[h] * twoPi);
                const float4 next = phase[h] + increment[h];
                phase[h] = simd::select (next >= one, next - one, next);
            }
            if (bloomIdle)
                bloom.skipLineModulation();
            if (flowIdle)
                currentFlow.tickIdle (1);
            for (int i = 0; i < numLines; ++i)
                sines[i] = std::sin (sines[i]);
        }
        simd::store (lfoPhase, phase[0]);
        simd::store (lfoPhase + 4, phase[1]);
    }

    linePositionsRun (*this, input, controls, stride, count, currentFlow, flowIdle);
}

// The feedback loop. Holding still (one control entry for the block), the controls are copied
// where no store of the loop can reach them, so what follows from them alone leaves the loop.
template <class V, bool holdStill>
QN_SIMD_INLINE void DelayNetwork::feedbackLoop (DelayNetwork& e, const SampleControls* controls, size_t stride, size_t count,
                                                DriftKernels& drift) noexcept
{
    constexpr int c4 = simd::countOf<V>;
    constexpr int groups = groupsOf<V>;
    Scratch& nb = e.scratch;
    const float dc = e.dcCoefficient;
    size_t driftIdleFrom = 0;
    SampleControls held {};
    if (holdStill)
        held = controls[0];
    // The filter states live in registers for the block: nothing else reads them meanwhile.
    V dcLanes[groups], lowCutLanes[groups], dampingLanes[groups];
    for (int g = 0; g < groups; ++g)
    {
        dcLanes[g] = simd::load<V> (e.dcState + g * c4);
        lowCutLanes[g] = simd::load<V> (e.lowCutState + g * c4);
        dampingLanes[g] = simd::load<V> (e.dampingState + g * c4);
    }
    float* const* ring = e.lineRing;
    for (size_t n = 0; n < count; ++n)
    {
        const SampleControls& c = holdStill ? held : controls[n * stride];
        const size_t at = n * numLines;
        const float strength = c.strength;
        const bool modulated = strength > 0.0f;

        // Both taps of every line from its ring, read before this sample's write, each exactly as
        // DelayLine::read (loads one by one: gathers are slower here).
        V fb[groups];
        for (int g = 0; g < groups; ++g)
        {
            const int h = g * c4;
            const auto lanes = std::make_index_sequence<c4> {};
            const V a = tapsOf<V> (ring + h, nb.readIndex + at + h, lanes);
            const V b = tapsOf<V> (ring + h, nb.readNext + at + h, lanes);
            const V raw = a + (b - a) * simd::load<V> (nb.readFraction + at + h);
            simd::store (nb.raw + at + h, raw);
            fb[g] = feedbackFilters (raw, dcLanes[g], lowCutLanes[g], dampingLanes[g], simd::load<V> (c.gains + h),
                                     modulated ? nb.dampingModulation + at + h : nullptr, dc, c.lowCut, c.damping, strength, c.frozen,
                                     c.frozenGain);
        }

        // Inactive, Drift only steps its filters and LFOs on these values and leaves them as they
        // are: those steps wait for a block of them (before the next active sample, or after the
        // loop), out of the way of the feedback.
        const float wD = c.wD;
        if (wD > 0.0f)
        {
            if (driftIdleFrom < n)
                drift.idleBlock (nb.feedback + driftIdleFrom * numLines, n - driftIdleFrom);
            driftIdleFrom = n + 1;
            float lanes[numLines];
            for (int g = 0; g < groups; ++g)
                simd::store (lanes + g * c4, fb[g]);
            drift.process (lanes, (1.0f - c.frozen) * wD, c.e, true, holdStill ? nb.driftSines + at : nullptr,
                           holdStill ? nb.driftSteering + at : nullptr);
            for (int g = 0; g < groups; ++g)
                fb[g] = simd::load<V> (lanes + g * c4);
        }
        else
        {
            for (int g = 0; g < groups; ++g)
                simd::store (nb.feedback + at + g * c4, fb[g]);
        }
        hadamard<numLines> (fb);

        // Write-back.
        float written[numLines];
        for (int g = 0; g < groups; ++g)
            simd::store (written + g * c4, clampFinite (simd::load<V> (nb.injected + at + g * c4) + fb[g], 4.0f));
        for (int i = 0; i < numLines; ++i)
            ring[i][nb.writeIndex[at + static_cast<size_t> (i)]] = written[i];
    }

    for (int g = 0; g < groups; ++g)
    {
        simd::store (e.dcState + g * c4, dcLanes[g]);
        simd::store (e.lowCutState + g * c4, lowCutLanes[g]);
        simd::store (e.dampingState + g * c4, dampingLanes[g]);
    }

    if (driftIdleFrom < count)
        drift.idleBlock (nb.feedback + driftIdleFrom * numLines, count - driftIdleFrom);
}

void DelayNetwork::pickKernels() noexcept
{
    using simd::float4;
    using simd::float8;
    const simd::Path path = simd::activePath();
    feedbackLoopRun[0] = simd::StampEach<&feedbackLoop<float4, false>, &feedbackLoop<float8, false>, &feedbackLoop<float8, false>>::of (path);
    feedbackLoopRun[1] = simd::StampEach<&feedbackLoop<float4, true>, &feedbackLoop<float8, true>, &feedbackLoop<float8, true>>::of (path);
    linePositionsRun = simd::StampEach<&linePositions<float4>, &linePositions<float8>, &linePositions<float8>>::of (path);
}

void DelayNetwork::process (const InputBlock& input, const SampleControls* controls, size_t stride, size_t count, Stages stages,
                            float* decodedLeft, float* decodedRight) noexcept
{
    prepareBlock (input, controls, stride, count, stages);
    feedbackLoopRun[stride == 0 ? 1 : 0](*this, controls, stride, count, stages.drift);
    decode (controls, stride, count, decodedLeft, decodedRight);
}

// The raw line outputs, before the feedback filters, to a stereo pair.
void DelayNetwork::decode (const SampleControls* controls, size_t stride, size_t count, float* decodedLeft, float* decodedRight) noexcept
{
    Scratch& nb = scratch;
    size_t from = 0;
    if (stride == 0 && ! (controls[0].monoSafe > 0.0f) && ! (controls[0].strength > 0.0f))
    {
        // decodePlain four samples at a time, one sample a lane: the lines' outputs transposed,
        // then each sum in decodePlain's order.
        using simd::float4;
        const auto transposed = [] (const float* raw, float4 (&r)[4]) __attribute__ ((always_inline))
        {
            // Four samples' lines 0..3 (or 4..7), eight floats apart, as four lanes of each line.
            const float4 s0 = simd::load<float4> (raw), s1 = simd::load<float4> (raw + 8);
            const float4 s2 = simd::load<float4> (raw + 16), s3 = simd::load<float4> (raw + 24);
            const float4 t0 = simd::interleavedLow (s0, s1), t1 = simd::interleavedLow (s2, s3);
            const float4 t2 = simd::interleavedHigh (s0, s1), t3 = simd::interleavedHigh (s2, s3);
            r[0] = simd::shuffle<0, 1, 4, 5> (t0, t1);
            r[1] = simd::shuffle<2, 3, 6, 7> (t0, t1);
            r[2] = simd::shuffle<0, 1, 4, 5> (t2, t3);
            r[3] = simd::shuffle<2, 3, 6, 7> (t2, t3);
        };
        for (; from + 4 <= count; from += 4)
        {
            const float* raw = nb.raw + from * numLines;
            float4 r[4], q[4];
            transposed (raw, r);
            transposed (raw + 4, q);
            const float4 l = ((((((r[0] + r[1]) - r[2]) - r[3]) + q[0]) + q[1]) - q[2]) - q[3];
            const float4 rr = ((((((r[0] - r[1]) - r[2]) + r[3]) + q[0]) - q[1]) - q[2]) + q[3];
            simd::store (decodedLeft + from, l * 0.35355338f);
            simd::store (decodedRight + from, rr * 0.35355338f);
        }
    }
    if (stride == 0 && controls[0].monoSafe <= 0.0f && controls[0].strength > 0.0f)
    {
        // Current's rotated plain decode at one strength for the whole block.
        decodePlainRotatedBlock (nb.raw, nb.decoderRotation, controls[0].strength, decodedLeft, decodedRight, count);
        from = count;
    }
    for (size_t n = from; n < count; ++n)
    {
        const SampleControls& c = controls[n * stride];
        const size_t at = n * numLines;
        const float* raw = nb.raw + at;
        const float* rotation = nb.decoderRotation + at;
        const float strength = c.strength;
        const float monoSafe = c.monoSafe;
        const bool rotated = strength > 0.0f;
        StereoPair decoded;
        if (monoSafe <= 0.0f)
        {
            decoded = rotated ? decodePlainRotated (raw, rotation, strength) : decodePlain (raw);
        }
        else if (monoSafe >= 1.0f)
        {
            decoded = rotated ? decodeMonoSafeRotated (raw, rotation, strength) : decodeMonoSafe (raw);
        }
        else
        {
            const StereoPair plain = rotated ? decodePlainRotated (raw, rotation, strength) : decodePlain (raw);
            const StereoPair safe = rotated ? decodeMonoSafeRotated (raw, rotation, strength) : decodeMonoSafe (raw);
            decoded = lerp (plain, safe, monoSafe);
        }
        decodedLeft[n] = decoded.left;
        decodedRight[n] = decoded.right;
    }
}

} // namespace quenor::dsp
