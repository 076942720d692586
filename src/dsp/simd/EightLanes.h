#pragma once

#include <cstdint>
#include <cstring>

// Eight float lanes in the compiler's vector types, for the band-pass banks' loops: in a function
// built for AVX2 a group is one AVX register, elsewhere two SSE2 registers (or plain floats on
// other processors). Only IEEE additions, subtractions, multiplications, comparisons and bit
// operations, so a loop gives the same bits whichever way it is built. Every function here is
// forced inline, so no group crosses a call (the AVX calling convention never matters).
//

// Include only from the .cpp files of the loops: the note below would otherwise reach other code.
// No group crosses a call, so the compiler's note that the AVX convention differs does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/blocks/BandPass.h"

#define QN_LANES_INLINE inline __attribute__ ((always_inline))

namespace quenor::dsp
{

namespace eightlanes
{
typedef float Group __attribute__ ((vector_size (32)));
typedef int32_t GroupMask __attribute__ ((vector_size (32))); // all bits set or clear per lane
typedef uint32_t GroupBits __attribute__ ((vector_size (32)));
typedef float Quad __attribute__ ((vector_size (16)));

QN_LANES_INLINE Group load (const float* p) noexcept
{
    Group g;
    std::memcpy (&g, p, sizeof (g));
    return g;
}

QN_LANES_INLINE void store (float* p, Group g) noexcept
{
    std::memcpy (p, &g, sizeof (g));
}

QN_LANES_INLINE Group fill (float x) noexcept
{
    return Group { x, x, x, x, x, x, x, x };
}

QN_LANES_INLINE Group magnitude (Group x) noexcept
{
    return (Group) ((GroupMask) x & 0x7fffffff);
}

QN_LANES_INLINE Group keepWhere (GroupMask m, Group x) noexcept
{
    return (Group) (m & (GroupMask) x);
}

QN_LANES_INLINE Group larger (Group a, Group b) noexcept
{
    return a > b ? a : b;
}

QN_LANES_INLINE Group smaller (Group a, Group b) noexcept
{
    return a < b ? a : b;
}

// The group with its halves swapped.
QN_LANES_INLINE Group halvesSwapped (Group x) noexcept
{
#if defined(__clang__)
    return __builtin_shufflevector (x, x, 4, 5, 6, 7, 0, 1, 2, 3);
#else
    return __builtin_shuffle (x, GroupMask { 4, 5, 6, 7, 0, 1, 2, 3 });
#endif
}

// The band-pass step of BandPass.h on groups.
using Raw = bandpass::Raw<Group>;

QN_LANES_INLINE Raw rawStep (Group ic1, Group ic2, Group k, Group a1, Group a2, Group a3, Group x) noexcept
{
    return bandpass::rawStep<Group> (ic1, ic2, k, a1, a2, a3, x);
}

template <typename Rules>
QN_LANES_INLINE Group settle (Group& ic1, Group& ic2, Raw r) noexcept
{
    return bandpass::settle<Rules, Group> (ic1, ic2, r);
}

// Whether raw steps met a limit, gathered over many steps and lanes and asked once. The bit
// patterns of magnitudes, read as integers, order like the magnitudes, with every NaN above
// infinity: so the largest pattern tells whether a state or output passed its bound or was not
// finite. A state magnitude may be 0 or at least 1e-20: adding 2^31 - 1 (wrapping) moves 0 to the
// top of the signed range and the patterns 1 .. bits(1e-20) - 1 to its bottom, so the smallest
// moved pattern tells whether one fell between.
struct LimitWatch
{
    GroupMask largestState {};
    GroupMask smallestMovedState = GroupMask {} + 0x7fffffff;
    GroupMask largestOutput {};

    static QN_LANES_INLINE GroupMask largerOf (GroupMask a, GroupMask b) noexcept { return a > b ? a : b; }
    static QN_LANES_INLINE GroupMask smallerOf (GroupMask a, GroupMask b) noexcept { return a < b ? a : b; }
    static QN_LANES_INLINE GroupMask moved (GroupMask pattern) noexcept { return (GroupMask) ((GroupBits) pattern + 0x7fffffffu); }

    QN_LANES_INLINE void note (const Raw& r) noexcept
    {
        const auto p1 = (GroupMask) magnitude (r.next1), p2 = (GroupMask) magnitude (r.next2);
        largestState = largerOf (largestState, largerOf (p1, p2));
        smallestMovedState = smallerOf (smallestMovedState, smallerOf (moved (p1), moved (p2)));
        largestOutput = largerOf (largestOutput, (GroupMask) magnitude (r.y));
    }

    static QN_LANES_INLINE int32_t patternOf (float x) noexcept
    {
        int32_t b = 0;
        std::memcpy (&b, &x, sizeof (b));
        return b;
    }

    // True when settle would have changed nothing on any step noted.
    template <typename Rules>
    QN_LANES_INLINE bool untouched() const noexcept
    {
        const int32_t stateTop = patternOf (Rules::stateBound), outputTop = patternOf (Rules::outputBound);
        const int32_t movedBottom = static_cast<int32_t> (static_cast<uint32_t> (patternOf (1.0e-20f)) + 0x7fffffffu);
        const GroupMask ok = (largestState <= stateTop) & (smallestMovedState >= movedBottom) & (largestOutput <= outputTop);
        uint64_t words[4];
        std::memcpy (words, &ok, sizeof (words));
        return (words[0] & words[1] & words[2] & words[3]) == ~uint64_t { 0 };
    }
};
} // namespace eightlanes

} // namespace quenor::dsp
