#pragma once

#include <cmath>

namespace quenor::dsp::drift
{

// The four orthogonal combinations of the eight feedback values that both Drift kernels work on,
// and the sanitiser every value they store or write back passes through.
constexpr int numLines = 8;
constexpr int numCombinations = 4;
constexpr float twoPi = 6.2831855f;
constexpr float combinationScale = 0.35355338f; // 1 / sqrt 8: each scaled row is a unit vector

// The four mutually orthogonal combinations both kernels work on.
constexpr float combinationRows[numCombinations][numLines] {
    { 1, 1, -1, -1, 1, 1, -1, -1 },
    { 1, 1, -1, -1, -1, -1, 1, 1 },
    { 1, -1, -1, 1, 1, -1, -1, 1 },
    { 1, -1, -1, 1, -1, 1, 1, -1 },
};

// Non-finite and tiny (below 1e-20) values become 0, the rest is limited to +-16. Written as
// selects, not branches (a NaN fails both tests).
inline float flushClamp16 (float x) noexcept
{
    const float magnitude = std::fabs (x);
    const bool keep = (magnitude >= 1.0e-20f) & (magnitude <= 3.40282347e38f);
    const float limited = x > 16.0f ? 16.0f : (x < -16.0f ? -16.0f : x);
    return keep ? limited : 0.0f;
}

// The rate as a float; not finite or not above 1 kHz runs as 48 kHz.
inline float usableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 1000.0 ? static_cast<float> (sampleRate) : 48000.0f;
}

// v_k = the lines' component along combination k, sanitised; each sum runs over the lines in order.
void combine (const float lines[numLines], float v[numCombinations]) noexcept;

// Adds the combinations' changes back to the lines: for each line the four terms summed in
// combination order, then added to the line, sanitised.
void spread (float lines[numLines], const float d[numCombinations]) noexcept;

} // namespace quenor::dsp::drift
