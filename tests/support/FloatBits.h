#pragma once

// A float's or a double's bit pattern (and a float's back), for the tests that hold results to
// exact bits.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline float fromBits (uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

inline uint64_t bitsOf (double x)
{
    uint64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// The float `steps` representable values from x through the bit pattern: away from zero for
// steps above 0, towards it below, as long as the sign does not change on the way.
inline float floatsAway (float x, int32_t steps)
{
    int32_t bits = 0;
    std::memcpy (&bits, &x, sizeof bits);
    bits += steps;
    float y = 0.0f;
    std::memcpy (&y, &bits, sizeof y);
    return y;
}

// Equal to the bit: tells +0 from -0, and a NaN from another NaN's bits.
inline bool sameBits (float a, float b)
{
    return bitsOf (a) == bitsOf (b);
}

inline bool sameBits (double a, double b)
{
    return bitsOf (a) == bitsOf (b);
}

// count floats from a and from b, equal to the bit.
inline bool sameBits (const float* a, const float* b, size_t count)
{
    return std::memcmp (a, b, count * sizeof (float)) == 0;
}

// The same length and every element equal to the bit.
inline bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && sameBits (a.data(), b.data(), a.size());
}

// FNV-1a over the bytes of each float's bit pattern, low byte first: equal hashes mean equal
// sequences, to the bit.
struct BitHash
{
    uint64_t value = 0xcbf29ce484222325ull;

    void add (float x)
    {
        const uint32_t b = bitsOf (x);
        for (int i = 0; i < 4; ++i)
        {
            value ^= (b >> (8 * i)) & 0xffu;
            value *= 0x100000001b3ull;
        }
    }
};
