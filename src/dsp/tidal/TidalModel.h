#pragma once

#include "dsp/simd/Path.h"
#include "dsp/tidal/TideGenerator.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quenor::dsp
{

struct TidalModelParameters
{
    float decay = 4.0f; // seconds
    float sizeFactor = 1.0f;
    float evolution = 0.0f;
    float lowCut = 20.0f;         // Hz
    float highDamping = 20000.0f; // Hz
    bool freeze = false;
};

// N values gliding linearly to their targets over a fixed number of samples.
template <int N>
struct ParameterRamp
{
    double current[N] {};
    double target[N] {};
    double step[N] {};
    int32_t steps = 1;
    int32_t countdown = 0;

    bool running() const noexcept { return countdown > 0; }

    // Restarts only when a value changed (a NaN counts as changed).
    void setTargets (const double (&values)[N]) noexcept
    {
        bool same = true;
        for (int i = 0; i < N; ++i)
            same = same && (values[i] == target[i]);
        if (same)
            return;
        countdown = steps;
        for (int i = 0; i < N; ++i)
        {
            target[i] = values[i];
            step[i] = (target[i] - current[i]) / static_cast<double> (steps);
        }
    }

    void snap (const double (&values)[N]) noexcept
    {
        for (int i = 0; i < N; ++i)
            current[i] = target[i] = values[i];
        countdown = 0;
    }

    void advance() noexcept
    {
        if (countdown <= 0)
            return;
        if (--countdown == 0)
        {
            for (int i = 0; i < N; ++i)
                current[i] = target[i];
        }
        else
        {
            for (int i = 0; i < N; ++i)
                current[i] += step[i];
        }
    }
};

// The reverberator behind the tidal characters, at a fixed 44100 Hz: two 16-line feedback delay
// networks (group 0 left, group 1 right) joined only at their inputs, each line read through a
// 0.6 Hz modulated tap, mixed by an orthogonal 16-point Hadamard matrix, shelved and fed back. Each
// group's output is two weighted sums (lines 0-7, 8-15) through low-passes that follow the tide.
// Evolution cross-fades the input to a modulated negative-feedback comb and deepens the tide.
//
// Line values stay within +-1e6 and every state is flushed below 1e-30, so bad input cannot grow
// without bound. Only prepare allocates; a clear costs the small states only (the line memory is
// hidden behind a written-samples counter). advance runs the clocks without touching audio memory
// (the line phases jump in closed form a few thousand steps at a time). On processors with AVX2 or
// AVX-512 the lines run four lanes at a time, with the same bits as two at a time.
class TidalModel
{
public:
    static constexpr int linesPerGroup = 16;
    static constexpr int lineCount = 32;
    static constexpr uint64_t lineLength = 16384; // power of two
    static constexpr int controlInterval = 44;    // internal samples per tide step

    // The sines and cosines of the line arguments a tick saw last, from which the next tick finds
    // its sines by one rotation each; seeded from the library.
    struct SineTrack
    {
        double sine[lineCount] {};
        double cosine[lineCount] {};
        double phase[lineCount] {};   // each line's phase and whole quarter turns, as seen last
        double quarter[lineCount] {};
        double turn[lineCount] {};    // the rotation's angle, its cosine and sine
        double turnCos[lineCount] {};
        double turnSin[lineCount] {};
        int32_t rotationsLeft = 0; // before every lane is seeded again
    };

    // The sines a tick on the given path finds for its line phases, carried on from the phases
    // track saw last, where the processor has the path (else false). For tests.
    static bool trackedSinesOfPhases (SineTrack& track, const float (&phases)[lineCount], float (&sines)[lineCount],
                                      simd::Path path = simd::Path::avx2) noexcept;

    void prepare (uint64_t seed);
    void reset (uint64_t seed) noexcept;
    void clear() noexcept;
    void setParameters (const TidalModelParameters& p) noexcept;

    struct Output
    {
        double left = 0.0, right = 0.0;
    };
    Output tick (double left, double right) noexcept;
    void advance() noexcept;
    // ticks calls of advance, with their bits, at the cost of one control step every 44 ticks.
    void advance (uint64_t ticks) noexcept;

    // 1 minus the freeze amount that the next tick will use.
    double inputGain() const noexcept;

    // For tests.
    double lineDelay (int line) const noexcept { return delayRamp.current[line]; }
    double lineGain (int line) const noexcept { return gainRamp.current[line]; }
    double outputWeight (int j) const noexcept { return weightRamp.current[j]; }
    const TideState& tideState() const noexcept { return tide; }
    const TideFilter& tideFilter (int group, int half) const noexcept { return tideFilters[group][half]; }
    uint64_t samplesSinceReset() const noexcept { return sampleCount; }
    float lfoPhase (int line) const noexcept { return lfoPhases[line]; } // idleSteps behind
    uint64_t owedPhaseSteps() const noexcept { return idleSteps; }
    bool isCleared() const noexcept { return cleared; }
    // The path a tick runs its lanes on, read in prepare: two at a time on the baseline, four at a
    // time with AVX2, which processors with AVX-512 run too; each with the same bits.
    simd::Path lanePath() const noexcept { return path; }

    // The lane work of tick, written once over the lane type and built for each path (in TidalModel.cpp).
    struct Kernels;

private:
    void update (bool snap) noexcept;
    void updateEvolution() noexcept;
    void advanceRamps() noexcept;
    void refreshDelaySamples() noexcept;
    void controlUpdate() noexcept;

    // A control step in parts, so an idle run can leave out the values it only overwrites.
    struct TideRates
    {
        double evolution = 0.0;
        double drift = 0.0; // added to the tide's drift each step
        double span = 0.0;  // spanHz and resonanceDepth of evolution, once shaped
        double depth = 0.0;
        bool shaped = false;
    };
    TideRates tideRates() const noexcept;
    void tideCurves (int64_t controlStep, double drift, double (&s)[2]) const noexcept;
    // Steps the tide's clock, drift and smoothed resonances (given the step's curves s, unread at
    // rest); true when the filters moved, their coefficients then owed from fc.
    bool stepTide (TideRates& rates, const double (&s)[2], double (&fc)[2][2]) noexcept;
    // The gains of curves s and, when the filters moved, their coefficients from the cut-offs fc.
    void applyTide (const double (&s)[2], const double (&fc)[2][2], bool filtersMoved) noexcept;
    void setTideNeutral() noexcept;
    void catchUpPhases() noexcept;
    // A tick's lines are stored: the clock and the count of written samples move on.
    void endTick() noexcept
    {
        ++sampleCount;
        written = std::min<int32_t> (written + 1, static_cast<int32_t> (lineLength));
    }

    // The input combs of both channels, each state a (left, right) pair.
    struct InputCombs
    {
        double ring[2][1024] {};
        double interpolated[2] {}; // all-pass interpolator output, also the high-pass input
        double highPassOut[2] {};  // also the low-pass input
        double lowPassOut[2] {};
    };

    TidalModelParameters parameters;
    bool prepared = false;
    simd::Path path = simd::Path::baseline;
    Output (*tickLanes) (TidalModel&, double, double, double) noexcept = nullptr; // the lane work of tick on path
    bool cleared = true;
    bool filtersActive = false;
    ParameterRamp<32> delayRamp;
    ParameterRamp<32> gainRamp;
    ParameterRamp<16> weightRamp;
    ParameterRamp<5> filterRamp; // freeze amount, low cut on, low-cut coefficient, damping on, damping coefficient
    ParameterRamp<1> evolutionRamp;
    bool evolutionActive = false;
    double evolutionCos = 1.0;
    double evolutionSin = 0.0;
    double tideDepth = 0.0;
    float delaySamples[lineCount] {};
    float lfoPhases[lineCount] {};
    SineTrack sineTrack;
    uint64_t idleSteps = 0; // phase steps owed to lfoPhases by advance
    std::vector<float> lineMemory;
    uint64_t sampleCount = 0;
    int32_t written = 0;
    double inputEqStates[2][2][2] {};   // stage, state, channel
    double inputDelayRing[44][2] {};    // sample, channel
    uint64_t inputDelayIndex = 0;
    double shelfStates[2][2][2][16] {}; // group, stage, state, line
    double lowCutStates[2][16] {};
    double dampingStates[2][16] {};
    InputCombs inputCombs {};
    TideFilter tideFilters[2][2] {};
    bool tideNeutral = true;
    TideState tide;
};

} // namespace quenor::dsp
