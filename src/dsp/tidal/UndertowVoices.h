#pragma once

#include "dsp/engine/TransportInfo.h"
#include "dsp/tidal/UndertowBeatClock.h"

#include <cstdint>
#include <vector>

namespace quenor::dsp
{

// The front end of the Undertow character, at the tidal network's internal 44.1 kHz rate: the
// input is recorded and played back reversed by three voices whose segments start on the beat
// grid of UndertowBeatClock. Voice 0 is heard directly; voice 1 runs through a two-beat echo and
// an octave-up shifter (detuned left and right); voice 2 through an octave-down shifter. Evolution
// brings the three paths in one after the other (0..0.3, 0.1461..0.4596, 0.6041..1).
//
// prepare allocates (12.25 MiB: 2^20 recorded and 2^19 echo floats, 8192 shifter doubles, per
// channel); nothing else does. History is never cleared after prepare: valid-from times make
// anything recorded before the last reset, clear or resume read as silence.
// At Evolution 0 the output is exactly 0 once the shifters have drained (isSilent). Cost: a few
// dozen operations per internal sample per sounding path; scheduling runs every 44 samples.
class UndertowVoices
{
public:
    static constexpr int numVoices = UndertowBeatClock::numVoices;

    // The level smoothing step, 1 - exp(-1/441): a 10 ms time constant at 44.1 kHz.
    static double levelCoefficient() noexcept;

    // The rate conversion ratio (L internal per M host samples) and the input converter's delay in
    // 1/L host samples, as the tidal network's plan has them. Allocates; then reset.
    void prepare (int64_t internalFactor, int64_t hostFactor, int64_t inputDelay);
    template <typename Plan>
    void prepare (const Plan& plan)
    {
        prepare (static_cast<int64_t> (plan.internalFactor), static_cast<int64_t> (plan.hostFactor),
                 static_cast<int64_t> (plan.inputDelay));
    }

    // Clocks to 0, beat clock to its start, voices idle, levels kept; then clear.
    void reset() noexcept;

    // Everything recorded so far reads as silence from now on; levels jump to their targets.
    void clear() noexcept;

    // Level targets from Evolution (non-finite counts as 0); snap (or a fresh start) jumps to them.
    void setEvolution (double evolution, bool snap) noexcept;

    // The beat clock's entry points: once per host block, and once per host sample before that
    // sample's internal samples (processing or idle).
    void setTransport (const TransportInfo& transport) noexcept;
    void hostTick() noexcept;
    void hostTicks (int64_t count) noexcept; // count calls of hostTick

    // One internal sample: records the input (times inputGain) and returns the three paths' sum.
    void process (double inLeft, double inRight, double inputGain, double& outLeft, double& outRight) noexcept;

    // True when the output is exactly 0 and will stay so until a level rises.
    bool isSilent() const noexcept;

    // One internal sample while the network idles: the grid and the shifters run on, nothing is
    // recorded or heard.
    void idleTick() noexcept;
    // count calls of idleTick, with their bits; the clocks run in closed form between the
    // scheduling steps and the segment starts.
    void idleTicks (int64_t count) noexcept;

    // Read-only views for tests and diagnostics.
    const UndertowBeatClock& beatClock() const noexcept { return clock; }
    int64_t internalTime() const noexcept { return now; }
    double level (int path) const noexcept { return gains[path]; }
    double levelTarget (int path) const noexcept { return gainTargets[path]; }
    int64_t echoDelaySamples() const noexcept { return echoLength; }
    // The octave shifters' window phases: up left, up right, down.
    float shifterPhase (int i) const noexcept { return i == 0 ? upPhaseLeft : (i == 1 ? upPhaseRight : downPhase); }
    bool isPrepared() const noexcept { return prepared; }

    // Restarts a voice has made (at once, off the grid) since prepare.
    uint64_t voiceRestartCount (int voice) const noexcept { return voiceRestarts[voice]; }

    // Internal time at which the segment now playing on a voice began, or -1 when none has.
    double segmentStart (int voice) const noexcept { return voices[voice].active ? voices[voice].current.start : -1.0; }

    // The envelope of the segment now playing on a voice, at the current internal time: what the
    // next sample is weighted by unless a new segment starts on it. 0 when none plays.
    double segmentWindow (int voice) const noexcept;

    // A voice's cross-fade samples left, the start of its pending segment (-1 when none) and its
    // grid point.
    int32_t crossFadeRemaining (int voice) const noexcept { return voices[voice].fadeRemaining; }
    int64_t pendingActivation (int voice) const noexcept { return voices[voice].hasPending ? voices[voice].activateAt : -1; }
    int64_t gridPoint (int voice) const noexcept { return voices[voice].hasBeat ? voices[voice].beatIndex : INT64_MIN; }

private:
    struct Segment
    {
        double anchor = 0.0;  // reads the recording at anchor - t: backwards at normal speed
        double start = 0.0;   // anchor / 2, where it reads the newest sample
        double fadeIn = 1.0;
        double fadeOut = 1.0;
        double length = 0.0;
    };

    struct Voice
    {
        Segment current;
        Segment pending;
        Segment fading;
        bool active = false;
        bool hasPending = false;
        int64_t activateAt = 0;
        int32_t fadeRemaining = 0;
        int64_t beatIndex = 0;
        bool hasBeat = false;
        bool resync = false;
    };

    struct PitchTap
    {
        int64_t delay = 0;
        double fraction = 0.0;
        double weight = 0.0;
    };

    void applyTempo() noexcept;
    void schedule() noexcept;
    void scheduleNext (int voice) noexcept;
    void activatePending() noexcept;
    void findEarliestActivation() noexcept;
    void renderVoice (int voice, double& left, double& right) const noexcept;
    void renderFading (int voice, double& left, double& right) const noexcept;
    void renderSegment (const Segment& segment, double weight, double& left, double& right) const noexcept;
    static double window (const Segment& segment, double x) noexcept;
    double readTap (const std::vector<double>& feed, const PitchTap& tap) const noexcept;
    static void pitchTaps (float phase, double depth, double offset, bool rising, PitchTap taps[2]) noexcept;
    void processSample (double inLeft, double inRight, double inputGain, double& outLeft, double& outRight) noexcept;
    static void sampleBody (UndertowVoices& voices, double inLeft, double inRight, double inputGain, double& outLeft, double& outRight) noexcept;
    using SampleRun = void (*) (UndertowVoices& voices, double inLeft, double inRight, double inputGain, double& outLeft, double& outRight) noexcept;
    void advance() noexcept;
    void advanceShifters (int64_t ticks) noexcept; // the octave shifters' phases, ticks steps on

    bool prepared = false;
    SampleRun sampleRun = nullptr; // sampleBody on the path prepare took
    bool fresh = true;
    int64_t now = 0;
    UndertowBeatClock clock;
    Voice voices[numVoices];
    double gains[numVoices] {};
    double gainTargets[numVoices] {};
    double gainCoefficient = 0.0;
    bool levelsMoving = true; // false only while every level equals its target
    std::vector<float> capture[2];
    int64_t captureValidFrom = 0;
    std::vector<float> echo[2];
    int64_t echoValidFrom = 0;
    int64_t echoLength = 44100;
    int64_t echoNextLength = 44100;
    int64_t echoTargetLength = 44100;
    int32_t echoFade = 0;
    std::vector<double> upFeed[2];
    std::vector<double> downFeed[2];
    int64_t feedValidFrom = 0;
    int64_t upLastSignal = 0;
    int64_t downLastSignal = 0;
    float downPhase = 0.0f;
    float upPhaseLeft = 0.0f;
    float upPhaseRight = 0.0f;
    uint64_t voiceRestarts[numVoices] {};
    double crossFadeCosine[222] {}; // cos (k pi / 222) for the cross-fades' k = 0..221, set in prepare
    static constexpr int64_t noActivation = INT64_MAX;
    int64_t earliestActivation = noActivation; // the earliest activateAt of a pending segment
};

} // namespace quenor::dsp
