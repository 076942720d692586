#include "dsp/tidal/SpumeDiffuser.h"

#include "dsp/blocks/ZeroFill.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/Stamp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{


namespace
{
// Branch lengths in samples at 44100 Hz, branch k = 4 x stage + column.
constexpr int32_t branchLengths[SpumeDiffuser::branchCount] {
    1323, 1457, 1604, 1765,
    2591, 2353, 2137, 1943,
    2851, 3137, 3457, 3803,
    5581, 5071, 4607, 4181,
    6143, 6761, 7439, 8189,
    12013, 10919, 9923, 9013,
    13229, 14561, 16033, 17653,
};
constexpr double stageCoefficients[7] { 0.373, 0.466, 0.572, 0.474, 0.409, 0.363, 0.272 };

// The rings (2.9 MB) do not fit the second-level cache beside the tidal model's lines: each
// branch asks for its slot 16 ticks ahead, so the tick rarely waits on memory. Past a ring's end
// that is the next ring's memory or none at all: the address is formed as an integer, never as a
// pointer beyond the buffer, and a prefetch never faults.
constexpr uintptr_t ringLookAhead = 32 * sizeof (double);

inline void prefetchSlot (const double* slot) noexcept
{
    __builtin_prefetch (reinterpret_cast<const void*> (reinterpret_cast<uintptr_t> (slot) + ringLookAhead), 1, 3);
}

constexpr double levelGlide = 0.9050426198534351; // exp (-44 / 441): 10 ms in steps of 44 samples

inline void glide (double& level, double target) noexcept
{
    if (std::fabs (level - target) < 1.0e-12)
        level = target;
    else
        level = target + (level - target) * levelGlide;
}

// Where in the buffer each branch's ring starts, in doubles, and the branch lengths; 32 lanes, the
// last four unused (a ring of length 1 whose position stays 0).
struct BranchTables
{
    int32_t offsets[32] {};
    int32_t lengths[32] {};
};

constexpr BranchTables makeBranchTables()
{
    BranchTables t {};
    int32_t offset = 0;
    for (int k = 0; k < 32; ++k)
    {
        t.offsets[k] = offset;
        t.lengths[k] = k < SpumeDiffuser::branchCount ? branchLengths[k] : 1;
        offset += k < SpumeDiffuser::branchCount ? 2 * branchLengths[k] : 0;
    }
    return t;
}
constexpr BranchTables branchTables = makeBranchTables();
static_assert (branchTables.offsets[SpumeDiffuser::branchCount] == SpumeDiffuser::bufferLength);

// `count` samples of the diffuser in a row, two branches (each a left, right pair, as they sit in
// the rings) to four doubles (one register where wide, else a pair of two), stage by stage across
// the samples so their chains overlap instead of each waiting on its own; each sample keeps its own
// operations in their order. The samples never read
// each other's writes: a sample reads the slot its branch wrote a whole ring length (at least 1323
// samples) earlier. Sample s takes gain x inLeft[s] and gain x inRight[s] and leaves its four
// branch columns in lanes[s]; its slots go to slots[s] and, with keepReads, what it found in them
// to reads[s] (the undo for discarding it).
//
// While warming (warm false, count 1), a branch whose ring has not been written whole reads +0:
// the load stays inside its ring, the mask drops it.
template <bool wide, bool warm, int count, bool keepReads>
QN_SIMD_INLINE void diffuseRun (double* ring, int32_t* positions, int32_t warmup, const double* inLeft, const double* inRight, double gain,
                                double (*lanes)[4][2], int32_t (*slots)[32], double (*reads)[32][2]) noexcept
{
    static_assert (warm || count == 1);
    using D = simd::double4For<wide>;
    using I = std::conditional_t<wide, simd::int32x8, simd::int32x4x2>;
    int32_t cold[32] {};
    const auto one = simd::fill<I> (1);
    for (int s = 0; s < count; ++s)
    {
#pragma GCC unroll 4
        for (int k = 0; k < 32; k += 8)
        {
            const auto p = simd::load<I> (positions + k);
            const auto length = simd::load<I> (branchTables.lengths + k);
            const auto offset = simd::load<I> (branchTables.offsets + k);
            simd::store (slots[s] + k, offset + (p + p));
            const auto next = p + one;
            simd::store (positions + k, ~(next == length) & next);
            if constexpr (! warm)
                simd::store (cold + k, length > simd::fill<I> (warmup)); // all ones where warmup < length
        }
    }

    D x01[count], x23[count];
#pragma GCC unroll 4
    for (int s = 0; s < count; ++s)
    {
        const simd::double2 input = (simd::fill<simd::double2> (gain) * simd::double2 { inLeft[s], inRight[s] }) * 0.5;
        x01[s] = simd::fromHalves<D> (input, input);
        x23[s] = x01[s];
    }
    const auto tiny = simd::fill<D> (1.0e-30);
    const auto largest = simd::fill<D> (1.79769313486231570815e+308);
    const D highSigns = simd::fromHalves<D> (simd::double2 { 0.0, 0.0 }, simd::double2 { -0.0, -0.0 });
    const auto half = simd::fill<D> (0.5);

#pragma GCC unroll 7
    for (int stage = 0; stage < 7; ++stage)
    {
        const auto g = simd::fill<D> (stageCoefficients[stage]);
#pragma GCC unroll 2
        for (int c = 0; c < 4; c += 2)
        {
            const int k = 4 * stage + c;
            // One look-ahead a call: the samples of a call share their slots' cache lines.
            prefetchSlot (ring + slots[0][k]);
            prefetchSlot (ring + slots[0][k + 1]);
#pragma GCC unroll 4
            for (int s = 0; s < count; ++s)
            {
                double* slot0 = ring + slots[s][k];
                double* slot1 = ring + slots[s][k + 1];
                auto d = simd::fromHalves<D> (simd::load<simd::double2> (slot0), simd::load<simd::double2> (slot1));
                if constexpr (keepReads)
                    simd::store (reads[s][k], d);
                if constexpr (! warm)
                {
                    if constexpr (wide)
                        d = simd::clearWhere (simd::MaskOf<D> { cold[k], cold[k], cold[k + 1], cold[k + 1] }, d);
                    else
                        d = simd::clearWhere (simd::MaskOf<D> { simd::int64x2 { cold[k], cold[k] }, simd::int64x2 { cold[k + 1], cold[k + 1] } }, d);
                }
                D& x = c == 0 ? x01[s] : x23[s];
                const auto v = x - g * d;
                x = g * v + d;
                const auto magnitude = simd::abs (v);
                const auto kept = simd::keep (simd::both (tiny <= magnitude, magnitude <= largest), v); // finite and not tiny, else 0
                simd::store (slot0, simd::lowHalf (kept));
                simd::store (slot1, simd::highHalf (kept));
            }
        }
        if (stage < 6)
        {
#pragma GCC unroll 4
            for (int s = 0; s < count; ++s)
            {
                // (a, b) = (x0 + x1, x0 - x1), (c, d) = (x2 + x3, x2 - x3); a - b as a + (-b).
                // (Each half in both halves as one lane move: joined halves cost GCC two and a copy.)
                const auto ab = simd::permute<0, 1, 0, 1> (x01[s]) + simd::bitXor (simd::permute<2, 3, 2, 3> (x01[s]), highSigns);
                const auto cd = simd::permute<0, 1, 0, 1> (x23[s]) + simd::bitXor (simd::permute<2, 3, 2, 3> (x23[s]), highSigns);
                x01[s] = (cd + ab) * half;
                x23[s] = (ab - cd) * half;
            }
        }
    }
#pragma GCC unroll 4
    for (int s = 0; s < count; ++s)
    {
        simd::store (lanes[s][0], x01[s]);
        simd::store (lanes[s][2], x23[s]);
    }
}

template <bool warm, int count, bool keepReads>
using DiffuseStamp = simd::StampEach<&diffuseRun<false, warm, count, keepReads>, &diffuseRun<true, warm, count, keepReads>,
                                     &diffuseRun<true, warm, count, keepReads>>;
using DiffuseWarm = DiffuseStamp<true, 1, false>;
using DiffuseWarming = DiffuseStamp<false, 1, false>;
using DiffuseAhead = DiffuseStamp<true, SpumeDiffuser::aheadSamples, true>;

// The sums of a sample's four branch columns, left and right.
inline double columnsLeft (const double (&lanes)[4][2]) noexcept { return (lanes[3][0] + lanes[2][0]) + (lanes[1][0] + lanes[0][0]); }
inline double columnsRight (const double (&lanes)[4][2]) noexcept { return (lanes[1][1] + lanes[0][1]) + (lanes[3][1] + lanes[2][1]); }
} // namespace

void SpumeDiffuser::setup()
{
    const simd::Path path = simd::activePath();
    diffuseWarm = DiffuseWarm::of (path);
    diffuseWarming = DiffuseWarming::of (path);
    diffuseAhead = DiffuseAhead::of (path);
    std::fill (std::begin (branchPositions), std::end (branchPositions), 0);
    assignZeros (buffer, static_cast<size_t> (bufferLength));
    warmup = 0;
    clock = startPosition;
    prepared = true;
    clear();
}

void SpumeDiffuser::restart() noexcept
{
    if (! prepared)
        return;
    clock = startPosition;
    clear();
}

void SpumeDiffuser::clear() noexcept
{
    warmup = 0;
    dry = dryTarget;
    wet = wetTarget;
    fresh = true;
}

void SpumeDiffuser::setEvolution (double evolution, bool snap) noexcept
{
    const double e = std::isfinite (evolution) ? (evolution < 0.0 ? 0.0 : (evolution > 1.0 ? 1.0 : evolution)) : 0.0;
    const double theta = e * 1.5707963267948966;
    dryTarget = std::cos (theta);
    wetTarget = std::sin (theta);
    if (snap || fresh)
    {
        dry = dryTarget;
        wet = wetTarget;
    }
}

void SpumeDiffuser::process (double& left, double& right, double inputGain) noexcept
{
    if (! prepared)
        return;
    fresh = false;
    if (clock % 44 == 43)
    {
        glide (dry, dryTarget);
        glide (wet, wetTarget);
    }
    ++clock;

    double dl = 0.0, dr = 0.0;
    diffuse (left, right, inputGain, dl, dr);
    if (dry == 1.0 && wet == 0.0)
        return;
    left = dry * left + wet * dl;
    right = dry * right + wet * dr;
}

void SpumeDiffuser::idleTick() noexcept
{
    if (! prepared)
        return;
    if (! fresh)
        clear();
    ++clock;
}

void SpumeDiffuser::idleTicks (int64_t count) noexcept
{
    if (! prepared || count <= 0)
        return;
    if (! fresh)
        clear();
    clock += count;
}

void SpumeDiffuser::diffuse (double inLeft, double inRight, double inputGain, double& outLeft, double& outRight) noexcept
{
    if (buffer.empty())
    {
        outLeft = outRight = 0.0;
        return;
    }

    double lanes[1][4][2];
    int32_t slots[1][32];
    if (warmup >= longestBranch)
    {
        diffuseWarm (buffer.data(), branchPositions, warmup, &inLeft, &inRight, inputGain, lanes, slots, nullptr);
    }
    else
    {
        diffuseWarming (buffer.data(), branchPositions, warmup, &inLeft, &inRight, inputGain, lanes, slots, nullptr);
        ++warmup;
    }
    outLeft = columnsLeft (lanes[0]);
    outRight = columnsRight (lanes[0]);
}

int SpumeDiffuser::processAhead (const double* left, const double* right, int count, double inputGain, double* outLeft, double* outRight) noexcept
{
    aheadCount = 0;
    // Only warm: a warming branch's reads depend on the sample's place in the warm-up.
    if (! prepared || buffer.empty() || warmup < longestBranch || count < aheadSamples)
        return 0;

    std::copy (std::begin (branchPositions), std::end (branchPositions), std::begin (aheadPositions));
    aheadClock = clock;
    aheadDryBefore = dry;
    aheadWetBefore = wet;
    aheadFresh = fresh;
    fresh = false;

    double dryAt[aheadSamples], wetAt[aheadSamples];
    for (int s = 0; s < aheadSamples; ++s)
    {
        if (clock % 44 == 43)
        {
            glide (dry, dryTarget);
            glide (wet, wetTarget);
        }
        ++clock;
        dryAt[s] = aheadDry[s] = dry;
        wetAt[s] = aheadWet[s] = wet;
    }

    double lanes[aheadSamples][4][2];
    diffuseAhead (buffer.data(), branchPositions, warmup, left, right, inputGain, lanes, aheadSlots, aheadReads);

    for (int s = 0; s < aheadSamples; ++s)
    {
        const double dl = columnsLeft (lanes[s]);
        const double dr = columnsRight (lanes[s]);
        const bool dryOnly = dryAt[s] == 1.0 && wetAt[s] == 0.0;
        outLeft[s] = dryOnly ? left[s] : dryAt[s] * left[s] + wetAt[s] * dl;
        outRight[s] = dryOnly ? right[s] : dryAt[s] * right[s] + wetAt[s] * dr;
    }
    aheadCount = aheadSamples;
    return aheadSamples;
}

void SpumeDiffuser::keepAhead (int kept) noexcept
{
    if (kept >= aheadCount)
        return;

    double* ring = buffer.data();
    for (int s = aheadCount - 1; s >= kept; --s)
        for (int k = 0; k < branchCount; ++k)
        {
            ring[aheadSlots[s][k]] = aheadReads[s][k][0];
            ring[aheadSlots[s][k] + 1] = aheadReads[s][k][1];
        }

    // The state after `kept` samples: positions `kept` steps on (kept is below every ring length).
    for (int k = 0; k < branchCount; ++k)
    {
        const int32_t p = aheadPositions[k] + kept;
        branchPositions[k] = p >= branchLengths[k] ? p - branchLengths[k] : p;
    }
    clock = aheadClock + kept;
    if (kept == 0)
    {
        fresh = aheadFresh;
        // The levels glide only at clock % 44 == 43, so before the first sample they were these.
        dry = aheadDryBefore;
        wet = aheadWetBefore;
    }
    else
    {
        dry = aheadDry[kept - 1];
        wet = aheadWet[kept - 1];
    }
    aheadCount = kept;
}

} // namespace quenor::dsp
