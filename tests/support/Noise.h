#pragma once

// The tests' reproducible noise: a 32-bit linear congruential sequence, the same on every platform
// and compiler, so a test that holds its output to recorded bits gets the same input everywhere.

#include <cstdint>

namespace quenor::test
{
// Uniform noise in [-amplitude, amplitude) from a seed: the state steps as
// state = 1664525 state + 1013904223 (mod 2^32), and its top 24 bits give the value.
class Noise
{
public:
    explicit Noise (uint32_t seed = 12345u) : state (seed) {}

    float next (float amplitude = 1.0f)
    {
        state = state * 1664525u + 1013904223u;
        return amplitude * (static_cast<float> (state >> 8) / 8388608.0f - 1.0f);
    }

private:
    uint32_t state;
};

// The plug-in hosts' noise, in [-0.5, 0.5): the same steps from a hashed seed
// (2654435761 seed + 1), the whole state read as a signed 32-bit value.
class HashedNoise
{
public:
    explicit HashedNoise (uint32_t seed) : state (seed * 2654435761u + 1u) {}

    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (static_cast<int32_t> (state)) / 2147483648.0f * 0.5f;
    }

private:
    uint32_t state;
};
} // namespace quenor::test
