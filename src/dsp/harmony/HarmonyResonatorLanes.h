#pragma once

#include "dsp/blocks/SvfBandPass.h"
#include "dsp/simd/Path.h"

#include <cstddef>
#include <cstdint>

namespace quenor::dsp
{

// Harmony's 36 resonators per channel, stepped together once a sample, and their weighted sums.
// Each resonator is exactly SvfBandPass::process (limits included); the sums add gain x output in
// resonator order from +0, left and right each on their own.
//
// Lanes sit in groups of eight, four resonators of the left channel beside the same four of the
// right, so every group takes the same input pair and the same four gains in both halves. The
// loops are written once over simd::float8 and built for each lane path (the same IEEE
// operations, no fused multiply-add, so the bits do not depend on the path). The limits almost never act: the steps run without them and note whether
// a lane would have met one, and only then pass every lane through them (where they change
// nothing on a lane that met none).
class HarmonyResonatorLanes
{
public:
    static constexpr size_t numResonators = 36; // per channel
    static constexpr size_t numLanes = 2 * numResonators;

    // Copies resonator i's design and states into both channels.
    void set (size_t i, const SvfBandPass& resonator) noexcept;

    // Picks the loops of the lane path in force (simd::activePath()); until then the baseline ones.
    void prepare() noexcept;

    void clear() noexcept;

    struct Sums
    {
        float left, right;
    };

    // One step of every resonator, the left ones fed left, the right ones right; returns the sums
    // of gain x output for each channel. gains holds one gain per lane (numLanes, laid out as the
    // lanes: resonator i's gain at laneOf (i, 0) and laneOf (i, 1)).
    Sums process (float left, float right, const float* gains) noexcept;

    // A stretch of steps whose sums are only needed after it: processRecorded takes step n of the
    // stretch (n counted from 0, n < maxRecordedSteps) as process does, keeping its gain x output
    // products; recordedSums then gives the sums process would have returned for steps
    // 0 .. count - 1, left and right side by side (sums[2 n], sums[2 n + 1]). Apart, the sums of
    // many steps can be added side by side, each still in resonator order.
    static constexpr size_t maxRecordedSteps = 16;
    void processRecorded (float left, float right, const float* gains, size_t n) noexcept;
    void recordedSums (size_t count, float* sums) const noexcept;

    // Channel 0 is left, 1 right.
    SvfBandPass get (size_t i, size_t channel) const noexcept;
    float output (size_t i, size_t channel) const noexcept { return fields.lastOutput[laneOf (i, channel)]; }

    static constexpr size_t laneOf (size_t i, size_t channel) noexcept { return 8 * (i / 4) + 4 * channel + i % 4; }

    // Whether the last step needed the limits (tests).
    bool lastStepLimited() const noexcept { return limited; }

    // The lanes' designs and states, an array per field; the loops take them as one.
    struct Fields
    {
        alignas (32) float k[numLanes] {};
        alignas (32) float a1[numLanes] {};
        alignas (32) float a2[numLanes] {};
        alignas (32) float a3[numLanes] {};
        alignas (32) float ic1eq[numLanes] {};
        alignas (32) float ic2eq[numLanes] {};
        alignas (32) float lastOutput[numLanes] {};
    };

private:
    Fields fields;
    simd::Path path = simd::Path::baseline;
    bool limited = false;
    // The products of a stretch: per group of eight lanes, its eight products of every step.
    alignas (64) float products[numLanes / 8][maxRecordedSteps][8] {};
};

// Harmony's twelve weights and its strength as one-pole glides side by side (lane 12 is the
// strength, lanes 13..15 stay 0): x <- limit (x + (1 - c) (target - x) hold), c the attack where
// the target lies above x and the release elsewhere, the limit flushing a non-finite value or one
// below 1e-20 in magnitude to 0 and keeping the rest within +-1. The lane path is picked as the
// resonators' is.
struct HarmonyGlides
{
    static constexpr size_t numLanes = 16;
    static constexpr size_t strengthLane = 12;

    alignas (32) float current[numLanes] {};
    alignas (32) float target[numLanes] {};
    alignas (32) float attack[numLanes] {};
    alignas (32) float release[numLanes] {};
    simd::Path path = simd::Path::baseline;

    // Picks the loops of the lane path in force (simd::activePath()); until then the baseline ones.
    void prepare() noexcept;

    // steps glide steps, all with the same hold.
    void run (float hold, uint32_t steps) noexcept;
    // The same, writing every step's lanes to record (numLanes floats a step, steps of them).
    void runRecorded (float hold, uint32_t steps, float* record) noexcept;
};

} // namespace quenor::dsp
