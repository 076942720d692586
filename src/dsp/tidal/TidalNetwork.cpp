#include "dsp/tidal/TidalNetwork.h"

#include "dsp/blocks/Sanitisers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenor::dsp
{

namespace
{
inline float sanitiseTidalInput (float x) noexcept
{
    return clampFinite (x, 64.0f);
}

inline float tidalOutput (double x) noexcept
{
    const auto y = static_cast<float> (x);
    if (! std::isfinite (y) || std::fabs (y) < 1.0e-30f)
        return 0.0f;
    return y;
}

inline bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
} // namespace

void TidalNetwork::setTransport (const TransportInfo& transport) noexcept
{
    // Only the Undertow voices follow the host's transport.
    if (prepared && isUndertow)
        undertow.setTransport (transport);
}

void TidalNetwork::setParameters (const TidalParameters& p) noexcept
{
    TidalParameters next;
    next.decay = clampOr (p.decay, 0.2f, 60.0f, parameters.decay);
    next.sizeFactor = clampOr (p.sizeFactor, 0.15f, 2.0f, parameters.sizeFactor);
    next.preDelaySeconds = clampOr (p.preDelaySeconds, 0.0f, 2.0f, parameters.preDelaySeconds);
    next.evolution = clampOr (p.evolution, 0.0f, 1.0f, parameters.evolution);
    next.lowCut = clampOr (p.lowCut, 20.0f, 1000.0f, parameters.lowCut);
    next.highDamping = clampOr (p.highDamping, 1000.0f, 20000.0f, parameters.highDamping);
    next.freeze = p.freeze;

    if (sameBits (next.decay, parameters.decay) && sameBits (next.sizeFactor, parameters.sizeFactor)
        && sameBits (next.preDelaySeconds, parameters.preDelaySeconds) && sameBits (next.evolution, parameters.evolution)
        && sameBits (next.lowCut, parameters.lowCut) && sameBits (next.highDamping, parameters.highDamping)
        && next.freeze == parameters.freeze)
        return;

    parameters = next;
    if (prepared)
        applyParameters();
}

void TidalNetwork::applyParameters() noexcept
{
    // Under Undertow and Spume the evolution drives the front end, not the model.
    TidalModelParameters m;
    m.decay = parameters.decay;
    m.sizeFactor = parameters.sizeFactor;
    m.evolution = (isUndertow || isSpume) ? 0.0f : parameters.evolution;
    m.lowCut = parameters.lowCut;
    m.highDamping = parameters.highDamping;
    m.freeze = parameters.freeze;
    model.setParameters (m);

    if (isUndertow)
        undertow.setEvolution (static_cast<double> (parameters.evolution), freshReset);
    if (isSpume)
        spume.setEvolution (static_cast<double> (parameters.evolution), freshReset);

    preDelayLine.setTarget (parameters.preDelaySeconds, hostRate, freshReset);
}

void TidalNetwork::prepare (double newHostRate, float longestPreDelaySeconds)
{
    // The true (rounded) host rate: the converters then keep time and pitch at any rate the
    // engine accepts, and every buffer is sized for it here.
    hostRate = clampHostRate (newHostRate);
    plan = makeRateConversionPlan (hostRate);

    preDelayLine.prepare (hostRate, longestPreDelaySeconds);

    if (! bypassed())
    {
        const int64_t L = plan.internalFactor;
        const int64_t M = plan.hostFactor;
        const int64_t h = plan.blockLength;
        const int64_t outputDelay = plan.outputLatency - h * L;
        // processRun reads the output converter up to runInternalSamples pushes, and the input
        // converter up to runHostSamples pushes, later than one-at-a-time processing would.
        outputConverter.configure (plan.hostFactor, plan.internalFactor, outputDelay, plan.outputRounding, static_cast<int32_t> (runInternalSamples));
        const int64_t extra = (plan.inputDelay + outputDelay - M * outputConverter.getHalfLength()) / L + 3;
        inputConverter.configure (plan.internalFactor, plan.hostFactor, plan.inputDelay, plan.inputRounding, static_cast<int32_t> (extra + static_cast<int64_t> (runHostSamples)));
    }

    isUndertow = variant == 1;
    isSpume = variant == 2;
    if (isUndertow)
        undertow.prepare (plan);
    if (isSpume)
        spume.setup();

    model.prepare (seed);
    prepared = true;
    internalTicks = 0;
    reset();
}

void TidalNetwork::reset() noexcept
{
    if (! prepared)
        return;
    clearState();
    if (! bypassed())
    {
        inputConverter.reset();
        outputConverter.reset();
    }
    // The model restarts its clocks from 0; it is not advanced to any transport position.
    model.reset (seed);
    if (isUndertow)
        undertow.reset();
    if (isSpume)
    {
        spume.setStart (0);
        spume.restart();
    }
    applyParameters();
}

void TidalNetwork::clearState() noexcept
{
    preDelayLine.clear();
    if (! bypassed())
    {
        inputConverter.clearHistory();
        outputConverter.clearHistory();
    }
    model.clear();
    if (isUndertow)
        undertow.clear();
    if (isSpume)
        spume.clear();
    freshReset = true;
}

void TidalNetwork::internalTick (double& left, double& right) noexcept
{
    if (isUndertow)
    {
        // The Undertow voices' output is added to (left, right) here, before the model.
        double u = 0.0, v = 0.0;
        undertow.process (left, right, model.inputGain(), u, v);
        if (! undertow.isSilent())
        {
            left += u;
            right += v;
        }
    }
    else if (isSpume)
    {
        spume.process (left, right, model.inputGain());
    }

    const TidalModel::Output out = model.tick (left, right);
    left = out.left;
    right = out.right;
    ++internalTicks;
}

void TidalNetwork::idleTick() noexcept
{
    if (isUndertow)
        undertow.idleTick();
    if (isSpume)
        spume.idleTick();
    model.advance();
    ++internalTicks;
}

StereoPair TidalNetwork::process (float left, float right) noexcept
{
    if (! prepared)
        return {};
    freshReset = false;
    if (isUndertow)
        undertow.hostTick();

    float l = sanitiseTidalInput (left);
    float r = sanitiseTidalInput (right);
    preDelayLine.process (l, r);

    double oL = static_cast<double> (l);
    double oR = static_cast<double> (r);
    if (bypassed())
    {
        internalTick (oL, oR);
    }
    else
    {
        inputConverter.push (oL, oR);
        while (! outputConverter.canPull())
        {
            double a = 0.0, b = 0.0;
            inputConverter.pull (a, b);
            internalTick (a, b);
            outputConverter.push (a, b);
        }
        outputConverter.pull (oL, oR);
    }
    return { tidalOutput (oL), tidalOutput (oR) };
}

void TidalNetwork::idle() noexcept
{
    if (! prepared)
        return;
    if (! freshReset)
        clearState(); // once per run of idle calls
    idleStep();
}

void TidalNetwork::processBlock (const float* left, const float* right, float* outLeft, float* outRight, size_t count) noexcept
{
    if (! prepared)
    {
        std::fill (outLeft, outLeft + count, 0.0f);
        std::fill (outRight, outRight + count, 0.0f);
        return;
    }
    if (count == 0)
        return;
    freshReset = false;

    if (bypassed())
    {
        for (size_t n = 0; n < count; ++n)
        {
            if (isUndertow)
                undertow.hostTick();
            float l = sanitiseTidalInput (left[n]);
            float r = sanitiseTidalInput (right[n]);
            preDelayLine.process (l, r);
            double oL = static_cast<double> (l);
            double oR = static_cast<double> (r);
            internalTick (oL, oR);
            outLeft[n] = tidalOutput (oL);
            outRight[n] = tidalOutput (oR);
        }
        return;
    }

    for (size_t done = 0; done < count;)
        done += processRun (left + done, right + done, outLeft + done, outRight + done, count - done);
}

// Up to runHostSamples calls of process, reordered without changing a bit:
// - the input side (sanitising, pre-delay, input converter pushes) reads nothing downstream;
// - how many internal samples each host sample runs depends only on the output converter's
//   integer position and count of pushes (planRounds replays it), so the input converter's pulls
//   for the run are known before the model runs, and each reads the window it would have read
//   then (the history holds runHostSamples more samples, so later pushes have not reached it);
// - the model ticks run in their order, each after the Undertow clock tick of its host sample
//   (the only host-rate state the model reads), pushing into the output converter;
// - each host sample's output read covers internal samples that existed at its turn, and the
//   output history holds runInternalSamples more, so the later ticks have not overwritten them.
// pullBlock counts any window that breaks this in readsOutsideHistory, as pull does.
// Returns the host samples done (at least 1).
size_t TidalNetwork::processRun (const float* left, const float* right, float* outLeft, float* outRight, size_t count) noexcept
{
    RunBuffers& b = runBuffers;
    const size_t hosts = outputConverter.planRounds (std::min (count, runHostSamples), runInternalSamples, b.internalThrough);
    if (hosts == 0)
    {
        // No rate the network accepts needs this many internal samples for one host sample.
        const StereoPair y = process (left[0], right[0]);
        outLeft[0] = y.left;
        outRight[0] = y.right;
        return 1;
    }

    const int64_t inputWritten = inputConverter.samplesWritten();
    const int64_t outputWritten = outputConverter.samplesWritten();
    size_t ticks = 0;
    for (size_t n = 0; n < hosts; ++n)
    {
        float l = sanitiseTidalInput (left[n]);
        float r = sanitiseTidalInput (right[n]);
        preDelayLine.process (l, r);
        inputConverter.push (static_cast<double> (l), static_cast<double> (r));
        for (; ticks < b.internalThrough[n]; ++ticks)
            b.inputWrittenAt[ticks] = inputWritten + static_cast<int64_t> (n) + 1;
        b.outputWrittenAt[n] = outputWritten + static_cast<int64_t> (b.internalThrough[n]);
    }

    inputConverter.pullBlock (b.inLeft, b.inRight, b.inputWrittenAt, ticks);

    if (isSpume)
    {
        spumeTicks (ticks);
    }
    else
    {
        size_t k = 0;
        for (size_t n = 0; n < hosts; ++n)
        {
            if (isUndertow)
                undertow.hostTick();
            for (; k < b.internalThrough[n]; ++k)
            {
                double a = b.inLeft[k], c = b.inRight[k];
                internalTick (a, c);
                outputConverter.push (a, c);
            }
        }
    }

    outputConverter.pullBlock (b.outLeft, b.outRight, b.outputWrittenAt, hosts);
    for (size_t n = 0; n < hosts; ++n)
    {
        outLeft[n] = tidalOutput (b.outLeft[n]);
        outRight[n] = tidalOutput (b.outRight[n]);
    }
    return hosts;
}

// processRun's model ticks under Spume (no host-rate clock between them). The diffuser runs a few
// samples ahead with the input gain of the first; each later one is kept only if the model, at its
// turn, asks for the same gain, which holds except while freeze glides. The first sample never
// waits: its gain is the one asked for, so every round keeps at least one.
void TidalNetwork::spumeTicks (size_t ticks) noexcept
{
    RunBuffers& b = runBuffers;
    for (size_t k = 0; k < ticks;)
    {
        const double gain = model.inputGain();
        double diffusedLeft[SpumeDiffuser::aheadSamples], diffusedRight[SpumeDiffuser::aheadSamples];
        const int ahead = spume.processAhead (b.inLeft + k, b.inRight + k, static_cast<int> (std::min<size_t> (ticks - k, SpumeDiffuser::aheadSamples)), gain, diffusedLeft, diffusedRight);
        if (ahead == 0)
        {
            double a = b.inLeft[k], c = b.inRight[k];
            internalTick (a, c);
            outputConverter.push (a, c);
            ++k;
            continue;
        }

        int kept = 0;
        for (; kept < ahead; ++kept)
        {
            const double now = model.inputGain();
            if (kept > 0 && std::memcmp (&now, &gain, sizeof (double)) != 0)
                break;
            const TidalModel::Output out = model.tick (diffusedLeft[kept], diffusedRight[kept]);
            ++internalTicks;
            outputConverter.push (out.left, out.right);
        }
        spume.keepAhead (kept);
        k += static_cast<size_t> (kept);
    }
}

void TidalNetwork::idleBlock (size_t count) noexcept
{
    if (! prepared || count == 0)
        return;
    if (! freshReset)
        clearState();
    // Pieces of at most 2^20 samples keep the converters' closed forms well inside 64 bits.
    constexpr size_t piece = size_t { 1 } << 20;
    for (size_t done = 0; done < count; done += piece)
        idleSamples (static_cast<uint64_t> (std::min (piece, count - done)));
}

// count calls of idleStep at once. The parts of a step touch disjoint state: the Undertow beat
// clock's host count is read only by setTransport, between blocks; the converters only count;
// the front end and the model never look at the converters or at each other while idle. So each
// part may run its whole share of the block in one go: the converters in closed form, giving the
// number of internal samples, then the front end and the model by that many ticks.
void TidalNetwork::idleSamples (uint64_t count) noexcept
{
    if (isUndertow)
        undertow.hostTicks (static_cast<int64_t> (count));

    uint64_t ticks = count;
    if (! bypassed())
    {
        // Per host sample: the input counts one sample, the output takes inputs until it can
        // pull (each an internal tick, the input skipping one read), then skips one pull.
        ticks = outputConverter.inputsForPulls (count);
        inputConverter.skipInputs (count);
        inputConverter.skip (ticks);
        outputConverter.skipInputs (ticks);
        outputConverter.skip (count);
    }

    if (isUndertow)
        undertow.idleTicks (static_cast<int64_t> (ticks));
    if (isSpume)
        spume.idleTicks (static_cast<int64_t> (ticks));
    model.advance (ticks);
    internalTicks += ticks;
}

// One host sample of idling, the memory already clear.
void TidalNetwork::idleStep() noexcept
{
    if (isUndertow)
        undertow.hostTick();

    if (bypassed())
    {
        idleTick();
        return;
    }
    // The converters' positions advance exactly as while processing, so process can resume at
    // any sample.
    inputConverter.skipInput();
    while (! outputConverter.canPull())
    {
        inputConverter.skip();
        idleTick();
        outputConverter.skipInput();
    }
    outputConverter.skip();
}

} // namespace quenor::dsp
