#pragma once

#include "dsp/characters/drift/BandKernel.h"
#include "dsp/characters/drift/TiltKernel.h"
#include "dsp/simd/Path.h"

#include <cstddef>

namespace quenor::dsp
{

// The Drift character's spectral feedback kernels, applied in place to the eight feedback values.
// Both kernels work on four orthogonal combinations u_k of the lines and add their change d_k back
// along the same combinations, so the lines outside those four directions pass untouched:
// - the tilt kernel moves each combination between its 600 Hz and 18 kHz low-passed versions with
//   slow LFOs;
// - the band kernel cuts a 360 Hz band and a 3.1 kHz band in a see-saw steered by faster LFOs.
// The shaped Evolution fades from the tilt result (0) to the band result (1).
//
// Costs per sample eight one-pole and eight biquad steps, always; the eight sines and the
// write-back only while the amount is positive. Filters and LFOs run whatever the character, so
// Drift fades in on filters that already follow the feedback. Every stored state and every value
// written back is finite and within +-16; unprepared, it runs as at 48 kHz.
//
// The active step and the idle steps run both kernels fused, written once over the lanes and built
// per instruction set (DriftActiveStep.cpp, DriftIdleSteps.cpp): the path is read at construction
// and in prepare, and kept until the next prepare. Every path gives the bits of the two kernels
// run on their own and faded.
class DriftKernels
{
public:
    DriftKernels() noexcept;

    void prepare (double sampleRate) noexcept;

    // Clears the filters and restores the LFOs' starting phases; the rate stays.
    void reset() noexcept;

    // amount 0..1 scales both kernels' change (a non-finite amount changes nothing), evolution 0..1
    // fades from the tilt to the band kernel (non-finite counts as 0). Inactive, the lines pass
    // exactly as they came while the filters and LFOs still step.
    void process (float lines[drift::numLines], float amount, float evolution, bool active) noexcept
    {
        process (lines, amount, evolution, active, nullptr);
    }

    // process with this step's LFO sines given (eight, as lfoSinesAhead lays them out), or
    // found here where sines is null; and with this step's steering given (as steeringAhead
    // lays it out, for this evolution), or found here where steering is null.
    void process (float lines[drift::numLines], float amount, float evolution, bool active, const float* sines,
                  const float* steering = nullptr) noexcept
    {
        if (active && steering != nullptr)
            activeStep (*this, lines, amount, evolution, steering);
        else
            processFindingSteering (lines, amount, evolution, active, sines);
    }

    // The LFO sines process takes at each of the next count steps, step n's at out[8 n .. 8 n + 7]
    // (the tilt kernel's four, then the band kernel's): the same library calls on the same
    // arguments, found ahead.
    void lfoSinesAhead (float* out, size_t count) const noexcept;

    // What the kernels steer by at each of count steps under one evolution, from those steps' LFO
    // sines (as lfoSinesAhead lays them out): step n's tilt t0 and t1, then the band kernel's low
    // cuts and high cuts, at out[8 n .. 8 n + 5]. sines and out hold a multiple of four steps'
    // room (the steps past count are worked out but not stored).
    static void steeringAhead (const float* sines, size_t count, float evolution, float* out) noexcept;

    // count inactive steps in turn: step n as process (lines + 8 n, ..., false), the lines read
    // only. Any count: the steps run maxIdleBlock at a time (their combinations are held on the
    // stack), each run going on from the states the last one left.
    static constexpr size_t maxIdleBlock = 256;
    void idleBlock (const float* lines, size_t count) noexcept;

    // Whether the last idle run, and the last active step, ran without their limits (tests).
    bool lastIdleBlockPlain() const noexcept { return idlePlain; }
    bool lastActiveStepPlain() const noexcept { return activePlain; }

    const drift::TiltKernel& getTiltKernel() const noexcept { return tilt; }
    const drift::BandKernel& getBandKernel() const noexcept { return band; }

private:
    friend struct DriftSteps;

    // The fused steps, built once per path; steering is never null when the amount counts.
    using ActiveStep = void (*) (DriftKernels&, float*, float, float, const float*) noexcept;
    using IdleRun = void (*) (DriftKernels&, const float*, size_t) noexcept;
    static ActiveStep activeStepFor (simd::Path path) noexcept;
    static IdleRun idleRunFor (simd::Path path) noexcept;

    // process without the steering found ahead.
    void processFindingSteering (float lines[drift::numLines], float amount, float evolution, bool active, const float* sines) noexcept;

    drift::TiltKernel tilt;
    drift::BandKernel band;
    ActiveStep activeStep = nullptr;
    IdleRun idleRun = nullptr;
    bool idlePlain = false;
    bool activePlain = false;
};

} // namespace quenor::dsp
