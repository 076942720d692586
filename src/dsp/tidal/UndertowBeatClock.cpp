#include "dsp/tidal/UndertowBeatClock.h"

#include <algorithm>
#include <cmath>

namespace quenor::dsp
{

namespace
{
constexpr double minimumBpm = 20.0;
constexpr double maximumBpm = 999.0;

// A quarter second: how long a tempo must hold before and after a step for the step to count, and
// how close together jumps must come to count as a run of them.
constexpr double steadySamples = 11025.0;

// How long the position must run without a jump before following is locked again.
constexpr double relockSamples = 44100.0;

// Deviation that counts as a jump: 4 % of the elapsed time and at least 2 ms.
constexpr double jumpFraction = 0.04;
constexpr double jumpFloorSamples = 88.0;

double beatLengthFor (double bpm) noexcept { return 60.0 / bpm * UndertowBeatClock::internalRate; }
} // namespace

void UndertowBeatClock::configure (int64_t newInternalFactor, int64_t newHostFactor, int64_t newInputDelay) noexcept
{
    internalFactor = std::max<int64_t> (1, newInternalFactor);
    hostFactor = std::max<int64_t> (1, newHostFactor);
    inputDelay = internalFactor == hostFactor ? 0 : std::max<int64_t> (0, newInputDelay);
}

double UndertowBeatClock::startTime() const noexcept
{
    // Integer operands: divide in double, or the fraction of a sample is lost.
    return static_cast<double> (inputDelay) / static_cast<double> (hostFactor);
}

void UndertowBeatClock::reset() noexcept
{
    const double r0 = startTime();
    hostSamples = 0;
    transportSeen = false;
    useHostPosition = false;
    positionWasValid = false;
    followHost = true;
    bpm = 120.0;
    beatLength = 22050.0;
    lastTime = r0;
    tempoChangePending = false;
    tempoChangedLastBlock = false;
    lastTempoChangeTime = r0 - 22050.0;
    deviationSum = 0.0;
    elapsedSum = 0.0;
    jumpCount = 0;
    lastBlockJumped = false;
    lastJumpTime = r0;
    unlockJumpTime = r0;
    anchorTime = 0.0;
    anchorBeats = 0.0;
    freeTime = 0.0;
    freeBeats = 0.0;
    echoSamples = 44100;
}

double UndertowBeatClock::currentBeats (double t) const noexcept
{
    if (useHostPosition)
        return (t - anchorTime) / beatLength + anchorBeats;
    return (t - freeTime) / beatLength + freeBeats;
}

double UndertowBeatClock::beatTime (int voice, int64_t k) const noexcept
{
    const double b = static_cast<double> (k) * gridUnitBeats[voice];
    if (useHostPosition)
        return (b - anchorBeats) * beatLength + anchorTime;
    return (b - freeBeats) * beatLength + freeTime;
}

void UndertowBeatClock::setTempo (double newBpm) noexcept
{
    bpm = newBpm;
    beatLength = beatLengthFor (newBpm);
    echoSamples = static_cast<int64_t> (std::nearbyint (120.0 / newBpm * internalRate));
}

bool UndertowBeatClock::setTransport (const TransportInfo& transport) noexcept
{
    const double tempo = transport.hasBpm && std::isfinite (transport.bpm)
                             ? std::clamp (transport.bpm, minimumBpm, maximumBpm)
                             : 120.0;
    const bool positionValid = transport.isPlaying && std::isfinite (transport.ppq) && std::fabs (transport.ppq) < 1.0e12;
    const double ppq = positionValid ? transport.ppq : 0.0;

    // 64-bit numerator: the host sample count times L outgrows 32 bits within minutes.
    const double r = static_cast<double> (hostSamples * internalFactor + inputDelay) / static_cast<double> (hostFactor);

    if (! transportSeen)
    {
        transportSeen = true;
        positionWasValid = useHostPosition = positionValid;
        setTempo (tempo);
        anchorTime = r;
        anchorBeats = ppq;
        lastTime = r;
        return false;
    }

    const bool tempoChanged = tempo != bpm;
    bool significant = false;

    // Only an isolated step counts: steady before it for a quarter second, steady after it for as
    // long. A ramp, which changes the tempo block after block, never does.
    if (tempoChanged)
    {
        if (! tempoChangedLastBlock && r - lastTempoChangeTime >= steadySamples)
        {
            tempoBeforeChange = bpm;
            tempoChangePending = true;
        }
        else
        {
            tempoChangePending = false;
        }
        lastTempoChangeTime = r;
    }
    else if (tempoChangePending && r - lastTempoChangeTime >= steadySamples)
    {
        tempoChangePending = false;
        significant = std::fabs (bpm - tempoBeforeChange) > 0.01 * tempoBeforeChange;
    }
    tempoChangedLastBlock = tempoChanged;

    bool jumped = false;
    bool reanchor = false;

    if (positionValid && positionWasValid)
    {
        jumped = detectJump (ppq, r, beatLengthFor (tempo), tempoChanged, reanchor);

        if (followHost)
        {
            if (jumped)
            {
                significant = true;
                if (jumpCount >= 3)
                {
                    unlockJumpTime = r;
                    followHost = false;
                }
            }
        }
        else if (jumped)
        {
            unlockJumpTime = r;
        }
        else if (r - unlockJumpTime >= relockSamples)
        {
            reanchor = true;
            jumpCount = 0;
            followHost = true;
        }
    }
    else if (positionValid != positionWasValid)
    {
        deviationSum = elapsedSum = 0.0;
        reanchor = positionValid;
        jumpCount = 0;
        followHost = true;
    }

    lastBlockJumped = jumped;

    if (tempoChanged)
    {
        // The free grid's beat count carries on from where the old tempo had brought it.
        freeBeats = freeBeats + (r - freeTime) / beatLength;
        freeTime = r;
        setTempo (tempo);
    }

    const bool useHost = positionValid && followHost;
    if (positionValid && reanchor)
    {
        anchorTime = r;
        anchorBeats = ppq;
    }

    const bool restart = significant || useHost != useHostPosition;
    if (restart)
        ++restarts;

    useHostPosition = useHost;
    positionWasValid = positionValid;
    lastTime = r;
    return restart;
}

bool UndertowBeatClock::detectJump (double ppq, double r, double newBeatLength, bool tempoChanged, bool& reanchor) noexcept
{
    const double elapsed = std::max (r - lastTime, 0.0);
    const double expected = (r - anchorTime) / beatLength + anchorBeats;
    // A tempo change inside the block may have applied from its start or its end: either is fine.
    const double alternative = tempoChanged ? expected + (1.0 / newBeatLength - 1.0 / beatLength) * elapsed : expected;

    double dev = 0.0;
    if (ppq < expected && ppq < alternative)
        dev = ppq - std::min (expected, alternative);
    else if (ppq > expected && ppq > alternative)
        dev = ppq - std::max (expected, alternative);
    const double devSamples = beatLength * dev;

    const double k = std::exp (-elapsed * jumpFraction / jumpFloorSamples);
    elapsedSum = k * elapsedSum + elapsed;
    deviationSum = k * deviationSum + devSamples;

    const bool jump = std::fabs (devSamples) > std::max (jumpFraction * elapsed, jumpFloorSamples)
                      || std::fabs (deviationSum) > std::max (jumpFraction * elapsedSum, jumpFloorSamples);

    if (! jump)
    {
        // Small deviations re-anchor the grid without restarting anything.
        reanchor = tempoChanged || std::fabs (dev) > 1.0e-7;
        return false;
    }

    reanchor = true;
    deviationSum = elapsedSum = 0.0;
    jumpCount = (jumpCount > 0 && (lastBlockJumped || r - lastJumpTime < steadySamples)) ? jumpCount + 1 : 1;
    lastJumpTime = r;
    return true;
}

} // namespace quenor::dsp
