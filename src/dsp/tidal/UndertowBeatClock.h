#pragma once

#include "dsp/engine/TransportInfo.h"

#include <cstdint>

namespace quenor::dsp
{

// The beat grid of the Undertow voices on the tidal network's internal 44.1 kHz clock.
//
// While the host plays with a valid position the grid follows that position (anchored where a
// host sample arrives after the input rate converter); otherwise, and while the position keeps
// jumping about, it runs free at the host's tempo (120 BPM without one, 20..999 BPM otherwise),
// its beat count continuous across tempo changes. setTransport answers whether the grid moved
// under the voices far enough that they must restart: a start or stop, a position jump, an
// isolated tempo step of more than 1 %, a switch between host and free grid. Small drift only
// re-anchors. Plain value type; never allocates.
class UndertowBeatClock
{
public:
    static constexpr int numVoices = 3;

    // Voice grid units in beats: 4/3 and 8/3 as single precision widened to double, as the voices
    // were tuned with.
    static constexpr double gridUnitBeats[numVoices] { 1.3333333730697632, 2.0, 2.6666667461395264 };

    static constexpr double internalRate = 44100.0;

    // The rate conversion ratio (L internal per M host samples) and the input converter's start
    // delay in 1/L host samples; host sample n reaches the internal clock at (n L + delay) / M.
    void configure (int64_t internalFactor, int64_t hostFactor, int64_t inputDelay) noexcept;

    // 120 BPM, free grid at beat 0 at internal time 0, host following locked, nothing seen yet.
    void reset() noexcept;

    // Once per host block, before its samples. True when every voice must restart.
    bool setTransport (const TransportInfo& transport) noexcept;

    // Once per host sample, processing or idle, before that sample's internal samples.
    void hostTick() noexcept { ++hostSamples; }
    void hostTicks (int64_t count) noexcept { hostSamples += count; }

    // The voices have started scheduling: a transport arriving later is judged as a change.
    void markSeen() noexcept { transportSeen = true; }

    // Beat position at internal time t, and the internal time of grid point k of a voice.
    double currentBeats (double t) const noexcept;
    double beatTime (int voice, int64_t k) const noexcept;

    double tempo() const noexcept { return bpm; }
    double samplesPerBeat() const noexcept { return beatLength; }

    // Two beats at the current tempo, in internal samples (nearest, ties to even).
    int64_t twoBeatSamples() const noexcept { return echoSamples; }

    bool followsHostPosition() const noexcept { return useHostPosition; }
    bool isLockedToHost() const noexcept { return followHost; }

    // Restarts asked for since construction: lets tests and diagnostics see the grid's decisions.
    uint64_t restartCount() const noexcept { return restarts; }

private:
    void setTempo (double newBpm) noexcept;
    bool detectJump (double ppq, double r, double newBeatLength, bool tempoChanged, bool& reanchor) noexcept;
    double startTime() const noexcept;

    int64_t internalFactor = 1;
    int64_t hostFactor = 1;
    int64_t inputDelay = 0;

    int64_t hostSamples = 0;
    bool transportSeen = false;
    bool useHostPosition = false;
    bool positionWasValid = false;
    bool followHost = true;
    double bpm = 120.0;
    double beatLength = 22050.0;
    double lastTime = 0.0;
    bool tempoChangePending = false;
    bool tempoChangedLastBlock = false;
    double tempoBeforeChange = 120.0; // survives reset
    double lastTempoChangeTime = -22050.0;
    double deviationSum = 0.0;
    double elapsedSum = 0.0;
    int32_t jumpCount = 0;
    bool lastBlockJumped = false;
    double lastJumpTime = 0.0;
    double unlockJumpTime = 0.0;
    double anchorTime = 0.0;
    double anchorBeats = 0.0;
    double freeTime = 0.0;
    double freeBeats = 0.0;
    int64_t echoSamples = 44100;
    uint64_t restarts = 0;
};

} // namespace quenor::dsp
