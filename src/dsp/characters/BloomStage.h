#pragma once

#include "dsp/blocks/AllpassStage.h"
#include "dsp/blocks/StereoPair.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/Path.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenor::dsp
{

struct BloomKernels;

namespace bloom
{
// Phases in cycles stepped as phase += increment, then less 1 once they reach 1.
QN_SIMD_INLINE simd::double2 stepped (simd::double2 phase, simd::double2 increment) noexcept
{
    const simd::double2 one = simd::fill<simd::double2> (1.0), p = phase + increment;
    return p - simd::keep (p >= one, one);
}
} // namespace bloom

// Four taps at rising delays with rising gains, summed with the input:
// y = 0.12 x + 0.10 x[n - d1] + 0.16 x[n - d2] + 0.25 x[n - d3] + 0.37 x[n - d4].
// Input and output are flushed (non-finite or below 1e-20 to 0) and kept within +-4. An empty
// (never prepared) delay passes its input through untouched.
class RisingTapDelay
{
public:
    static constexpr size_t numTaps = 4;

    // Allocates: the ring holds the longest tap plus two samples.
    void prepare (double sampleRate, bool right);
    void clear() noexcept;

    float tick (float x) noexcept;

    // Both channels' ticks side by side, each exactly as tick; both delays must be prepared.
    static StereoPair tickPair (RisingTapDelay& left, RisingTapDelay& right, float l, float r) noexcept;

    size_t size() const noexcept { return buffer.size(); }
    uint64_t tapDelaySamples (size_t tap) const noexcept { return tap < numTaps ? tapDelay[tap] : 0; }

private:
    friend struct BloomKernels; // the block form

    std::vector<float> buffer;
    std::array<uint64_t, numTaps> tapDelay {};
    uint64_t writeIndex = 0;
    uint64_t shortestTap = 0;
};

// The Bloom character's own processing.
//
// Input stage: per channel a RisingTapDelay and four all-passes (g = 0.47), added to 0.62 times
// the input; every intermediate is flushed and kept within +-4, so the output is finite and
// within +-4 whatever comes in. Per-line modulation: eight slow sine LFOs (0.013-0.041 Hz), each
// peaking at (0.1 + 0.18 e) ms times its depth factor.
//
// The engine ticks the input stage every sample and asks for all eight line offsets every sample,
// whatever the character, so the rings are full and the LFOs in step when Bloom fades in. Per
// sample: eight ring taps, eight all-passes and eight phase steps (one sinf per line while active).
// Never allocates outside prepare. Unprepared, the input stage gives 1.62 times its input (within
// +-4) and every line offset is 0.
class BloomStage
{
public:
    static constexpr size_t numLines = 8;
    static constexpr size_t numDiffusers = 4;

    // Allocates. A rate that is not finite or not above 1 kHz runs as 48 kHz.
    void prepare (double sampleRate);

    // Silences the rings and restores the LFOs' starting phases; lengths stay.
    void reset() noexcept;

    StereoPair tick (float left, float right) noexcept;

    // count ticks at once: out[n] is what tick (left[n], right[n]) would give, in turn. The outputs
    // must not overlap the inputs.
    void tickBlock (const float* left, const float* right, float* outLeft, float* outRight, size_t count) noexcept;

    // Delay offset in samples for feedback line `line` (0-7), 0 while not active; advances that
    // line's LFO either way. A line of 8 or more returns 0 and changes nothing.
    float lineModulation (size_t line, float evolution, bool active) noexcept;

    // All eight offsets at once, as lineModulation for lines 0 to 7 in turn.
    void lineModulations (float evolution, bool active, float offsets[numLines]) noexcept;

    // count active lineModulations calls in turn, call n's offsets at offsets[8 n .. 8 n + 7].
    // Any count: the calls run maxModulationBlock at a time (their sines are held on the stack).
    static constexpr size_t maxModulationBlock = 256;
    void lineModulationsBlock (float evolution, float* offsets, size_t count) noexcept;

    // One inactive call (all its offsets are 0): only the phases move. Inline, for loops that step
    // other phases beside these.
    void skipLineModulation() noexcept
    {
        for (size_t j = 0; j < numLines; j += 2)
            simd::store (lfoPhase.data() + j, bloom::stepped (simd::load<simd::double2> (lfoPhase.data() + j), simd::load<simd::double2> (lfoIncrement.data() + j)));
    }

    // For inspection: the ring lengths and the LFO phase (cycles, 0 for a line out of range).
    const RisingTapDelay& taps (bool right) const noexcept { return right ? tapsRight : tapsLeft; }
    size_t diffuserLength (bool right, size_t stage) const noexcept;
    double getLfoPhase (size_t line) const noexcept { return line < numLines ? lfoPhase[line] : 0.0; }

private:
    void lineModulationsRun (float evolution, float* offsets, size_t count) noexcept; // count <= maxModulationBlock
    void clearAudioAndPhases() noexcept;
    StereoPair tickUnprepared (float left, float right) noexcept;

    RisingTapDelay tapsLeft, tapsRight;
    std::array<AllpassStage, numDiffusers> diffuserLeft { AllpassStage (0.47f), AllpassStage (0.47f),
                                                          AllpassStage (0.47f), AllpassStage (0.47f) };
    std::array<AllpassStage, numDiffusers> diffuserRight { AllpassStage (0.47f), AllpassStage (0.47f),
                                                           AllpassStage (0.47f), AllpassStage (0.47f) };

    static constexpr std::array<double, numLines> lfoStartPhases { 0.11, 0.67, 0.31, 0.83, 0.47, 0.23, 0.91, 0.56 };
    // Double: the increments are a few 1e-8 cycles per sample at high rates, below a float's
    // resolution near 1, so a float phase would run slow or stop.
    std::array<double, numLines> lfoPhase = lfoStartPhases;
    std::array<double, numLines> lfoIncrement {};
    float sampleRate = 0.0f; // 0 until prepared, so an unprepared stage moves no line
    simd::Path path = simd::Path::baseline; // the block form's lanes, read in prepare
};

} // namespace quenor::dsp
