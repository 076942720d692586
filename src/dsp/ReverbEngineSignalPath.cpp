// The per-sample path of ReverbEngine: the delay network, the blend of the characters and the
// output stages.

#include "dsp/ReverbEngine.h"

#include "dsp/Blend.h"
#include "dsp/FloatLanes.h"
#include "dsp/Hadamard.h"
#include "dsp/InputGainCompensation.h"
#include "dsp/OutputStages.h"
#include "dsp/Sanitisers.h"
#include "dsp/StereoDecoders.h"

#include <algorithm>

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

// The feedback filters of the eight lines (four lanes at a time): the line outputs raw (sanitised
// in place), the DC blocker, the low cut and the damping (its pole moved by the Current flow where
// dampingModulation is given), then the gain, all cross-faded to the frozen loop by frozen.
void feedbackFilters (float* raw, float* dcState, float* lowCutState, float* dampingState, const float* gains,
                      const float* dampingModulation, float dc, float lowCut, float damping, float strength,
                      float frozen, float frozenGain, float* fb) noexcept
{
    for (int h = 0; h < 8; h += 4)
    {
        const Float4 r = clampFinite4 (load4 (raw + h), 8.0f);
        store4 (raw + h, r);

        // 3 Hz DC blocker; only the frozen loop uses it.
        const Float4 dcOut = flushClampLanes (splat4 (1.0f - dc) * r + splat4 (dc) * load4 (dcState + h), 8.0f);
        store4 (dcState + h, dcOut);
        const Float4 highPassed = clampFinite4 (r - dcOut, 8.0f);

        // The low cut works on the line output itself, not on the DC-blocked value.
        const Float4 lowCutOut = flushClampLanes (splat4 (1.0f - lowCut) * r + splat4 (lowCut) * load4 (lowCutState + h), 8.0f);
        store4 (lowCutState + h, lowCutOut);
        const Float4 lowPassed = r - lowCutOut;

        Float4 pole = splat4 (damping);
        if (dampingModulation != nullptr)
            pole = clampRange4 (pole + splat4 (strength * 0.18f) * load4 (dampingModulation + h) * pole * splat4 (1.0f - damping), 0.0f, 0.9999f);
        const Float4 dampedState = flushClampLanes ((splat4 (1.0f) - pole) * lowPassed + pole * load4 (dampingState + h), 8.0f);
        store4 (dampingState + h, dampedState);
        const Float4 damped = clampFinite4 (dampedState, 8.0f);

        // Frozen, the loop bypasses low cut and damping and runs at the fixed gain.
        const Float4 frozenLanes = splat4 (frozen);
        const Float4 signal = damped + (highPassed - damped) * frozenLanes;
        const Float4 g = load4 (gains + h);
        const Float4 gain = g + (splat4 (frozenGain) - g) * frozenLanes;
        store4 (fb + h, clampFinite4 (gain * signal, 4.0f));
    }
}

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

// The eight lines' read-before-write taps, each exactly as DelayLine::read: the delay limited to
// [1, N - 2] (a non-finite one reads at 1), the position in double, linear interpolation.
void ReverbEngine::readLines (const float delays[numLines], float out[numLines]) const noexcept
{
    // Every limited delay lies in [1, N - 2] and the write position in [0, N), so one wrap puts the
    // position in [0, N): the whole part is the ring index itself, below 2^31 for any ring here.
    int32_t index[numLines];
    float frac[numLines];
#if defined(__SSE2__)
    float limited[numLines];
    for (int h = 0; h < numLines; h += 4)
    {
        const Float4 d = load4 (delays + h);
        const Float4 longest = load4 (longestLineDelay + h);
        const Float4 one = splat4 (1.0f);
        const Float4 finite = lessOrEqual (absolute (d), splat4 (3.40282347e38f));
        const Float4 inRange = select (greaterThan (d, longest), longest, select (lessThan (d, one), one, d));
        store4 (limited + h, select (finite, inRange, one));
    }

    for (int h = 0; h < numLines; h += 2)
    {
        const __m128d n = _mm_loadu_pd (lineSize + h);
        __m128d pos = _mm_sub_pd (_mm_loadu_pd (lineWrite + h), _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (limited + h)))));
        pos = _mm_add_pd (pos, _mm_and_pd (_mm_cmplt_pd (pos, _mm_setzero_pd()), n));
        const __m128i whole = _mm_cvttpd_epi32 (pos);
        const __m128 f = _mm_cvtpd_ps (_mm_sub_pd (pos, _mm_cvtepi32_pd (whole)));
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (index + h), whole);
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (frac + h), _mm_castps_si128 (f));
    }
#else
    for (int i = 0; i < numLines; ++i)
    {
        const float d = delays[i];
        const float limited = ! std::isfinite (d) ? 1.0f : (d > longestLineDelay[i] ? longestLineDelay[i] : (d < 1.0f ? 1.0f : d));
        double pos = lineWrite[i] - static_cast<double> (limited);
        if (pos < 0.0)
            pos += lineSize[i];
        index[i] = static_cast<int32_t> (pos);
        frac[i] = static_cast<float> (pos - static_cast<double> (index[i]));
    }
#endif

    float a[numLines], b[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        const float* ring = lineRing[i];
        const int32_t k = index[i];
        a[i] = ring[k];
        b[i] = ring[k < lineLastIndex[i] ? k + 1 : 0];
    }
    for (int h = 0; h < numLines; h += 4)
    {
        const Float4 av = load4 (a + h);
        store4 (out + h, av + (load4 (b + h) - av) * load4 (frac + h));
    }
}

// Each line's write and step on, as DelayLine::write.
void ReverbEngine::writeLines (const float values[numLines]) noexcept
{
    int32_t index[numLines];
#if defined(__SSE2__)
    for (int h = 0; h < numLines; h += 2)
    {
        const __m128d w = _mm_loadu_pd (lineWrite + h);
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (index + h), _mm_cvttpd_epi32 (w));
        const __m128d next = _mm_add_pd (w, _mm_set1_pd (1.0));
        _mm_storeu_pd (lineWrite + h, _mm_andnot_pd (_mm_cmpge_pd (next, _mm_loadu_pd (lineSize + h)), next));
    }
#else
    for (int i = 0; i < numLines; ++i)
    {
        index[i] = static_cast<int32_t> (lineWrite[i]);
        lineWrite[i] = lineWrite[i] + 1.0 >= lineSize[i] ? 0.0 : lineWrite[i] + 1.0;
    }
#endif
    for (int i = 0; i < numLines; ++i)
        lineRing[i][index[i]] = values[i];
}

// Each stage keeps its own state and takes nothing back from a later one, so running each over
// the block in turn does every floating-point operation of sample-by-sample running, in the same
// order; only the stages' interleaving changes.
void ReverbEngine::processBlock (float* left, float* right, size_t count, size_t stride) noexcept
{
    // The tidal networks read the input as it came in; it is overwritten only at the end.
    runTidalSlots (left, right, count, stride);

    for (size_t n = 0; n < count; ++n)
        runDelayNetwork (n, blockControls[n * stride]);

    SignalBlock& s = signalBlock;
    for (size_t n = 0; n < count; ++n)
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

    for (size_t n = 0; n < count; ++n)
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
        for (size_t n = 0; n < count; ++n)
        {
            if (! chroma.push (inputBlock.inLeft[n], inputBlock.inRight[n]))
                continue;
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

// Width, or the mono-safe Sub Anchor; both run every sample. Under a tidal character, its
// energy-preserving width and the slots' own Sub Anchors.
void ReverbEngine::runWidth (size_t count, size_t stride) noexcept
{
    SignalBlock& s = signalBlock;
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

        // A slot's Sub Anchor starts from silence each time the slot comes back.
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

void ReverbEngine::runDelayNetwork (size_t n, const SampleControls& c) noexcept
{
    const float xL = inputBlock.left[n], xR = inputBlock.right[n];
    const StereoPair bloomInput { inputBlock.bloomLeft[n], inputBlock.bloomRight[n] };
    const StereoPair veilInput { inputBlock.veilLeft[n], inputBlock.veilRight[n] };

    const float wB = c.wB, wD = c.wD;
    const float e = c.e;
    const float strength = c.strength;
    currentStrength = strength;
    const FlowState& flow = currentFlow.tick (strength > 0.0f);

    // The delay network's input.
    const float bloomAmount = c.bloomAmount;
    const float veilAmount = c.veilAmount;
    float yL = xL, yR = xR;
    if (bloomAmount > 0.0f)
    {
        yL = lerp (xL, bloomInput.left, bloomAmount);
        yR = lerp (xR, bloomInput.right, bloomAmount);
    }
    if (veilAmount > 0.0f)
    {
        yL = yL + (veilInput.left - xL) * veilAmount;
        yR = yR + (veilInput.right - xR) * veilAmount;
    }
    const float fL = clampFinite (c.inputGain * yL, 8.0f);
    const float fR = clampFinite (c.inputGain * yR, 8.0f);

    const float size = c.size;
    const float depth = c.depth;
    const float lowCut = c.lowCut;
    const float damping = c.damping;
    const float frozen = c.frozen;
    const float frozenGain = c.frozenGain;
    const bool bloomActive = wB > 0.0f;
    const float dc = dcCoefficient;

    // The lines are independent up to the Drift kernels and the Hadamard mix: each step below runs
    // over all eight, four lanes at a time, with the scalar code's operations in the scalar code's order.
    float sines[numLines], turns[numLines];
    for (int i = 0; i < numLines; ++i)
        turns[i] = lfoPhase[i] * twoPi;
    for (int i = 0; i < numLines; ++i)
        sines[i] = std::sin (turns[i]);

    float bloomOffsets[numLines];
    bloom.lineModulations (e, bloomActive, bloomOffsets);

    const float* gains = c.gains;
    const float flowDepth = c.flowDepth;
    float delays[numLines];
    for (int h = 0; h < numLines; h += 4)
    {
        Float4 delay = load4 (sines + h) * splat4 (depth) + splat4 (size) * load4 (baseDelay + h);
        if (strength > 0.0f)
            delay = delay + splat4 (flowDepth) * load4 (flow.delayModulation + h);
        if (bloomActive)
            delay = delay + load4 (bloomOffsets + h) * splat4 (bloomAmount);
        store4 (delays + h, delay);

        const Float4 one = splat4 (1.0f);
        const Float4 phase = load4 (lfoPhase + h) + load4 (lfoIncrement + h);
        store4 (lfoPhase + h, select (greaterOrEqual (phase, one), phase - one, phase));
    }

    // Read before this sample's write.
    float raw[numLines];
    readLines (delays, raw);

    float fb[numLines];
    const float* dampingModulation = strength > 0.0f ? flow.dampingModulation : nullptr;
    feedbackFilters (raw, dcState, lowCutState, dampingState, gains, dampingModulation, dc, lowCut, damping, strength, frozen, frozenGain, fb);

    drift.process (fb, (1.0f - frozen) * wD, e, wD > 0.0f);
    hadamard8 (fb);

    // Write-back; frozen, no new input enters the lines.
    float written[numLines];
    for (int h = 0; h < numLines; h += 4)
    {
        const Float4 injected = (splat4 (fR) * load4 (rightInjectionSigns + h) + splat4 (fL) * load4 (leftInjectionSigns + h))
                                * splat4 (injectionScale) * splat4 (1.0f - frozen);
        store4 (written + h, clampFinite4 (injected + load4 (fb + h), 4.0f));
    }
    writeLines (written);

    // Decode the raw line outputs, before the feedback filters.
    const float monoSafe = c.monoSafe;
    const bool rotated = strength > 0.0f;
    StereoPair decoded;
    if (monoSafe <= 0.0f)
    {
        decoded = rotated ? decodePlainRotated (raw, flow.decoderRotation, strength) : decodePlain (raw);
    }
    else if (monoSafe >= 1.0f)
    {
        decoded = rotated ? decodeMonoSafeRotated (raw, flow.decoderRotation, strength) : decodeMonoSafe (raw);
    }
    else
    {
        const StereoPair plain = rotated ? decodePlainRotated (raw, flow.decoderRotation, strength) : decodePlain (raw);
        const StereoPair safe = rotated ? decodeMonoSafeRotated (raw, flow.decoderRotation, strength) : decodeMonoSafe (raw);
        decoded = lerp (plain, safe, monoSafe);
    }

    signalBlock.decodedLeft[n] = decoded.left;
    signalBlock.decodedRight[n] = decoded.right;
}
