#pragma once

#include "dsp/blocks/BandPass.h"

#include <array>
#include <cstddef>

namespace quenor::dsp
{

// N band-passes (the step of BandPass.h) of one rule set, held as one array per field so that stepping them all with one
// input is a plain loop the compiler turns into vector code.
template <size_t N, typename Rules>
struct BandPassLanes
{
    static constexpr size_t size = N;

    alignas (32) std::array<float, N> k {};
    alignas (32) std::array<float, N> a1 {};
    alignas (32) std::array<float, N> a2 {};
    alignas (32) std::array<float, N> a3 {};
    alignas (32) std::array<float, N> ic1eq {};
    alignas (32) std::array<float, N> ic2eq {};
    alignas (32) std::array<float, N> output {}; // of the last process call

    // Copies one filter record ({k, a1, a2, a3, ic1eq, ic2eq}) into lane i.
    template <typename Record>
    void set (size_t i, const Record& r) noexcept
    {
        k[i] = r.k;
        a1[i] = r.a1;
        a2[i] = r.a2;
        a3[i] = r.a3;
        ic1eq[i] = r.ic1eq;
        ic2eq[i] = r.ic2eq;
    }

    template <typename Record>
    Record get (size_t i) const noexcept
    {
        Record r;
        r.k = k[i];
        r.a1 = a1[i];
        r.a2 = a2[i];
        r.a3 = a3[i];
        r.ic1eq = ic1eq[i];
        r.ic2eq = ic2eq[i];
        return r;
    }

    void clear() noexcept
    {
        ic1eq.fill (0.0f);
        ic2eq.fill (0.0f);
    }

    // Steps every lane with the same input; output[i] is then lane i's output. The output lives
    // beside the states, so the compiler sees that nothing overlaps and vectorises the loops.
    // Limits almost never apply, so the lanes first take the plain step and note whether any lane
    // went out of its limits; only then do all lanes pass the limits. Either way each lane ends
    // with exactly the bits of the same filter stepped alone.
    void process (float x) noexcept
    {
        unsigned outOfLimits = 0;
        for (size_t i = 0; i < N; ++i)
        {
            const auto r = bandpass::rawStep (ic1eq[i], ic2eq[i], k[i], a1[i], a2[i], a3[i], x);
            ic1eq[i] = r.next1;
            ic2eq[i] = r.next2;
            output[i] = r.y;
            outOfLimits |= bandpass::isPlain<Rules> (r.next1, r.next2, r.y) ? 0u : 1u;
        }
        if (outOfLimits == 0)
            return;
        for (size_t i = 0; i < N; ++i)
        {
            const bandpass::Raw<float> r { ic1eq[i], ic2eq[i], output[i] };
            float s1 = 0.0f, s2 = 0.0f;
            const float y = bandpass::settle<Rules> (s1, s2, r);
            ic1eq[i] = s1;
            ic2eq[i] = s2;
            output[i] = y;
        }
    }
};

} // namespace quenor::dsp
