// The per-sample path of ReverbEngine around the delay network (DelayNetwork): the input side, the
// tidal slots, the blend of the characters and the output stages.

#include "dsp/engine/ReverbEngine.h"

#include "dsp/blocks/Blend.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/engine/InputGainCompensation.h"
#include "dsp/engine/OutputStages.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>

namespace quenor::dsp
{

namespace
{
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
SampleControls ReverbEngine::nextControls() noexcept
{
    SampleControls c;
    // Default's own weight stays unread: its share is what the others leave (wDef below).
    float w[numReverbCharacters];
    for (int k = 0; k < numReverbCharacters; ++k)
        w[k] = characterWeight[k].next();
    c.wB = w[static_cast<int> (ReverbCharacter::Bloom)];
    c.wC = w[static_cast<int> (ReverbCharacter::Current)];
    c.wD = w[static_cast<int> (ReverbCharacter::Drift)];
    c.wF = w[static_cast<int> (ReverbCharacter::Fathom)];
    c.wU = w[static_cast<int> (ReverbCharacter::Undertow)];
    c.wS = w[static_cast<int> (ReverbCharacter::Spume)];
    c.wT = tidalWeight.next();
    c.wV = w[static_cast<int> (ReverbCharacter::Veil)];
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
    network.nextLineGains (c.gains);

    c.monoSafe = monoSafeAmount.next();
    c.harmony = harmonyAmount.next();
    c.width = widthAmount.next();
    c.mix = mixAmount.next();
    return c;
}

bool ReverbEngine::smoothersIdle() const noexcept
{
    bool idle = true;
    for (const auto& s : characterWeight)
        idle = idle && s.countdown <= 0;
    for (const LinearSmoother* s : { &tidalWeight, &evolutionAmount, &sizeScale, &lowCutCoef, &dampingCoef,
                                     &freezeAmount, &monoSafeAmount, &harmonyAmount, &widthAmount, &mixAmount })
        idle = idle && s->countdown <= 0;
    return idle && network.lineGainsIdle();
}

// Each stage keeps its own state and takes nothing back from a later one, so running each over
// the block in turn does every floating-point operation of sample-by-sample running, in the same
// order; only the stages' interleaving changes.
void ReverbEngine::processBlock (float* left, float* right, size_t count, size_t stride) noexcept
{
    // The tidal networks read the input as it came in; it is overwritten only at the end.
    runTidalSlots (left, right, count, stride);

    SignalBlock& s = signalBlock;
    network.process (inputBlock, blockControls, stride, count, { bloom, currentFlow, drift }, s.decodedLeft, s.decodedRight);
    currentStrength = blockControls[(count - 1) * stride].strength;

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
        // which is flushClamp8 on the lanes: a non-finite y gives 0 either way, a finite one below
        // 1e-20 gives (+)0, and the rest is y limited to +-8.
        const float mix = blockControls[0].mix;
        for (; from + 4 <= count; from += 4)
        {
            using simd::float4;
            const float4 inL = simd::load<float4> (inputBlock.inLeft + from), inR = simd::load<float4> (inputBlock.inRight + from);
            simd::store (left + from, flushClamp8 (inL + (simd::load<float4> (s.wetLeft + from) - inL) * mix));
            simd::store (right + from, flushClamp8 (inR + (simd::load<float4> (s.wetRight + from) - inR) * mix));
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

} // namespace quenor::dsp
