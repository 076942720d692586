#pragma once

#include "dsp/harmony/ChromaBandFilter.h"
#include "dsp/simd/Path.h"

#include <cstddef>
#include <cstdint>

namespace quenor::dsp
{

// The pitch-class analyser's 60 band-passes per channel and their fast and slow power followers,
// stepped over a run of analysis frames at once. Each band is exactly ChromaBandFilter::process
// (limits included) and each follower the analyser's power follower: the power of band i is
// (right^2 + left^2) / 2, followed with its own attack and release, flushed below 1e-30 and kept
// within 0..16. A run gives the bits of stepping frame after frame.
//
// Lanes sit in groups of eight, four bands of the left channel beside the same four of the right,
// so one group's power needs no shuffling beyond swapping its halves; the fast envelope of those
// four bands sits beside their slow one. The loops are written once over the lane type and built
// for each lane path, a group as one simd::float8 or (baseline) two simd::float4 (the same IEEE
// operations, no fused multiply-add, so the bits do not depend on the path).
class ChromaBandBank
{
public:
    static constexpr size_t numBands = 60;
    static constexpr size_t bandsPerGroup = 4;
    static constexpr size_t numGroups = numBands / bandsPerGroup;
    static constexpr size_t numLanes = 2 * numBands;
    static constexpr size_t maxFrames = 128; // per process call

    // Copies band i's design into both channels; its states become the record's.
    void setBand (size_t i, const ChromaBandFilter& filter) noexcept;

    // Follower coefficients (the weight of the previous value, each within 0..1), at the analysis
    // rate.
    void setFollowers (float fastAttack, float fastRelease, float slowAttack, float slowRelease) noexcept;

    // Picks the loops of the lane path in force (simd::activePath()); until then the baseline ones.
    void prepare() noexcept;

    // Silences every band and envelope.
    void clear() noexcept;

    // Steps every band and follower once per frame, frames 0 .. count - 1 (count <= maxFrames).
    void process (const float* left, const float* right, size_t count) noexcept;

    float fastEnvelope (size_t band) const noexcept { return envelope[laneOf (band, 0)]; }
    float slowEnvelope (size_t band) const noexcept { return envelope[laneOf (band, 1)]; }
    // Channel 0 is left, 1 right.
    ChromaBandFilter band (size_t i, size_t channel) const noexcept;
    float output (size_t i, size_t channel) const noexcept { return lastOutput[laneOf (i, channel)]; }

    // Lane of band i: left (or fast) in the low half of its group, right (or slow) in the high half.
    static constexpr size_t laneOf (size_t band, size_t half) noexcept
    {
        return 2 * bandsPerGroup * (band / bandsPerGroup) + bandsPerGroup * half + band % bandsPerGroup;
    }

    // Which loops ran the last block, a bit each (tests): 1 silence, 2 the plain steps, 4 the
    // steps with their limits.
    int lastPaths() const noexcept { return paths; }

private:
    alignas (32) float k[numLanes] {};
    alignas (32) float a1[numLanes] {};
    alignas (32) float a2[numLanes] {};
    alignas (32) float a3[numLanes] {};
    alignas (32) float ic1eq[numLanes] {};
    alignas (32) float ic2eq[numLanes] {};
    alignas (32) float envelope[numLanes] {};
    alignas (32) float lastOutput[numLanes] {};
    // Per group: the fast coefficients in the low half, the slow ones in the high half.
    alignas (32) float attack[8] {};
    alignas (32) float release[8] {};
    alignas (32) float attackRest[8] {};  // 1 - attack
    alignas (32) float releaseRest[8] {}; // 1 - release
    // Scratch of a block: the inputs spread over a group.
    alignas (32) float inputs[8 * maxFrames] {};
    simd::Path path = simd::Path::baseline;
    // Whether a step's output stays within its limit wherever its states do (see setBand).
    bool outputsFollowStates = false;
    int paths = 0;
};

} // namespace quenor::dsp
