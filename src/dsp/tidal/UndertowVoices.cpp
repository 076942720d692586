#include "dsp/tidal/UndertowVoices.h"

#include "dsp/blocks/PhaseJump.h"
#include "dsp/blocks/ZeroFill.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/Stamp.h"

#include <algorithm>
#include <cmath>

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

namespace
{
constexpr double pi = 3.14159265358979323846;

constexpr uint64_t captureSize = uint64_t { 1 } << 20;
constexpr uint64_t echoSize = uint64_t { 1 } << 19;
constexpr uint64_t feedSize = 8192;
constexpr int64_t feedSpan = static_cast<int64_t> (feedSize);

// Scheduling runs every this many internal samples; a grid point missed by more than
// lateSamples restarts its voice.
constexpr int64_t scheduleStep = 44;
constexpr double lateSamples = 176.0;

// Cross-fade length (round(220.5)) for a replaced segment and a changed echo delay.
constexpr int32_t crossFadeSamples = 221;
constexpr double crossFadeSpan = crossFadeSamples + 1;

// Per voice, at 120 BPM (scaled by 120 / bpm): fade-in, fade-out and total length in samples.
constexpr double fadeInAt120[3] { 6036.5, 12545.78, 22270.67 };
constexpr double fadeOutAt120[3] { 2075.5, 5794.48, 9006.18 };
constexpr double lengthAt120[3] { 29400.05, 44099.96, 58798.07 };

// Fixed mix of each path: direct, echo into octave up, octave down.
constexpr double pathGain[3] { 0.6927952, 0.487907, 0.707228 };
constexpr double echoFeedback = 0.198;

// Evolution ramps of the three paths: level = clamp((e - start) / span, 0, 1).
constexpr double evolutionStart[3] { 0.0, 0.1461, 0.6041 };
constexpr double evolutionSpan[3] { 0.3, 0.3135, 0.39590000000000003 };

// Octave shifters: window phase increments (single precision), depth and offset in samples.
constexpr float upIncrementLeft = 0.00018839189f;
constexpr float upIncrementRight = 0.00018945732f;
constexpr float downIncrement = 9.4301766e-05f;
constexpr double upDepthLeft = 5268.90989, upOffsetLeft = 44.52724;
constexpr double upDepthRight = 5346.74391, upOffsetRight = 44.53402;
constexpr double downDepth = 5313.13373, downOffset = 45.58356;

// Non-finite and tiny values become 0.
double sanitised (double x) noexcept
{
    if (! std::isfinite (x) || std::fabs (x) < 1.0e-30)
        return 0.0;
    return x;
}

float advancePhase (float phase, float increment) noexcept
{
    phase += increment;
    if (phase >= 1.0f)
        phase -= 1.0f;
    return phase;
}

// steps calls of advancePhase. Seen one step later, the phase is q = phase + increment and each
// call is phasejump's step q <- (q >= 1 ? q - 1 : q) + increment, the same float operations; the
// phase after the last call is that q before the last step, wrapped.
float advancePhase (float phase, float increment, int64_t steps) noexcept
{
    if (steps <= 0)
        return phase;
    const float q = phasejump::advance (phase + increment, static_cast<uint64_t> (steps - 1), 1.0f, increment);
    return q >= 1.0f ? q - 1.0f : q;
}

uint64_t wrap (int64_t index, uint64_t size) noexcept { return static_cast<uint64_t> (index) & (size - 1); }
} // namespace

// The per-sample helpers are inlined into process, whose values then stay in registers.
#if defined(__GNUC__) || defined(__clang__)
    #define QN_UNDERTOW_INLINE __attribute__ ((always_inline)) inline
#else
    #define QN_UNDERTOW_INLINE inline
#endif

double UndertowVoices::levelCoefficient() noexcept
{
    // -1.0 / 441.0, not -1 / 441: the integer quotient is 0 and the levels would never move.
    return 1.0 - std::exp (-1.0 / 441.0);
}

void UndertowVoices::prepare (int64_t internalFactor, int64_t hostFactor, int64_t inputDelay)
{
    clock.configure (internalFactor, hostFactor, inputDelay);
    sampleRun = simd::Stamp<&UndertowVoices::sampleBody>::of (simd::activePath());

    for (int c = 0; c < 2; ++c)
    {
        assignZeros (capture[c], captureSize);
        assignZeros (echo[c], echoSize);
        assignZeros (upFeed[c], feedSize);
        assignZeros (downFeed[c], feedSize);
    }

    // The cross-fades only ever ask for these 222 cosines; each is the same call on the same argument
    // as when it was taken per sample.
    static_assert (sizeof (crossFadeCosine) / sizeof (crossFadeCosine[0]) == crossFadeSamples + 1);
    for (int k = 0; k <= crossFadeSamples; ++k)
        crossFadeCosine[k] = std::cos (k * pi / crossFadeSpan);

    gainCoefficient = levelCoefficient();
    prepared = true;
    reset();
}

void UndertowVoices::reset() noexcept
{
    if (! prepared)
        return;

    now = 0;
    clock.reset();
    for (auto& voice : voices)
        voice = Voice {};
    earliestActivation = noActivation;

    upPhaseLeft = advancePhase (advancePhase (0.5f, upIncrementLeft), upIncrementLeft);
    upPhaseRight = advancePhase (advancePhase (0.5f, upIncrementRight), upIncrementRight);
    downPhase = advancePhase (advancePhase (0.5f, downIncrement), downIncrement);

    fresh = true;
    echoTargetLength = clock.twoBeatSamples();
    clear();
}

void UndertowVoices::clear() noexcept
{
    if (! prepared)
        return;

    captureValidFrom = echoValidFrom = feedValidFrom = now;
    upLastSignal = downLastSignal = now - feedSpan;
    for (int i = 0; i < numVoices; ++i)
        gains[i] = gainTargets[i];
    echoLength = echoNextLength = echoTargetLength;
    echoFade = 0;
    fresh = true;
}

void UndertowVoices::setEvolution (double evolution, bool snap) noexcept
{
    const double e = std::isfinite (evolution) ? std::clamp (evolution, 0.0, 1.0) : 0.0;
    for (int i = 0; i < numVoices; ++i)
    {
        gainTargets[i] = std::clamp ((e - evolutionStart[i]) / evolutionSpan[i], 0.0, 1.0);
        if (snap || fresh)
            gains[i] = gainTargets[i];
    }
    levelsMoving = true;
}

void UndertowVoices::setTransport (const TransportInfo& transport) noexcept
{
    if (! prepared)
        return;

    if (clock.setTransport (transport))
        for (auto& voice : voices)
            voice.resync = true;

    applyTempo();
}

void UndertowVoices::applyTempo() noexcept
{
    echoTargetLength = clock.twoBeatSamples();
    if (fresh)
    {
        // Nothing has been heard yet, so the echo takes the new delay without a cross-fade.
        echoLength = echoNextLength = echoTargetLength;
        echoFade = 0;
    }
}

void UndertowVoices::hostTick() noexcept
{
    if (prepared)
        clock.hostTick();
}

void UndertowVoices::hostTicks (int64_t count) noexcept
{
    if (prepared)
        clock.hostTicks (count);
}

QN_UNDERTOW_INLINE double UndertowVoices::window (const Segment& segment, double x) noexcept
{
    double w = 1.0;
    if (segment.fadeIn > x)
        w = 0.5 - 0.5 * std::cos (std::max (0.0, x) * pi / segment.fadeIn);
    if (x > segment.length - segment.fadeOut)
        w *= 0.5 + 0.5 * std::cos (std::clamp ((x - (segment.length - segment.fadeOut)) / segment.fadeOut, 0.0, 1.0) * pi);
    return w;
}

double UndertowVoices::segmentWindow (int i) const noexcept
{
    const auto& voice = voices[i];
    return voice.active ? window (voice.current, static_cast<double> (now) - voice.current.start) : 0.0;
}

void UndertowVoices::schedule() noexcept
{
    clock.markSeen();
    const double scale = 120.0 / clock.tempo();
    const double t = static_cast<double> (now);
    bool busy[numVoices] {};

    for (int i = 0; i < numVoices; ++i)
    {
        auto& voice = voices[i];
        if (! voice.resync)
            continue;

        // A restart waits for a running fade: a third segment would have nowhere to fade.
        if (voice.fadeRemaining > 0)
        {
            busy[i] = true;
            continue;
        }

        // Start at once, reading from the newest sample, and end at the next grid point.
        const auto k = static_cast<int64_t> (std::floor (clock.currentBeats (t) / UndertowBeatClock::gridUnitBeats[i]));
        const double next = clock.beatTime (i, k + 1);
        voice.pending = { 2.0 * t - 2.0, t - 1.0, scale * fadeInAt120[i], scale * fadeOutAt120[i],
                          std::min (next - (t - 1.0), scale * lengthAt120[i]) };
        voice.activateAt = now;
        voice.hasPending = true;
        voice.beatIndex = k;
        voice.hasBeat = true;
        voice.resync = false;
        ++voiceRestarts[i];
    }

    for (int i = 0; i < numVoices; ++i)
        if (! busy[i])
            scheduleNext (i);
    findEarliestActivation();
}

void UndertowVoices::findEarliestActivation() noexcept
{
    earliestActivation = noActivation;
    for (const auto& voice : voices)
        if (voice.hasPending && voice.activateAt < earliestActivation)
            earliestActivation = voice.activateAt;
}

void UndertowVoices::scheduleNext (int i) noexcept
{
    auto& voice = voices[i];
    const double t = static_cast<double> (now);
    const double unit = UndertowBeatClock::gridUnitBeats[i];

    if (! voice.hasBeat)
    {
        voice.beatIndex = static_cast<int64_t> (std::ceil (clock.currentBeats (t) / unit)) - 1;
        voice.hasBeat = true;
    }

    const int64_t k = voice.beatIndex + 1;
    const double pos = clock.beatTime (i, k);

    if (pos >= t + static_cast<double> (scheduleStep))
        return;

    if (pos < t - lateSamples)
    {
        voice.resync = true;
        return;
    }

    // The anchor keeps the grid point's fraction, so the segment starts between samples where the
    // grid says; activation happens on the sample at or after its start.
    const double e = std::floor (pos / static_cast<double> (scheduleStep)) * static_cast<double> (scheduleStep);
    const double f = pos - e;
    const double g = i == 1 ? std::ceil (f) : std::floor (f);
    const double anchor = ((2.0 * e - 2.0) + f) + g;
    const double scale = 120.0 / clock.tempo();

    voice.pending = { anchor, anchor * 0.5, scale * fadeInAt120[i], scale * fadeOutAt120[i], scale * lengthAt120[i] };
    voice.activateAt = static_cast<int64_t> (std::ceil (anchor * 0.5));
    voice.hasPending = true;
    voice.beatIndex = k;
    voice.hasBeat = true;
}

void UndertowVoices::activatePending() noexcept
{
    const double t = static_cast<double> (now);
    for (auto& voice : voices)
    {
        if (! voice.hasPending || now < voice.activateAt)
            continue;

        // Only one segment fades at a time; one still fading when the next starts is dropped.
        if (voice.active && voice.fadeRemaining == 0 && window (voice.current, t - voice.current.start) > 0.001)
        {
            voice.fading = voice.current;
            voice.fadeRemaining = crossFadeSamples;
        }

        voice.current = voice.pending;
        voice.active = true;
        voice.hasPending = false;
    }
    findEarliestActivation();
}

// Inlined into each voice's call site: the samples stay in registers on their way to the path gain
// instead of going through memory across a call.
QN_UNDERTOW_INLINE void UndertowVoices::renderSegment (const Segment& segment, double weight, double& left, double& right) const noexcept
{
    // The read position is tested before the window is taken: a segment reading nothing adds nothing
    // whatever its window, and the window has no other effect.
    const double t = static_cast<double> (now);
    const double p = segment.anchor - t;
    if (p < static_cast<double> (captureValidFrom) - 1.0 || p > t)
        return;

    const double w = window (segment, t - segment.start) * weight;
    if (w == 0.0)
        return;

    const double jFloor = std::floor (p);
    const double f = p - jFloor;
    const auto j = static_cast<int64_t> (jFloor);

    // The validity test comes before any indexing: j is -1 right after a reset. A sample is valid
    // from the later of captureValidFrom and the oldest slot still held up to now; captureValidFrom
    // never passes now, so one unsigned comparison covers both ends.
    const int64_t oldest = std::max (captureValidFrom, now - static_cast<int64_t> (captureSize) + 1);
    const auto span = static_cast<uint64_t> (now - oldest);
    const auto valid = [oldest, span] (int64_t m) { return static_cast<uint64_t> (m - oldest) <= span; };
    const bool first = valid (j);
    const bool second = valid (j + 1);

    const auto i0 = wrap (j, captureSize);
    const auto i1 = wrap (j + 1, captureSize);
    const double aLeft = first ? static_cast<double> (capture[0][i0]) : 0.0;
    const double bLeft = second ? static_cast<double> (capture[0][i1]) : 0.0;
    const double aRight = first ? static_cast<double> (capture[1][i0]) : 0.0;
    const double bRight = second ? static_cast<double> (capture[1][i1]) : 0.0;
    left += ((1.0 - f) * aLeft + f * bLeft) * w;
    right += ((1.0 - f) * aRight + f * bRight) * w;
}

// Rare (221 samples after a replaced segment), so it stays out of line.
void UndertowVoices::renderFading (int i, double& left, double& right) const noexcept
{
    const auto& voice = voices[i];
    renderSegment (voice.fading, 0.5 - 0.5 * crossFadeCosine[voice.fadeRemaining], left, right);
}

QN_UNDERTOW_INLINE void UndertowVoices::renderVoice (int i, double& left, double& right) const noexcept
{
    const auto& voice = voices[i];
    if (voice.active)
        renderSegment (voice.current, 1.0, left, right);
    if (voice.fadeRemaining > 0)
        renderFading (i, left, right);
}

QN_UNDERTOW_INLINE void UndertowVoices::pitchTaps (float phase, double depth, double offset, bool rising, PitchTap taps[2]) noexcept
{
    float phases[2] { phase, phase + 0.5f };
    if (phases[1] >= 1.0f)
        phases[1] -= 1.0f;

    for (int n = 0; n < 2; ++n)
    {
        const double phi = static_cast<double> (phases[n]);
        const double d = -((rising ? 1.0 - phi : phi) * depth + offset);
        const double dFloor = std::floor (d);
        taps[n].delay = static_cast<int64_t> (-dFloor);
        taps[n].fraction = d - dFloor;
        taps[n].weight = (phi > 0.0 && phi < 1.0) ? std::sin (phi * pi) : 0.0;
    }
}

QN_UNDERTOW_INLINE double UndertowVoices::readTap (const std::vector<double>& feed, const PitchTap& tap) const noexcept
{
    if (tap.weight == 0.0)
        return 0.0;

    const int64_t i = now - tap.delay;
    const double a = i >= feedValidFrom ? feed[wrap (i, feedSize)] : 0.0;
    const double b = i + 1 >= feedValidFrom ? feed[wrap (i + 1, feedSize)] : 0.0;
    return ((1.0 - tap.fraction) * a + tap.fraction * b) * tap.weight;
}

void UndertowVoices::advance() noexcept
{
    upPhaseLeft = advancePhase (upPhaseLeft, upIncrementLeft);
    upPhaseRight = advancePhase (upPhaseRight, upIncrementRight);
    downPhase = advancePhase (downPhase, downIncrement);
    for (auto& voice : voices)
        if (voice.fadeRemaining > 0)
            --voice.fadeRemaining;
    ++now;
}

void UndertowVoices::advanceShifters (int64_t ticks) noexcept
{
    upPhaseLeft = advancePhase (upPhaseLeft, upIncrementLeft, ticks);
    upPhaseRight = advancePhase (upPhaseRight, upIncrementRight, ticks);
    downPhase = advancePhase (downPhase, downIncrement, ticks);
}

void UndertowVoices::process (double inLeft, double inRight, double inputGain, double& outLeft, double& outRight) noexcept
{
    outLeft = outRight = 0.0;
    if (! prepared)
        return;
    sampleRun (*this, inLeft, inRight, inputGain, outLeft, outRight);
}

// The sample, stamped per path: the same operations in the same order on every path, so the same
// bits, but on the wide ones every floor is one rounding instruction instead of a conversion
// sequence, and three-operand forms save the register copies.
QN_SIMD_INLINE void UndertowVoices::sampleBody (UndertowVoices& voices, double inLeft, double inRight, double inputGain, double& outLeft, double& outRight) noexcept
{
    voices.processSample (inLeft, inRight, inputGain, outLeft, outRight);
}

QN_UNDERTOW_INLINE void UndertowVoices::processSample (double inLeft, double inRight, double inputGain, double& outLeft, double& outRight) noexcept
{
    if (fresh)
    {
        captureValidFrom = echoValidFrom = feedValidFrom = now;
        fresh = false;
    }

    if (now % scheduleStep == 0)
        schedule();
    // Nothing to activate before the earliest pending start.
    if (now >= earliestActivation)
        activatePending();

    const auto slot = wrap (now, captureSize);
    capture[0][slot] = static_cast<float> (sanitised (inLeft * inputGain));
    capture[1][slot] = static_cast<float> (sanitised (inRight * inputGain));

    // A level at its target stays there (its step is 0), so the steps are skipped once all are.
    if (levelsMoving)
    {
        bool moving = false;
        for (int i = 0; i < numVoices; ++i)
        {
            const double d = gainTargets[i] - gains[i];
            if (d != 0.0)
                gains[i] = std::fabs (d) < 1.0e-12 ? gainTargets[i] : gains[i] + d * gainCoefficient;
            moving = moving || gains[i] != gainTargets[i];
        }
        levelsMoving = moving;
    }

    // Left and right are kept in named scalars, not small arrays: an array here went through the
    // stack (a two-lane store read back in halves) on the way from the direct path to the output.
    double outL = 0.0, outR = 0.0;

    // Direct path.
    if (gains[0] != 0.0)
    {
        const double g = gains[0] * pathGain[0];
        double accL = 0.0, accR = 0.0;
        renderVoice (0, accL, accR);
        outL = g * accL;
        outR = g * accR;
    }

    // Echo path: runs at every level, so the echo holds what it should when the level rises.
    {
        double accL = 0.0, accR = 0.0;
        renderVoice (1, accL, accR);

        if (echoFade == 0 && echoTargetLength != echoLength)
        {
            echoNextLength = echoTargetLength;
            echoFade = crossFadeSamples;
        }
        const double fade = echoFade > 0 ? 0.5 + 0.5 * crossFadeCosine[echoFade] : 0.0;
        const auto echoSlot = wrap (now, echoSize);
        const double upGain = gains[1] * pathGain[1];

        const auto echoChannel = [&] (int c, double acc) {
            const auto read = [&] (int64_t delay) {
                const int64_t at = now - delay;
                return at < echoValidFrom ? 0.0 : static_cast<double> (echo[c][wrap (at, echoSize)]);
            };
            double e = read (echoLength);
            if (echoFade > 0)
                e = e + (read (echoNextLength) - e) * fade;

            const double s = echoFeedback * e + acc;
            echo[c][echoSlot] = static_cast<float> (sanitised (s));
            const double u = sanitised (upGain * s);
            upFeed[c][wrap (now, feedSize)] = u;
            if (u != 0.0)
                upLastSignal = now;
        };
        echoChannel (0, accL);
        echoChannel (1, accR);

        if (echoFade > 0 && --echoFade == 0)
            echoLength = echoNextLength;
    }

    // Octave up, skipped once its feed has carried only zeros for its whole length.
    if (now - upLastSignal < feedSpan)
    {
        PitchTap taps[2];
        pitchTaps (upPhaseLeft, upDepthLeft, upOffsetLeft, true, taps);
        outL += readTap (upFeed[0], taps[0]) + readTap (upFeed[0], taps[1]);
        pitchTaps (upPhaseRight, upDepthRight, upOffsetRight, true, taps);
        outR += readTap (upFeed[1], taps[0]) + readTap (upFeed[1], taps[1]);
    }

    // Octave down.
    {
        double accL = 0.0, accR = 0.0;
        if (gains[2] != 0.0)
            renderVoice (2, accL, accR);

        const double downGain = gains[2] * pathGain[2];
        const auto feedChannel = [&] (int c, double acc) {
            const double d = sanitised (downGain * acc);
            downFeed[c][wrap (now, feedSize)] = d;
            if (d != 0.0)
                downLastSignal = now;
        };
        feedChannel (0, accL);
        feedChannel (1, accR);

        if (now - downLastSignal < feedSpan)
        {
            PitchTap taps[2];
            pitchTaps (downPhase, downDepth, downOffset, false, taps);
            outL += readTap (downFeed[0], taps[0]) + readTap (downFeed[0], taps[1]);
            outR += readTap (downFeed[1], taps[0]) + readTap (downFeed[1], taps[1]);
        }
    }

    advance();
    outLeft = outL;
    outRight = outR;
}

bool UndertowVoices::isSilent() const noexcept
{
    for (int i = 0; i < numVoices; ++i)
        if (gains[i] != 0.0 || gainTargets[i] != 0.0)
            return false;
    return now - upLastSignal >= feedSpan && now - downLastSignal >= feedSpan;
}

void UndertowVoices::idleTick() noexcept
{
    if (! prepared)
        return;

    if (! fresh)
        clear();
    if (now % scheduleStep == 0)
        schedule();
    // Nothing to activate before the earliest pending start.
    if (now >= earliestActivation)
        activatePending();
    advance();
}

void UndertowVoices::idleTicks (int64_t count) noexcept
{
    if (! prepared || count <= 0)
        return;

    if (! fresh)
        clear();
    // Scheduling and activation never read the shifters' phases: they run the whole count at once.
    advanceShifters (count);
    while (count > 0)
    {
        if (now % scheduleStep == 0)
            schedule();
        if (now >= earliestActivation)
            activatePending();
        // Every pending start now lies after now (activatePending takes all the others), so the
        // ticks before the next scheduling step and before the earliest start only count down the
        // cross-fades and move the clock.
        int64_t run = scheduleStep - now % scheduleStep;
        if (earliestActivation - now < run)
            run = earliestActivation - now;
        if (count < run)
            run = count;
        for (auto& voice : voices)
            voice.fadeRemaining = voice.fadeRemaining > run ? voice.fadeRemaining - static_cast<int32_t> (run) : 0;
        now += run;
        count -= run;
    }
}

} // namespace quenor::dsp
