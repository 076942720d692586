#pragma once

#include <cstdint>
#include <vector>

namespace quenor::dsp
{

// The Spume character's front end, at the tidal model's 44100 Hz: 28 all-passes
// (g + z^-n) / (1 + g z^-n), 7 stages of 4 parallel branches per channel with an orthonormal
// 4-point Hadamard mix between stages, cross-faded with the untouched input by an equal-power law
// driven by Evolution. At Evolution 0 the input passes bit for bit.
//
// One allocation, in setup. A clear touches no ring: a warm-up counter makes every branch read
// silence until its whole ring has been rewritten. Non-finite and tiny values are never stored.
class SpumeDiffuser
{
public:
    static constexpr int branchCount = 28;
    static constexpr int32_t longestBranch = 17653;
    static constexpr int64_t bufferLength = 359474; // 2 x the sum of the branch lengths

    void setup(); // allocates, and takes the diffusion's path (simd::activePath())
    void setStart (int64_t position) noexcept { startPosition = position > 0 ? position : 0; }
    void restart() noexcept;
    void clear() noexcept;
    void setEvolution (double evolution, bool snap) noexcept;
    void process (double& left, double& right, double inputGain) noexcept;

    // aheadSamples calls of process with the same inputGain, their chains overlapped, where the
    // rings are warm and count is at least aheadSamples (returns aheadSamples; else 0 and nothing
    // is done).
    // Sample s reads left[s], right[s] and gives outLeft[s], outRight[s].
    // The caller then keeps the first `kept` of them (keepAhead): the rest are undone, rings and
    // all, as if those calls had never been made. For a caller whose input gain may change
    // between samples: it keeps the samples its gain was right for.
    static constexpr int aheadSamples = 4;
    int processAhead (const double* left, const double* right, int count, double inputGain, double* outLeft, double* outRight) noexcept;
    void keepAhead (int kept) noexcept;
    void idleTick() noexcept;
    void idleTicks (int64_t count) noexcept; // count calls of idleTick

    // For tests.
    double dryLevel() const noexcept { return dry; }
    double wetLevel() const noexcept { return wet; }
    int64_t clockPosition() const noexcept { return clock; }

private:
    void diffuse (double inLeft, double inRight, double inputGain, double& outLeft, double& outRight) noexcept;

    // Runs of the diffusion over the rings (one sample warm or warming, or aheadSamples warm).
    using DiffuseRun = void (*) (double* ring, int32_t* positions, int32_t warmup, const double* inLeft, const double* inRight,
                                 double gain, double (*lanes)[4][2], int32_t (*slots)[32], double (*reads)[32][2]) noexcept;
    DiffuseRun diffuseWarm = nullptr;
    DiffuseRun diffuseWarming = nullptr;
    DiffuseRun diffuseAhead = nullptr;

    std::vector<double> buffer;
    int32_t branchPositions[32] {}; // one a branch, then four unused lanes (always 0)
    int32_t warmup = 0;
    bool prepared = false;
    bool fresh = true;
    double dry = 1.0;
    double dryTarget = 1.0;
    double wet = 0.0;
    double wetTarget = 0.0;
    int64_t startPosition = 0;
    int64_t clock = 0;

    // What keepAhead needs to undo a run of processAhead.
    int aheadCount = 0;
    int32_t aheadSlots[aheadSamples][32] {};
    double aheadReads[aheadSamples][32][2] {};
    int32_t aheadPositions[32] {};
    int64_t aheadClock = 0;
    bool aheadFresh = false;
    double aheadDryBefore = 1.0, aheadWetBefore = 0.0;
    double aheadDry[aheadSamples] {}, aheadWet[aheadSamples] {};
};

} // namespace quenor::dsp
