#pragma once

// What the reset tests play through either plug-in format, and how they judge it. The format's
// test brings its own noise and its own way of rendering and of setting Freeze; the schedule and
// the checks are the same for both.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace quenor::test
{
struct Audio
{
    std::vector<float> left, right;
};

inline size_t framesFor (double seconds, double sampleRate)
{
    return static_cast<size_t> (seconds * sampleRate);
}

// The first sample at or after `from` that is not exactly 0 in either channel, or the size.
inline size_t firstSound (const Audio& a, size_t from = 0)
{
    for (size_t i = from; i < a.left.size(); ++i)
        if (a.left[i] != 0.0f || a.right[i] != 0.0f)
            return i;
    return a.left.size();
}

// The first sample where the two differ in any bit of either channel, or the size.
inline size_t firstDifference (const Audio& a, const Audio& b)
{
    for (size_t i = 0; i < a.left.size(); ++i)
        if (std::memcmp (&a.left[i], &b.left[i], sizeof (float)) != 0 || std::memcmp (&a.right[i], &b.right[i], sizeof (float)) != 0)
            return i;
    return a.left.size();
}

// The tail to be reset still sounds in its last block.
inline ::testing::AssertionResult soundsInLastBlock (const Audio& tail, size_t blockSize)
{
    if (firstSound (tail, tail.left.size() - blockSize) < tail.left.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no tail to reset";
}

// Not one sample of the output sounds.
inline ::testing::AssertionResult isSilent (const Audio& a)
{
    const auto sounding = firstSound (a);
    if (sounding == a.left.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sample " << sounding << " is " << a.left[sounding];
}

// Every bit of both channels the same.
inline ::testing::AssertionResult sameAudio (const Audio& afterReset, const Audio& afterActivation)
{
    const auto differs = firstDifference (afterReset, afterActivation);
    if (differs == afterReset.left.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sample " << differs << " after reset " << afterReset.left[differs] << ", after activation "
                                         << afterActivation.left[differs];
}

// Where the burst after a reset in the middle of ramps starts: nothing may sound before it.
inline size_t burstAfterResetAt (double sampleRate)
{
    return framesFor (0.2, sampleRate);
}

// What follows a reset in the middle of parameter ramps, played once after the reset and once
// after a fresh activation: silence and a burst (0.05 s at 0.2 s, 0.5 s in all); then Freeze lets
// go where it was on and a second burst rings out (0.05 s of 0.3 s). Returns those two parts; then
// sets Freeze back to `freeze` over one silent block, for the activation that follows.
//   noise (from, frames, totalFrames, seed): noise over [from, from + frames), silence elsewhere;
//   render (input, freeze): input through the plug-in, Freeze set to *freeze (where given) with
//   its first block.
template <typename Noise, typename Render>
Audio playAfterRampReset (double sampleRate, size_t blockSize, bool freeze, Noise noise, Render render)
{
    const auto probe = noise (burstAfterResetAt (sampleRate), framesFor (0.05, sampleRate), framesFor (0.5, sampleRate), 4u);
    const auto released = noise (0, framesFor (0.05, sampleRate), framesFor (0.3, sampleRate), 5u);
    Audio out = render (probe, std::nullopt);
    const Audio more = render (released, false);
    out.left.insert (out.left.end(), more.left.begin(), more.left.end());
    out.right.insert (out.right.end(), more.right.begin(), more.right.end());
    render (noise (0, 0, blockSize, 0u), freeze);
    return out;
}
} // namespace quenor::test
