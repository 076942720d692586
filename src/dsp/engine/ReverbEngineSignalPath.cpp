// The per-sample path of ReverbEngine: the delay network, the blend of the characters and the
// output stages.

#include "dsp/engine/ReverbEngine.h"

#include "dsp/blocks/Blend.h"
#include "dsp/blocks/Hadamard.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/engine/InputGainCompensation.h"
#include "dsp/engine/OutputStages.h"
#include "dsp/engine/StereoDecoders.h"
#include "dsp/simd/FloatLanes.h"

#include <algorithm>

namespace quenor::dsp
{

namespace
{
// Input injection: the left input enters every line in phase, the right one with alternating
// signs, so the two channels reach the lines decorrelated.
constexpr float leftInjectionSigns[8] { 1, 1, 1, 1, 1, 1, 1, 1 };
constexpr float rightInjectionSigns[8] { 1, -1, 1, -1, 1, -1, 1, -1 };
constexpr float injectionScale = 0.35355338f; // 1 / sqrt 8

constexpr float twoPi = 6.2831855f;

// The tidal outputs blended by their weights; the later slot fades in over the earlier ones.
StereoPair blendTidal (const StereoPair out[3], float wF, float wU, float wS) noexcept
{
    StereoPair t = out[0];
    if (wU > 0.0f)
        t = wF > 0.0f ? lerp (t, out[1], wU / (wU + wF)) : out[1];
    if (wS > 0.0f)
        t = wU + wF > 0.0f ? lerp (t, out[2], wS / (wU + wF + wS)) : out[2];
    return t;
}

// The feedback filters of four lines: the line outputs r, the DC blocker, the low cut and the
// damping (its pole moved by the Current flow where dampingModulation is given), then the gain,
// all cross-faded to the frozen loop by frozen. The three filter states are the caller's
// registers, not memory: a store and reload each sample would lengthen every state's recursion.
// Forced inline: called twice a sample from the loop, where the controls it splats stay put.
__attribute__ ((always_inline)) inline Float4 feedbackFilters4 (Float4 r, Float4& dcState, Float4& lowCutState, Float4& dampingState, Float4 g,
                      const float* dampingModulation, float dc, float lowCut, float damping, float strength,
                      float frozen, float frozenGain) noexcept
{
    // Every ring value is 0 or a written value, within +-4 and finite (the write-back clamps it),
    // and the interpolation a + (b - a) f with f in [0, 1) stays within the two taps up to a few
    // rounding steps: the line outputs need no sanitising of their own.

    // 3 Hz DC blocker; only the frozen loop uses it.
    const Float4 dcOut = flushClampLanes (splat4 (1.0f - dc) * r + splat4 (dc) * dcState, 8.0f);
    dcState = dcOut;
    // r and dcOut are finite and within +-8, so their difference is finite: only the limit acts.
    const Float4 highPassed = clampSymmetricFinite (r - dcOut, 8.0f);

    // The low cut works on the line output itself, not on the DC-blocked value.
    const Float4 lowCutOut = flushClampLanes (splat4 (1.0f - lowCut) * r + splat4 (lowCut) * lowCutState, 8.0f);
    lowCutState = lowCutOut;
    const Float4 lowPassed = r - lowCutOut;

    Float4 pole = splat4 (damping);
    if (dampingModulation != nullptr)
        pole = clampRange4 (pole + splat4 (strength * 0.18f) * load4 (dampingModulation) * pole * splat4 (1.0f - damping), 0.0f, 0.9999f);
    const Float4 dampedState = flushClampLanes ((splat4 (1.0f) - pole) * lowPassed + pole * dampingState, 8.0f);
    dampingState = dampedState;
    // Flushed and limited to +-8 just above, so it is its own sanitised value.
    const Float4 damped = dampedState;

    // Frozen, the loop bypasses low cut and damping and runs at the fixed gain.
    const Float4 frozenLanes = splat4 (frozen);
    const Float4 signal = damped + (highPassed - damped) * frozenLanes;
    const Float4 gain = g + (splat4 (frozenGain) - g) * frozenLanes;
    return clampFinite4 (gain * signal, 4.0f);
}


#if QN_HAVE_WIDE_LANES
// The eight-lane forms of the lane helpers above (FloatLanes.h), the same operations per lane.
QN_WIDE_INLINE __m256 splat8 (float x) noexcept { return _mm256_set1_ps (x); }

QN_WIDE_INLINE __m256 clampSymmetricFinite8 (__m256 x, float limit) noexcept
{
    return _mm256_max_ps (_mm256_min_ps (x, splat8 (limit)), splat8 (-limit));
}

QN_WIDE_INLINE __m256 magnitude8 (__m256 x) noexcept
{
    return _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
}

QN_WIDE_INLINE __m256 clampFinite8 (__m256 x, float limit) noexcept
{
    const __m256 finite = _mm256_cmp_ps (magnitude8 (x), splat8 (3.40282347e38f), _CMP_LE_OS);
    return _mm256_and_ps (finite, clampSymmetricFinite8 (x, limit));
}

QN_WIDE_INLINE __m256 flushClamp8 (__m256 x, float limit) noexcept
{
    const __m256 m = magnitude8 (x);
    const __m256 keep = _mm256_and_ps (_mm256_cmp_ps (m, splat8 (1.0e-20f), _CMP_GE_OS), _mm256_cmp_ps (m, splat8 (3.40282347e38f), _CMP_LE_OS));
    return _mm256_and_ps (keep, clampSymmetricFinite8 (x, limit));
}

QN_WIDE_INLINE __m256 clampRange8 (__m256 x, float lo, float hi) noexcept
{
    const __m256 h = splat8 (hi), l = splat8 (lo);
    return _mm256_blendv_ps (_mm256_blendv_ps (x, l, _mm256_cmp_ps (x, l, _CMP_LT_OS)), h, _mm256_cmp_ps (x, h, _CMP_GT_OS));
}

// feedbackFilters4 for all eight lines.
QN_WIDE_INLINE __m256 feedbackFilters8 (__m256 r, __m256& dcState, __m256& lowCutState, __m256& dampingState, __m256 g,
                                        const float* dampingModulation, float dc, float lowCut, float damping, float strength,
                                        float frozen, float frozenGain) noexcept
{
    const __m256 dcOut = flushClamp8 (_mm256_add_ps (_mm256_mul_ps (splat8 (1.0f - dc), r), _mm256_mul_ps (splat8 (dc), dcState)), 8.0f);
    dcState = dcOut;
    const __m256 highPassed = clampSymmetricFinite8 (_mm256_sub_ps (r, dcOut), 8.0f);

    const __m256 lowCutOut = flushClamp8 (_mm256_add_ps (_mm256_mul_ps (splat8 (1.0f - lowCut), r), _mm256_mul_ps (splat8 (lowCut), lowCutState)), 8.0f);
    lowCutState = lowCutOut;
    const __m256 lowPassed = _mm256_sub_ps (r, lowCutOut);

    __m256 pole = splat8 (damping);
    if (dampingModulation != nullptr)
    {
        const __m256 moved = _mm256_mul_ps (_mm256_mul_ps (_mm256_mul_ps (splat8 (strength * 0.18f), _mm256_loadu_ps (dampingModulation)), pole),
                                            splat8 (1.0f - damping));
        pole = clampRange8 (_mm256_add_ps (pole, moved), 0.0f, 0.9999f);
    }
    const __m256 damped = flushClamp8 (_mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (splat8 (1.0f), pole), lowPassed), _mm256_mul_ps (pole, dampingState)), 8.0f);
    dampingState = damped;

    const __m256 frozenLanes = splat8 (frozen);
    const __m256 signal = _mm256_add_ps (damped, _mm256_mul_ps (_mm256_sub_ps (highPassed, damped), frozenLanes));
    const __m256 gain = _mm256_add_ps (g, _mm256_mul_ps (_mm256_sub_ps (splat8 (frozenGain), g), frozenLanes));
    return clampFinite8 (_mm256_mul_ps (gain, signal), 4.0f);
}

// hadamard8 in one register: each butterfly's sum where the lane takes the lower partner, and
// lower minus upper where it takes the upper one, as the scalar transform pairs them.
QN_WIDE_INLINE __m256 hadamard8Lanes (__m256 v) noexcept
{
    __m256 partner = _mm256_permute_ps (v, _MM_SHUFFLE (2, 3, 0, 1));
    v = _mm256_blend_ps (_mm256_add_ps (v, partner), _mm256_sub_ps (partner, v), 0xaa);
    partner = _mm256_permute_ps (v, _MM_SHUFFLE (1, 0, 3, 2));
    v = _mm256_blend_ps (_mm256_add_ps (v, partner), _mm256_sub_ps (partner, v), 0xcc);
    partner = _mm256_permute2f128_ps (v, v, 1);
    v = _mm256_blend_ps (_mm256_add_ps (v, partner), _mm256_sub_ps (partner, v), 0xf0);
    return _mm256_mul_ps (v, splat8 (0.35355338f));
}
#endif

} // namespace

void ReverbEngine::process (float* left, float* right, int numSamples)
{
    if (! prepared || left == nullptr || right == nullptr || numSamples <= 0)
        return;

    tidalSlots[1].network->setTransport (transport);
    // A block without its own transport runs with the defaults.
    transport = TransportInfo {};

    for (int start = 0; start < numSamples; start += static_cast<int> (maxInputBlock))
    {
        const auto count = std::min (static_cast<size_t> (numSamples - start), maxInputBlock);
        processInputSide (left + start, right + start, count);
        // Only setParameters starts a ramp, so smoothers idle now stay idle for the whole block,
        // and an idle smoother's next value is its current one.
        size_t stride = 0;
        if (smoothersIdle())
        {
            blockControls[0] = nextControls();
        }
        else
        {
            for (size_t n = 0; n < count; ++n)
                blockControls[n] = nextControls();
            stride = 1;
        }
        processBlock (left + start, right + start, count, stride);
    }
}

// The input's clamp, pre-delay and diffusion and the Bloom and Veil input stages, for count
// samples (at most maxInputBlock).
void ReverbEngine::processInputSide (const float* left, const float* right, size_t count) noexcept
{
    InputBlock& b = inputBlock;
    for (size_t n = 0; n < count; ++n)
    {
        b.inLeft[n] = clampFinite (left[n], 4.0f);
        b.inRight[n] = clampFinite (right[n], 4.0f);
    }
    if (preDelaySamples.countdown <= 0)
    {
        // Idle, the smoother gives its current value for the whole block.
        DelayLine::writeAndReadPairBlock (preDelayLines[0], preDelayLines[1], b.inLeft, b.inRight, preDelaySamples.next(), b.left, b.right, count);
    }
    else
    {
        for (size_t n = 0; n < count; ++n)
            DelayLine::writeAndReadPair (preDelayLines[0], preDelayLines[1], b.inLeft[n], b.inRight[n], preDelaySamples.next(), b.left[n], b.right[n]);
    }
    processAllpassChainPairBlock (inputDiffuserLeft, inputDiffuserRight, b.left, b.right, count);

    // The character input stages run every sample, so a cross-fade needs no warm-up.
    bloom.tickBlock (b.left, b.right, b.bloomLeft, b.bloomRight, count);
    veil.tickBlock (b.left, b.right, b.veilLeft, b.veilRight, count);
}

// Every smoother's next value and what the sample path derives from them alone.
ReverbEngine::SampleControls ReverbEngine::nextControls() noexcept
{
    SampleControls c;
    c.wB = bloomWeight.next();
    c.wC = currentWeight.next();
    c.wD = driftWeight.next();
    c.wF = fathomWeight.next();
    c.wU = undertowWeight.next();
    c.wS = spumeWeight.next();
    c.wT = tidalWeight.next();
    c.wV = veilWeight.next();
    const float e = smoothstep (clampRange (evolutionAmount.next(), 0.0f, 1.0f));
    c.e = e;
    // The tidal weights stay out of it: the delay network keeps running under a tidal character.
    const float wDef = clampRange (1.0f - c.wB - c.wC - c.wD - c.wV, 0.0f, 1.0f);

    c.strength = (0.94f * e + 0.06f) * c.wC;
    c.bloomAmount = (0.92f * e + 0.08f) * c.wB;
    c.veilAmount = (0.96f * e + 0.04f) * c.wV;
    c.inputGain = inputGainCompensation (c.bloomAmount, c.veilAmount);

    // The Current character's own LFO depth fades as (1 - e)^2 while its flow modulation grows.
    const float rate = static_cast<float> (sampleRate);
    c.size = sizeScale.next();
    c.depth = (((1.0f - e) * c.wC * (1.0f - e) + wDef) * (6.25e-4f * e + 2.5e-5f)
               + (4.7e-4f * e + 3e-5f) * c.wB
               + (8e-5f * e + 2e-5f) * c.wD
               + (3.8e-4f * e + 2e-5f) * c.wV)
              * rate;
    c.flowDepth = rate * 0.00022f * c.strength;
    c.lowCut = lowCutCoef.next();
    c.damping = dampingCoef.next();
    c.frozen = freezeAmount.next();
    c.frozenGain = 0.9995f - 0.0009999871f * c.wB; // 0.9995 .. 0.9985 by the Bloom weight
    for (int i = 0; i < numLines; ++i)
        c.gains[i] = lineGain[i].next();

    c.monoSafe = monoSafeAmount.next();
    c.harmony = harmonyAmount.next();
    c.width = widthAmount.next();
    c.mix = mixAmount.next();
    return c;
}

bool ReverbEngine::smoothersIdle() const noexcept
{
    bool idle = true;
    for (const LinearSmoother* s : { &bloomWeight, &currentWeight, &driftWeight, &fathomWeight, &undertowWeight, &spumeWeight,
                                     &tidalWeight, &veilWeight, &evolutionAmount, &sizeScale, &lowCutCoef, &dampingCoef,
                                     &freezeAmount, &monoSafeAmount, &harmonyAmount, &widthAmount, &mixAmount })
        idle = idle && s->countdown <= 0;
    for (const auto& s : lineGain)
        idle = idle && s.countdown <= 0;
    return idle;
}

// Each stage keeps its own state and takes nothing back from a later one, so running each over
// the block in turn does every floating-point operation of sample-by-sample running, in the same
// order; only the stages' interleaving changes.
void ReverbEngine::processBlock (float* left, float* right, size_t count, size_t stride) noexcept
{
    // The tidal networks read the input as it came in; it is overwritten only at the end.
    runTidalSlots (left, right, count, stride);

    runDelayNetwork (count, stride);

    SignalBlock& s = signalBlock;
    // Controls holding still with no tidal weight: the blend and the mix below reduce to a copy
    // and a plain cross-fade.
    const bool untidal = stride == 0 && ! (blockControls[0].wT > 0.0f);
    for (size_t n = 0; n < count && untidal; ++n)
    {
        s.mainLeft[n] = s.decodedLeft[n];
        s.mainRight[n] = s.decodedRight[n];
    }
    for (size_t n = 0; n < count && ! untidal; ++n)
    {
        const SampleControls& c = blockControls[n * stride];
        float mainLeft = s.decodedLeft[n], mainRight = s.decodedRight[n];
        if (c.wT > 0.0f)
        {
            const StereoPair tidalOut[numTidalSlots] { { s.tidalLeft[0][n], s.tidalRight[0][n] },
                                                       { s.tidalLeft[1][n], s.tidalRight[1][n] },
                                                       { s.tidalLeft[2][n], s.tidalRight[2][n] } };
            StereoPair t = blendTidal (tidalOut, c.wF, c.wU, c.wS);
            t = { clampFinite (t.left, 8.0f), clampFinite (t.right, 8.0f) };
            const StereoPair m = c.wT >= 1.0f ? t : lerp (StereoPair { mainLeft, mainRight }, t, c.wT);
            mainLeft = m.left;
            mainRight = m.right;
        }
        s.mainLeft[n] = mainLeft;
        s.mainRight[n] = mainRight;
    }

    runHarmony (count, stride);
    runWidth (count, stride);

    // Focus, in place on the wet block.
    focusStage.process (inputBlock.inLeft, inputBlock.inRight, s.wetLeft, s.wetRight, static_cast<int> (count));

    size_t from = 0;
    if (untidal)
    {
        // Four samples at a time: y = in + (wet - in) mix, then flushClamp8 (clampFinite (y, 8)),
        // which is flushClampLanes (y, 8): a non-finite y gives 0 either way, a finite one below
        // 1e-20 gives (+)0, and the rest is y limited to +-8.
        const Float4 mix = splat4 (blockControls[0].mix);
        for (; from + 4 <= count; from += 4)
        {
            const Float4 inL = load4 (inputBlock.inLeft + from), inR = load4 (inputBlock.inRight + from);
            store4 (left + from, flushClampLanes (inL + (load4 (s.wetLeft + from) - inL) * mix, 8.0f));
            store4 (right + from, flushClampLanes (inR + (load4 (s.wetRight + from) - inR) * mix, 8.0f));
        }
    }
    for (size_t n = from; n < count; ++n)
    {
        const SampleControls& c = blockControls[n * stride];
        const float inL = inputBlock.inLeft[n], inR = inputBlock.inRight[n];
        const StereoPair focused { s.wetLeft[n], s.wetRight[n] };
        const float wT = c.wT;

        // Mix; the tidal characters' soft clip acts after it, on dry and wet alike.
        const float mix = c.mix;
        StereoPair y { lerp (inL, focused.left, mix), lerp (inR, focused.right, mix) };
        if (wT > 0.0f)
        {
            if (mix >= 1.0f)
                y = wT >= 1.0f ? focused : lerp (y, focused, wT);
            const StereoPair clipped { softClip (y.left), softClip (y.right) };
            y = wT >= 1.0f ? clipped : lerp (y, clipped, wT);
        }

        if (wT >= 1.0f)
        {
            left[n] = flushDenormalClamp8 (y.left);
            right[n] = flushDenormalClamp8 (y.right);
        }
        else
        {
            left[n] = flushClamp8 (clampFinite (y.left, 8.0f));
            right[n] = flushClamp8 (clampFinite (y.right, 8.0f));
        }
    }
}

// Each slot depends only on the input and its own weight, so it runs over the block on its own:
// processing through the samples where its weight is above 0, idling through the others.
void ReverbEngine::runTidalSlots (const float* left, const float* right, size_t count, size_t stride) noexcept
{
    SignalBlock& s = signalBlock;
    if (stride == 0)
    {
        const SampleControls& c = blockControls[0];
        if (! (c.wF > 0.0f) && ! (c.wU > 0.0f) && ! (c.wS > 0.0f))
        {
            // Every slot idles through the whole block: the per-sample path would find one idle
            // run per slot, clear its leveller if it ran before, and idle the network through
            // the block. Nothing reads the dry input then, and processBlock reads the slot
            // outputs only where wT > 0, so their zeros are written only for that.
            const bool outputsRead = c.wT > 0.0f;
            for (int k = 0; k < numTidalSlots; ++k)
            {
                auto& slot = tidalSlots[static_cast<size_t> (k)];
                if (tidalActive[k])
                {
                    slot.leveller.clear();
                    tidalActive[k] = false;
                }
                slot.network->idleBlock (count);
                if (outputsRead)
                {
                    std::fill (s.tidalLeft[k], s.tidalLeft[k] + count, 0.0f);
                    std::fill (s.tidalRight[k], s.tidalRight[k] + count, 0.0f);
                }
            }
            return;
        }
    }

    float dryLeft[maxInputBlock], dryRight[maxInputBlock];
    for (size_t n = 0; n < count; ++n)
    {
        // The networks see the input as it came in, with the wider clamp.
        dryLeft[n] = clampFinite (left[n], 8.0f);
        dryRight[n] = clampFinite (right[n], 8.0f);
    }

    for (int k = 0; k < numTidalSlots; ++k)
    {
        auto& slot = tidalSlots[static_cast<size_t> (k)];
        float* outLeft = s.tidalLeft[k];
        float* outRight = s.tidalRight[k];
        const auto weight = [this, k, stride] (size_t n)
        {
            const SampleControls& c = blockControls[n * stride];
            return k == 0 ? c.wF : (k == 1 ? c.wU : c.wS);
        };

        for (size_t from = 0; from < count;)
        {
            const bool active = weight (from) > 0.0f;
            size_t to = from + 1;
            while (to < count && (weight (to) > 0.0f) == active)
                ++to;
            const size_t run = to - from;

            if (active)
            {
                slot.network->processBlock (dryLeft + from, dryRight + from, outLeft + from, outRight + from, run);
                for (size_t n = from; n < to; ++n)
                {
                    const StereoPair p = slot.leveller.process (dryLeft[n], dryRight[n], { outLeft[n], outRight[n] });
                    outLeft[n] = p.left;
                    outRight[n] = p.right;
                }
                tidalActive[k] = true;
            }
            else
            {
                if (tidalActive[k])
                {
                    slot.leveller.clear();
                    tidalActive[k] = false;
                }
                slot.network->idleBlock (run);
                std::fill (outLeft + from, outLeft + to, 0.0f);
                std::fill (outRight + from, outRight + to, 0.0f);
            }
            from = to;
        }
    }
}

// The analyser's estimates retune Harmony: an estimate completed by sample n's input takes effect
// from sample n's tick on, so Harmony runs in segments between them.
void ReverbEngine::runHarmony (size_t count, size_t stride) noexcept
{
    SignalBlock& s = signalBlock;
    for (size_t n = 0; n < count; ++n)
        s.harmonyAmount[n] = blockControls[n * stride].harmony;

    // Harmony takes the Freeze parameter itself, not the smoothed amount.
    const float freeze = params.freeze ? 1.0f : 0.0f;
    size_t from = 0;
    if (params.autoHarmony)
    {
        for (size_t pushed = 0; pushed < count;)
        {
            bool estimated = false;
            pushed += chroma.pushUntilEstimate (inputBlock.inLeft + pushed, inputBlock.inRight + pushed, count - pushed, estimated);
            if (! estimated)
                break;
            // Sample n's input completed the estimate.
            const size_t n = pushed - 1;
            harmonyBank.process (s.mainLeft + from, s.mainRight + from, s.harmonyAmount + from, freeze,
                                 s.harmonisedLeft + from, s.harmonisedRight + from, n - from);
            const auto& profile = chroma.getProfile();
            harmonyBank.retune (profile, profile.strength);
            from = n;
        }
    }
    harmonyBank.process (s.mainLeft + from, s.mainRight + from, s.harmonyAmount + from, freeze,
                         s.harmonisedLeft + from, s.harmonisedRight + from, count - from);
}

void ReverbEngine::updateTidalAnchors (const float (&slotWeights)[numTidalSlots]) noexcept
{
    for (int k = 0; k < numTidalSlots; ++k)
    {
        if (slotWeights[k] > 0.0f)
        {
            tidalAnchorActive[k] = true;
        }
        else if (tidalAnchorActive[k])
        {
            tidalSlots[static_cast<size_t> (k)].subAnchorFilter.clear();
            tidalAnchorActive[k] = false;
        }
    }
}

// Width, or the mono-safe Sub Anchor; both run every sample. Under a tidal character, its
// energy-preserving width and the slots' own Sub Anchors.
void ReverbEngine::runWidth (size_t count, size_t stride) noexcept
{
    SignalBlock& s = signalBlock;
    if (stride == 0 && ! (blockControls[0].wT > 0.0f))
    {
        // The controls hold still and no tidal character sounds: the slots' Sub Anchor flags
        // settle at the first sample (each later one repeats it), and only the main width and
        // Sub Anchor run.
        const SampleControls& c = blockControls[0];
        const float slotWeights[numTidalSlots] { c.wF, c.wU, c.wS };
        updateTidalAnchors (slotWeights);
        for (size_t n = 0; n < count; ++n)
        {
            const float l = s.harmonisedLeft[n], r = s.harmonisedRight[n];
            const StereoPair wet = lerp (msWidth (l, r, c.width), SubAnchor (subAnchorFilter, l, r, c.width), c.monoSafe);
            s.wetLeft[n] = wet.left;
            s.wetRight[n] = wet.right;
        }
        return;
    }

    for (size_t n = 0; n < count; ++n)
    {
        const SampleControls& c = blockControls[n * stride];
        const StereoPair harmonised { s.harmonisedLeft[n], s.harmonisedRight[n] };
        const float width = c.width;
        const float monoSafe = c.monoSafe;
        const float wT = c.wT;
        const float slotWeights[numTidalSlots] { c.wF, c.wU, c.wS };

        const StereoPair plainWidth = msWidth (harmonised.left, harmonised.right, width);
        const StereoPair anchored = SubAnchor (subAnchorFilter, harmonised.left, harmonised.right, width);
        StereoPair wet = lerp (plainWidth, anchored, monoSafe);

        updateTidalAnchors (slotWeights);

        if (wT > 0.0f)
        {
            StereoPair tidalWet = energyPreservingWidth (harmonised, width);
            StereoPair slotAnchored[numTidalSlots] {};
            for (int k = 0; k < numTidalSlots; ++k)
                if (slotWeights[k] > 0.0f)
                    slotAnchored[k] = SubAnchor (tidalSlots[static_cast<size_t> (k)].subAnchorFilter, tidalWet.left, tidalWet.right, 1.0f);
            if (monoSafe > 0.0f)
                tidalWet = lerp (tidalWet, blendTidal (slotAnchored, c.wF, c.wU, c.wS), monoSafe);
            wet = wT >= 1.0f ? tidalWet : lerp (wet, tidalWet, wT);
        }
        s.wetLeft[n] = wet.left;
        s.wetRight[n] = wet.right;
    }
}

// The delay network's values that do not depend on what the lines hold, for the whole block:
// every per-sample step here is the one the feedback loop used to take at that sample, in the
// same order within its own state (the LFOs, the flow field, Bloom's LFOs, the write positions).
// One sample's part of the network's block pass that is not per line: the flow's step (its
// damping and decoder values kept for the loop while it flows) and the input the lines take.
__attribute__ ((always_inline)) inline ReverbEngine::NetworkSampleInput ReverbEngine::networkSampleInput (size_t n, const SampleControls& c,
                                                                                                       bool flowIdle) noexcept
{
    NetworkBlock& nb = networkBlock;
    const size_t at = n * numLines;
    NetworkSampleInput in;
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

    const float xL = inputBlock.left[n], xR = inputBlock.right[n];
    const float bloomAmount = c.bloomAmount;
    const float veilAmount = c.veilAmount;
    float yL = xL, yR = xR;
    if (bloomAmount > 0.0f)
    {
        yL = lerp (xL, inputBlock.bloomLeft[n], bloomAmount);
        yR = lerp (xR, inputBlock.bloomRight[n], bloomAmount);
    }
    if (veilAmount > 0.0f)
    {
        yL = yL + (inputBlock.veilLeft[n] - xL) * veilAmount;
        yR = yR + (inputBlock.veilRight[n] - xR) * veilAmount;
    }
    in.left = clampFinite (c.inputGain * yL, 8.0f);
    in.right = clampFinite (c.inputGain * yR, 8.0f);
    in.open = 1.0f - c.frozen; // frozen, no new input enters the lines
    return in;
}

#if QN_HAVE_WIDE_LANES
// The per-line part of prepareNetworkBlock's sample loop with the eight lines in one register:
// the same operations lane by lane.
void ReverbEngine::networkPositionsWide (size_t count, size_t stride, bool flowIdle) noexcept
{
    NetworkBlock& nb = networkBlock;
    __m256i write = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (lineWrite));
    const __m256i size = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (lineSize));
    const __m256 longest = _mm256_loadu_ps (longestLineDelay);
    const __m256 base = _mm256_loadu_ps (baseDelay);
    const __m256 signsLeft = _mm256_loadu_ps (leftInjectionSigns);
    const __m256 signsRight = _mm256_loadu_ps (rightInjectionSigns);
    const __m256 one = _mm256_set1_ps (1.0f);
    for (size_t n = 0; n < count; ++n)
    {
        const SampleControls& c = blockControls[n * stride];
        const size_t at = n * numLines;
        const NetworkSampleInput in = networkSampleInput (n, c, flowIdle);

        __m256 delay = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (nb.sines + at), _mm256_set1_ps (c.depth)), _mm256_mul_ps (_mm256_set1_ps (c.size), base));
        if (in.flowing)
            delay = _mm256_add_ps (delay, _mm256_mul_ps (_mm256_set1_ps (c.flowDepth), _mm256_loadu_ps (in.flow->delayModulation)));
        if (in.bloomActive)
            delay = _mm256_add_ps (delay, _mm256_mul_ps (_mm256_loadu_ps (nb.bloomOffsets + at), _mm256_set1_ps (c.bloomAmount)));

        const __m256 finite = _mm256_cmp_ps (_mm256_and_ps (delay, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff))), _mm256_set1_ps (3.40282347e38f), _CMP_LE_OS);
        const __m256 ranged = _mm256_blendv_ps (_mm256_blendv_ps (delay, one, _mm256_cmp_ps (delay, one, _CMP_LT_OS)), longest,
                                                _mm256_cmp_ps (delay, longest, _CMP_GT_OS));
        const __m256 limited = _mm256_blendv_ps (one, ranged, finite);

        const __m256 injected = _mm256_mul_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (in.right), signsRight),
                                                                             _mm256_mul_ps (_mm256_set1_ps (in.left), signsLeft)),
                                                              _mm256_set1_ps (injectionScale)),
                                               _mm256_set1_ps (in.open));
        _mm256_storeu_ps (nb.injected + at, injected);

        // As in the baseline loop: whole part write - ceil (limited), fraction ceil (limited) - limited.
        const __m256i whole = _mm256_cvttps_epi32 (limited);
        const __m256 wholeF = _mm256_cvtepi32_ps (whole);
        const __m256 below = _mm256_cmp_ps (wholeF, limited, _CMP_LT_OS);
        const __m256i ceiling = _mm256_sub_epi32 (whole, _mm256_castps_si256 (below));
        const __m256 ceilingF = _mm256_add_ps (wholeF, _mm256_and_ps (below, one));
        __m256i k = _mm256_sub_epi32 (write, ceiling);
        k = _mm256_add_epi32 (k, _mm256_and_si256 (_mm256_cmpgt_epi32 (_mm256_setzero_si256(), k), size));
        __m256i next = _mm256_add_epi32 (k, _mm256_set1_epi32 (1));
        next = _mm256_andnot_si256 (_mm256_cmpeq_epi32 (next, size), next);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (nb.readIndex + at), k);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (nb.readNext + at), next);
        _mm256_storeu_ps (nb.readFraction + at, _mm256_sub_ps (ceilingF, limited));
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (nb.writeIndex + at), write);
        const __m256i stepped = _mm256_add_epi32 (write, _mm256_set1_epi32 (1));
        write = _mm256_andnot_si256 (_mm256_cmpeq_epi32 (stepped, size), stepped);
    }
    _mm256_storeu_si256 (reinterpret_cast<__m256i*> (lineWrite), write);
}
#endif

void ReverbEngine::prepareNetworkBlock (size_t count, size_t stride) noexcept
{
    NetworkBlock& nb = networkBlock;

    // Bloom's line offsets where it is active and Drift's LFO sines while it is, a block at a time
    // while the controls hold still.
    const SampleControls& first = blockControls[0];
    if (stride == 0 && first.wD > 0.0f)
    {
        drift.lfoSinesAhead (nb.driftSines, count);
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
            const SampleControls& c = blockControls[n];
            bloom.lineModulations (c.e, c.wB > 0.0f, nb.bloomOffsets + n * numLines);
        }
    }

    // The LFO turns of every sample and their sines (the same library calls on the same
    // arguments, out of the way of the loop that uses them). Idle Bloom LFOs and flow rotators
    // step in the same loop: short independent recursions whose latency hides under the eight
    // sine calls of each sample (none of which depends on them).
    {
        const Float4 one = splat4 (1.0f), turn = splat4 (twoPi);
        Float4 phase[2] { load4 (lfoPhase), load4 (lfoPhase + 4) };
        const Float4 increment[2] { load4 (lfoIncrement), load4 (lfoIncrement + 4) };
        for (size_t n = 0; n < count; ++n)
        {
            float* sines = nb.sines + n * numLines;
            for (int h = 0; h < 2; ++h)
            {
                store4 (sines + 4 * h, phase[h] * turn);
                const Float4 next = phase[h] + increment[h];
                phase[h] = select (greaterOrEqual (next, one), next - one, next);
            }
            if (bloomIdle)
                bloom.skipLineModulation();
            if (flowIdle)
                currentFlow.tickIdle (1);
            for (int i = 0; i < numLines; ++i)
                sines[i] = std::sin (sines[i]);
        }
        store4 (lfoPhase, phase[0]);
        store4 (lfoPhase + 4, phase[1]);
    }

#if defined(__SSE2__)
    __m128i write[2] { _mm_loadu_si128 (reinterpret_cast<const __m128i*> (lineWrite)),
                       _mm_loadu_si128 (reinterpret_cast<const __m128i*> (lineWrite + 4)) };
#else
    int32_t write[numLines];
    for (int i = 0; i < numLines; ++i)
        write[i] = lineWrite[i];
#endif

#if QN_HAVE_WIDE_LANES
    if (networkWide)
    {
        networkPositionsWide (count, stride, flowIdle);
        return;
    }
#endif

    for (size_t n = 0; n < count; ++n)
    {
        const SampleControls& c = blockControls[n * stride];
        const size_t at = n * numLines;
        const NetworkSampleInput in = networkSampleInput (n, c, flowIdle);
        const FlowState& flow = *in.flow;
        const bool flowing = in.flowing;
        const bool bloomActive = in.bloomActive;
        const float* bloomOffsets = nb.bloomOffsets + at;
        const float bloomAmount = c.bloomAmount;
        const float fL = in.left, fR = in.right, open = in.open;

        for (int h = 0; h < numLines; h += 4)
        {
            Float4 delay = load4 (nb.sines + at + h) * splat4 (c.depth) + splat4 (c.size) * load4 (baseDelay + h);
            if (flowing)
                delay = delay + splat4 (c.flowDepth) * load4 (flow.delayModulation + h);
            if (bloomActive)
                delay = delay + load4 (bloomOffsets + h) * splat4 (bloomAmount);

            // As DelayLine::read: the delay limited to [1, N - 2], a non-finite one reading at 1.
            const Float4 one = splat4 (1.0f);
            const Float4 longest = load4 (longestLineDelay + h);
            const Float4 finite = lessOrEqual (absolute (delay), splat4 (3.40282347e38f));
            const Float4 limited = select (finite, select (greaterThan (delay, longest), longest, select (lessThan (delay, one), one, delay)), one);

            const Float4 injected = (splat4 (fR) * load4 (rightInjectionSigns + h) + splat4 (fL) * load4 (leftInjectionSigns + h))
                                    * splat4 (injectionScale) * splat4 (open);
            store4 (nb.injected + at + h, injected);

            // The read position is write - limited, plus N where that is below 0, taken in double
            // by DelayLine: with limited in [1, N - 2] (a float) and write a whole number below
            // N < 2^31, the double difference is exact, so its whole part is write - ceil (limited)
            // (plus N below 0) and its fraction ceil (limited) - limited, which is exact in float
            // too (ceil (limited) lies in [limited, 2 limited] for limited >= 1). Below 2^23 the
            // truncated value plus 1 is exact; from 2^23 on every float is whole.
#if defined(__SSE2__)
            const __m128 l = limited.v;
            const __m128i whole = _mm_cvttps_epi32 (l);
            const __m128 wholeF = _mm_cvtepi32_ps (whole);
            const __m128 below = _mm_cmplt_ps (wholeF, l);
            const __m128i ceiling = _mm_sub_epi32 (whole, _mm_castps_si128 (below)); // a true mask is -1
            const __m128 ceilingF = _mm_add_ps (wholeF, _mm_and_ps (below, _mm_set1_ps (1.0f)));
            const __m128i size = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (lineSize + h));
            __m128i& w = write[h / 4];
            __m128i k = _mm_sub_epi32 (w, ceiling);
            k = _mm_add_epi32 (k, _mm_and_si128 (_mm_cmplt_epi32 (k, _mm_setzero_si128()), size));
            __m128i next = _mm_add_epi32 (k, _mm_set1_epi32 (1));
            next = _mm_andnot_si128 (_mm_cmpeq_epi32 (next, size), next);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (nb.readIndex + at + h), k);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (nb.readNext + at + h), next);
            _mm_storeu_ps (nb.readFraction + at + h, _mm_sub_ps (ceilingF, l));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (nb.writeIndex + at + h), w);
            const __m128i stepped = _mm_add_epi32 (w, _mm_set1_epi32 (1));
            w = _mm_andnot_si128 (_mm_cmpeq_epi32 (stepped, size), stepped);
#else
            float lanes[4];
            store4 (lanes, limited);
            for (int j = 0; j < 4; ++j)
            {
                const int i = h + j;
                const size_t lane = at + static_cast<size_t> (i);
                const float lj = lanes[j];
                int32_t ceiling = static_cast<int32_t> (lj);
                float ceilingF = static_cast<float> (ceiling);
                if (ceilingF < lj)
                {
                    ++ceiling;
                    ceilingF += 1.0f;
                }
                int32_t k = write[i] - ceiling;
                if (k < 0)
                    k += lineSize[i];
                nb.readIndex[lane] = k;
                nb.readNext[lane] = k + 1 == lineSize[i] ? 0 : k + 1;
                nb.readFraction[lane] = ceilingF - lj;
                nb.writeIndex[lane] = write[i];
                write[i] = write[i] + 1 == lineSize[i] ? 0 : write[i] + 1;
            }
#endif
        }
    }

#if defined(__SSE2__)
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (lineWrite), write[0]);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (lineWrite + 4), write[1]);
#else
    for (int i = 0; i < numLines; ++i)
        lineWrite[i] = write[i];
#endif
}

// The feedback loop. Holding still (one control entry for the block), the controls are copied
// where no store of the loop can reach them, so what follows from them alone leaves the loop.
template <bool holdStill>
void ReverbEngine::runFeedbackLoop (size_t count, size_t stride) noexcept
{
    NetworkBlock& nb = networkBlock;
    const float dc = dcCoefficient;
    size_t driftIdleFrom = 0;
    SampleControls held {};
    if (holdStill)
        held = blockControls[0];
    // The filter states live in registers for the block: nothing else reads them meanwhile.
    Float4 dcLanes0 = load4 (dcState), dcLanes1 = load4 (dcState + 4);
    Float4 lowCutLanes0 = load4 (lowCutState), lowCutLanes1 = load4 (lowCutState + 4);
    Float4 dampingLanes0 = load4 (dampingState), dampingLanes1 = load4 (dampingState + 4);
    for (size_t n = 0; n < count; ++n)
    {
        const SampleControls& c = holdStill ? held : blockControls[n * stride];
        const size_t at = n * numLines;

        // Read before this sample's write, each tap exactly as DelayLine::read.
        float* raw = nb.raw + at;
        Float4 rawLanes[2];
        {
            float a[numLines], b[numLines];
            for (int i = 0; i < numLines; ++i)
            {
                const float* ring = lineRing[i];
                a[i] = ring[nb.readIndex[at + static_cast<size_t> (i)]];
                b[i] = ring[nb.readNext[at + static_cast<size_t> (i)]];
            }
            for (int h = 0; h < 2; ++h)
            {
                const Float4 av = load4 (a + 4 * h);
                rawLanes[h] = av + (load4 (b + 4 * h) - av) * load4 (nb.readFraction + at + 4 * static_cast<size_t> (h));
                store4 (raw + 4 * h, rawLanes[h]);
            }
        }

        float fb[numLines];
        const float strength = c.strength;
        const bool modulated = strength > 0.0f;
        store4 (fb, feedbackFilters4 (rawLanes[0], dcLanes0, lowCutLanes0, dampingLanes0, load4 (c.gains),
                                      modulated ? nb.dampingModulation + at : nullptr, dc, c.lowCut, c.damping, strength, c.frozen,
                                      c.frozenGain));
        store4 (fb + 4, feedbackFilters4 (rawLanes[1], dcLanes1, lowCutLanes1, dampingLanes1, load4 (c.gains + 4),
                                          modulated ? nb.dampingModulation + at + 4 : nullptr, dc, c.lowCut, c.damping, strength,
                                          c.frozen, c.frozenGain));

        // Inactive, Drift only steps its filters and LFOs on these values and leaves them as they
        // are: those steps wait for a block of them (before the next active sample, or after the
        // loop), out of the way of the feedback.
        const float wD = c.wD;
        if (wD > 0.0f)
        {
            if (driftIdleFrom < n)
                drift.idleBlock (nb.feedback + driftIdleFrom * numLines, n - driftIdleFrom);
            driftIdleFrom = n + 1;
            drift.process (fb, (1.0f - c.frozen) * wD, c.e, true, holdStill ? nb.driftSines + at : nullptr,
                           holdStill ? nb.driftSteering + at : nullptr);
        }
        else
        {
            for (int h = 0; h < numLines; h += 4)
                store4 (nb.feedback + at + h, load4 (fb + h));
        }
        hadamard8 (fb);

        // Write-back.
        float written[numLines];
        for (int h = 0; h < numLines; h += 4)
            store4 (written + h, clampFinite4 (load4 (nb.injected + at + h) + load4 (fb + h), 4.0f));
        for (int i = 0; i < numLines; ++i)
            lineRing[i][nb.writeIndex[at + static_cast<size_t> (i)]] = written[i];
    }

    store4 (dcState, dcLanes0);
    store4 (dcState + 4, dcLanes1);
    store4 (lowCutState, lowCutLanes0);
    store4 (lowCutState + 4, lowCutLanes1);
    store4 (dampingState, dampingLanes0);
    store4 (dampingState + 4, dampingLanes1);

    if (driftIdleFrom < count)
        drift.idleBlock (nb.feedback + driftIdleFrom * numLines, count - driftIdleFrom);
}

#if QN_HAVE_WIDE_LANES
template <bool holdStill>
void ReverbEngine::runFeedbackLoopWide (size_t count, size_t stride) noexcept
{
    NetworkBlock& nb = networkBlock;
    const float dc = dcCoefficient;
    size_t driftIdleFrom = 0;
    SampleControls held {};
    if (holdStill)
        held = blockControls[0];
    __m256 dcLanes = _mm256_loadu_ps (dcState);
    __m256 lowCutLanes = _mm256_loadu_ps (lowCutState);
    __m256 dampingLanes = _mm256_loadu_ps (dampingState);
    for (size_t n = 0; n < count; ++n)
    {
        const SampleControls& c = holdStill ? held : blockControls[n * stride];
        const size_t at = n * numLines;

        // Both taps of every line from its ring (loads one by one: gathers are slower here).
        const int32_t* first = nb.readIndex + at;
        const int32_t* second = nb.readNext + at;
        float* const* ring = lineRing;
        const __m256 a = _mm256_setr_ps (ring[0][first[0]], ring[1][first[1]], ring[2][first[2]], ring[3][first[3]], ring[4][first[4]],
                                         ring[5][first[5]], ring[6][first[6]], ring[7][first[7]]);
        const __m256 b = _mm256_setr_ps (ring[0][second[0]], ring[1][second[1]], ring[2][second[2]], ring[3][second[3]], ring[4][second[4]],
                                         ring[5][second[5]], ring[6][second[6]], ring[7][second[7]]);
        const __m256 raw = _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), _mm256_loadu_ps (nb.readFraction + at)));
        _mm256_storeu_ps (nb.raw + at, raw);

        const float strength = c.strength;
        const bool modulated = strength > 0.0f;
        __m256 fb = feedbackFilters8 (raw, dcLanes, lowCutLanes, dampingLanes, _mm256_loadu_ps (c.gains),
                                      modulated ? nb.dampingModulation + at : nullptr, dc, c.lowCut, c.damping, strength, c.frozen,
                                      c.frozenGain);

        // Drift as in runFeedbackLoop.
        const float wD = c.wD;
        if (wD > 0.0f)
        {
            if (driftIdleFrom < n)
                drift.idleBlock (nb.feedback + driftIdleFrom * numLines, n - driftIdleFrom);
            driftIdleFrom = n + 1;
            float lanes[numLines];
            _mm256_storeu_ps (lanes, fb);
            drift.process (lanes, (1.0f - c.frozen) * wD, c.e, true, holdStill ? nb.driftSines + at : nullptr,
                           holdStill ? nb.driftSteering + at : nullptr);
            fb = _mm256_loadu_ps (lanes);
        }
        else
        {
            _mm256_storeu_ps (nb.feedback + at, fb);
        }
        fb = hadamard8Lanes (fb);

        float written[numLines];
        _mm256_storeu_ps (written, clampFinite8 (_mm256_add_ps (_mm256_loadu_ps (nb.injected + at), fb), 4.0f));
        for (int i = 0; i < numLines; ++i)
            lineRing[i][nb.writeIndex[at + static_cast<size_t> (i)]] = written[i];
    }

    _mm256_storeu_ps (dcState, dcLanes);
    _mm256_storeu_ps (lowCutState, lowCutLanes);
    _mm256_storeu_ps (dampingState, dampingLanes);

    if (driftIdleFrom < count)
        drift.idleBlock (nb.feedback + driftIdleFrom * numLines, count - driftIdleFrom);
}
#endif

void ReverbEngine::runDelayNetwork (size_t count, size_t stride) noexcept
{
    prepareNetworkBlock (count, stride);
#if QN_HAVE_WIDE_LANES
    if (networkWide)
    {
        if (stride == 0)
            runFeedbackLoopWide<true> (count, stride);
        else
            runFeedbackLoopWide<false> (count, stride);
    }
    else
#endif
    if (stride == 0)
        runFeedbackLoop<true> (count, stride);
    else
        runFeedbackLoop<false> (count, stride);
    NetworkBlock& nb = networkBlock;

    // Decode the raw line outputs, before the feedback filters.
    size_t from = 0;
#if defined(__SSE2__)
    if (stride == 0 && ! (blockControls[0].monoSafe > 0.0f) && ! (blockControls[0].strength > 0.0f))
    {
        // decodePlain four samples at a time, one sample a lane: the lines' outputs transposed,
        // then each sum in decodePlain's order.
        const __m128 scale = _mm_set1_ps (0.35355338f);
        for (; from + 4 <= count; from += 4)
        {
            const float* raw = nb.raw + from * numLines;
            __m128 r0 = _mm_loadu_ps (raw), r1 = _mm_loadu_ps (raw + 8), r2 = _mm_loadu_ps (raw + 16), r3 = _mm_loadu_ps (raw + 24);
            __m128 r4 = _mm_loadu_ps (raw + 4), r5 = _mm_loadu_ps (raw + 12), r6 = _mm_loadu_ps (raw + 20), r7 = _mm_loadu_ps (raw + 28);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _MM_TRANSPOSE4_PS (r4, r5, r6, r7);
            const __m128 l = _mm_sub_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_sub_ps (_mm_sub_ps (_mm_add_ps (r0, r1), r2), r3), r4), r5), r6), r7);
            const __m128 r = _mm_add_ps (_mm_sub_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_sub_ps (_mm_sub_ps (r0, r1), r2), r3), r4), r5), r6), r7);
            _mm_storeu_ps (signalBlock.decodedLeft + from, _mm_mul_ps (l, scale));
            _mm_storeu_ps (signalBlock.decodedRight + from, _mm_mul_ps (r, scale));
        }
    }
#endif
    if (stride == 0 && blockControls[0].monoSafe <= 0.0f && blockControls[0].strength > 0.0f)
    {
        // Current's rotated plain decode at one strength for the whole block.
        decodePlainRotatedBlock (nb.raw, nb.decoderRotation, blockControls[0].strength, signalBlock.decodedLeft,
                                 signalBlock.decodedRight, count);
        from = count;
    }
    for (size_t n = from; n < count; ++n)
    {
        const SampleControls& c = blockControls[n * stride];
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
        signalBlock.decodedLeft[n] = decoded.left;
        signalBlock.decodedRight[n] = decoded.right;
    }

    currentStrength = blockControls[(count - 1) * stride].strength;
}

} // namespace quenor::dsp
