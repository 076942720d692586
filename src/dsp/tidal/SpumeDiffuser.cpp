#include "dsp/tidal/SpumeDiffuser.h"

#include "dsp/blocks/ZeroFill.h"
#include "dsp/simd/PackedLanes.h"
#include "dsp/simd/WideLanes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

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

#if QN_HAVE_WIDE_LANES
// Where in the buffer each branch's ring starts, in doubles, and the branch lengths; 32 lanes, the
// last four unused (a ring of length 1 whose position stays 0).
struct BranchTables
{
    alignas (32) int32_t offsets[32] {};
    alignas (32) int32_t lengths[32] {};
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

// diffuse two branches (each a left, right pair) to a register: the same operations on the same
// values as the pair loop, so the same bits. The slots and the next positions of all branches
// come from eight-lane integer steps. While warming (warm false), a branch whose ring has not been
// written whole reads +0, as the pair loop does: the load stays inside its ring, the mask drops it.
template <bool warm>
QN_WIDE_LANES void wideDiffuse (double* ring, int32_t* positions, int32_t warmup, double inLeft, double inRight, double lanes[4][2]) noexcept
{
    alignas (32) int32_t slots[32];
    alignas (32) int64_t cold[32];
    const __m256i one = _mm256_set1_epi32 (1);
#pragma GCC unroll 4
    for (int k = 0; k < 32; k += 8)
    {
        const __m256i p = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (positions + k));
        const __m256i length = _mm256_load_si256 (reinterpret_cast<const __m256i*> (branchTables.lengths + k));
        const __m256i offset = _mm256_load_si256 (reinterpret_cast<const __m256i*> (branchTables.offsets + k));
        _mm256_store_si256 (reinterpret_cast<__m256i*> (slots + k), _mm256_add_epi32 (offset, _mm256_add_epi32 (p, p)));
        const __m256i next = _mm256_add_epi32 (p, one);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (positions + k), _mm256_andnot_si256 (_mm256_cmpeq_epi32 (next, length), next));
        if constexpr (! warm)
        {
            // All ones where warmup < length: 64 bits a lane, one mask per double of a pair.
            const __m256i c = _mm256_cmpgt_epi32 (length, _mm256_set1_epi32 (warmup));
            _mm256_store_si256 (reinterpret_cast<__m256i*> (cold + k), _mm256_cvtepi32_epi64 (_mm256_castsi256_si128 (c)));
            _mm256_store_si256 (reinterpret_cast<__m256i*> (cold + k + 4), _mm256_cvtepi32_epi64 (_mm256_extracti128_si256 (c, 1)));
        }
    }

    const __m128d input = _mm_setr_pd (inLeft * 0.5, inRight * 0.5);
    Double4 x01 { _mm256_set_m128d (input, input) };
    Double4 x23 = x01;
    const Double4 tiny = Double4::fill (1.0e-30);
    const Double4 largest = Double4::fill (1.79769313486231570815e+308);
    const Double4 highSigns { _mm256_setr_pd (0.0, 0.0, -0.0, -0.0) };
    const Double4 half = Double4::fill (0.5);

#pragma GCC unroll 7
    for (int stage = 0; stage < 7; ++stage)
    {
        const Double4 g = Double4::fill (stageCoefficients[stage]);
        Double4* pairs[2] { &x01, &x23 };
#pragma GCC unroll 2
        for (int c = 0; c < 4; c += 2)
        {
            const int k = 4 * stage + c;
            double* slot0 = ring + slots[k];
            double* slot1 = ring + slots[k + 1];
            prefetchSlot (slot0);
            prefetchSlot (slot1);

            Double4 d { _mm256_set_m128d (_mm_loadu_pd (slot1), _mm_loadu_pd (slot0)) };
            if constexpr (! warm)
            {
                const __m256i dropped = _mm256_setr_epi64x (cold[k], cold[k], cold[k + 1], cold[k + 1]);
                d = clearWhere (Double4 { _mm256_castsi256_pd (dropped) }, d);
            }
            Double4& x = *pairs[c / 2];
            const Double4 v = x - g * d;
            x = g * v + d;
            const Double4 magnitude = abs (v);
            const __m256d kept = ((tiny <= magnitude) & (magnitude <= largest) & v).v;
            _mm_storeu_pd (slot0, _mm256_castpd256_pd128 (kept));
            _mm_storeu_pd (slot1, _mm256_extractf128_pd (kept, 1));
        }
        if (stage < 6)
        {
            // (a, b) = (x0 + x1, x0 - x1), (c, d) = (x2 + x3, x2 - x3); a - b as a + (-b).
            const Double4 ab = Double4 { _mm256_permute2f128_pd (x01.v, x01.v, 0x00) } + flipSigns (Double4 { _mm256_permute2f128_pd (x01.v, x01.v, 0x11) }, highSigns);
            const Double4 cd = Double4 { _mm256_permute2f128_pd (x23.v, x23.v, 0x00) } + flipSigns (Double4 { _mm256_permute2f128_pd (x23.v, x23.v, 0x11) }, highSigns);
            x01 = (cd + ab) * half;
            x23 = (ab - cd) * half;
        }
    }
    x01.store (lanes[0]);
    x23.store (lanes[2]);
}

// wideDiffuse<true> for `count` samples in a row (at most aheadSamples), stage by stage across the
// samples so their chains overlap instead of each waiting on its own. Each sample keeps its own
// operations in their order, so the bits stay. The samples never read each other's writes: a
// sample reads the slot its branch wrote a whole ring length (at least 1323 samples) earlier.
// reads[s] keeps what sample s found in its slots, the undo for discarding it.
template <int count>
QN_WIDE_LANES void wideDiffuseAhead (double* ring, int32_t* positions, const double* inLeft, const double* inRight, double gain, double lanes[][4][2], int32_t slots[][32], double reads[][32][2]) noexcept
{
    const __m256i one = _mm256_set1_epi32 (1);
    for (int s = 0; s < count; ++s)
    {
#pragma GCC unroll 4
        for (int k = 0; k < 32; k += 8)
        {
            const __m256i p = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (positions + k));
            const __m256i length = _mm256_load_si256 (reinterpret_cast<const __m256i*> (branchTables.lengths + k));
            const __m256i offset = _mm256_load_si256 (reinterpret_cast<const __m256i*> (branchTables.offsets + k));
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (slots[s] + k), _mm256_add_epi32 (offset, _mm256_add_epi32 (p, p)));
            const __m256i next = _mm256_add_epi32 (p, one);
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (positions + k), _mm256_andnot_si256 (_mm256_cmpeq_epi32 (next, length), next));
        }
    }

    // Plain registers, not arrays of Double4: GCC keeps those on the stack, stored in halves and
    // read back whole, and every such read waits for the stores.
    __m256d x01[count], x23[count];
#pragma GCC unroll 4
    for (int s = 0; s < count; ++s)
    {
        // (gain x left) x 0.5 and the same for right, as process and diffuse take them.
        const __m128d input = _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (gain), _mm_setr_pd (inLeft[s], inRight[s])), _mm_set1_pd (0.5));
        x01[s] = _mm256_set_m128d (input, input);
        x23[s] = x01[s];
    }
    const __m256d tiny = _mm256_set1_pd (1.0e-30);
    const __m256d largest = _mm256_set1_pd (1.79769313486231570815e+308);
    const __m256d highSigns = _mm256_setr_pd (0.0, 0.0, -0.0, -0.0);
    const __m256d signBits = _mm256_set1_pd (-0.0);
    const __m256d half = _mm256_set1_pd (0.5);

#pragma GCC unroll 7
    for (int stage = 0; stage < 7; ++stage)
    {
        const __m256d g = _mm256_set1_pd (stageCoefficients[stage]);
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
                const __m256d d = _mm256_set_m128d (_mm_loadu_pd (slot1), _mm_loadu_pd (slot0));
                _mm256_storeu_pd (reads[s][k], d);
                __m256d& x = c == 0 ? x01[s] : x23[s];
                const __m256d v = _mm256_sub_pd (x, _mm256_mul_pd (g, d));
                x = _mm256_add_pd (_mm256_mul_pd (g, v), d);
                const __m256d magnitude = _mm256_andnot_pd (signBits, v);
                const __m256d inRange = _mm256_and_pd (_mm256_cmp_pd (tiny, magnitude, _CMP_LE_OS), _mm256_cmp_pd (magnitude, largest, _CMP_LE_OS));
                const __m256d kept = _mm256_and_pd (inRange, v);
                _mm_storeu_pd (slot0, _mm256_castpd256_pd128 (kept));
                _mm_storeu_pd (slot1, _mm256_extractf128_pd (kept, 1));
            }
        }
        if (stage < 6)
        {
#pragma GCC unroll 4
            for (int s = 0; s < count; ++s)
            {
                const __m256d ab = _mm256_add_pd (_mm256_permute2f128_pd (x01[s], x01[s], 0x00), _mm256_xor_pd (_mm256_permute2f128_pd (x01[s], x01[s], 0x11), highSigns));
                const __m256d cd = _mm256_add_pd (_mm256_permute2f128_pd (x23[s], x23[s], 0x00), _mm256_xor_pd (_mm256_permute2f128_pd (x23[s], x23[s], 0x11), highSigns));
                x01[s] = _mm256_mul_pd (_mm256_add_pd (cd, ab), half);
                x23[s] = _mm256_mul_pd (_mm256_sub_pd (ab, cd), half);
            }
        }
    }
#pragma GCC unroll 4
    for (int s = 0; s < count; ++s)
    {
        _mm256_storeu_pd (lanes[s][0], x01[s]);
        _mm256_storeu_pd (lanes[s][2], x23[s]);
    }
}
#endif

std::atomic<bool> wideLanesAllowed { true };
} // namespace

void SpumeDiffuser::allowWideLanes (bool allowed) noexcept
{
    wideLanesAllowed.store (allowed, std::memory_order_relaxed);
}

void SpumeDiffuser::setup()
{
#if QN_HAVE_WIDE_LANES
    wideLanes = wideLanesAllowed.load (std::memory_order_relaxed) && wideLanesAvailable();
#endif
    int64_t offset = 0;
    for (int k = 0; k < branchCount; ++k)
    {
        branchOffsets[k] = offset;
        offset += 2 * static_cast<int64_t> (branchLengths[k]);
    }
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
    diffuse (inputGain * left, inputGain * right, dl, dr);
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

void SpumeDiffuser::diffuse (double inLeft, double inRight, double& outLeft, double& outRight) noexcept
{
    if (buffer.empty())
    {
        outLeft = outRight = 0.0;
        return;
    }

#if QN_HAVE_WIDE_LANES
    if (wideLanes)
    {
        double lanes[4][2];
        if (warmup >= longestBranch)
        {
            wideDiffuse<true> (buffer.data(), branchPositions, warmup, inLeft, inRight, lanes);
        }
        else
        {
            wideDiffuse<false> (buffer.data(), branchPositions, warmup, inLeft, inRight, lanes);
            ++warmup;
        }
        outLeft = (lanes[3][0] + lanes[2][0]) + (lanes[1][0] + lanes[0][0]);
        outRight = (lanes[1][1] + lanes[0][1]) + (lanes[3][1] + lanes[2][1]);
        return;
    }
#endif
    // Left and right travel together, the two lanes of a pair, as they sit together in the rings.
    const Double2 input = Double2::load (std::array<double, 2> { inLeft * 0.5, inRight * 0.5 }.data());
    Double2 x[4] { input, input, input, input };
    double* ring = buffer.data();
    const Double2 tiny = Double2::fill (1.0e-30);
    const Double2 largest = Double2::fill (1.79769313486231570815e+308);

    for (int stage = 0; stage < 7; ++stage)
    {
        const Double2 g = Double2::fill (stageCoefficients[stage]);
        for (int c = 0; c < 4; ++c)
        {
            const int k = 4 * stage + c;
            const int32_t n = branchLengths[k];
            const int32_t p = branchPositions[k];
            double* slot = ring + branchOffsets[k] + 2 * static_cast<int64_t> (p);

            prefetchSlot (slot);
            const Double2 d = warmup >= n ? Double2::load (slot) : Double2::fill (0.0);
            const Double2 v = x[c] - g * d;
            x[c] = g * v + d;
            const Double2 magnitude = abs (v);
            ((tiny <= magnitude) & (magnitude <= largest) & v).store (slot); // finite and not tiny, else 0

            branchPositions[k] = p + 1 == n ? 0 : p + 1;
        }
        if (stage < 6)
        {
            const Double2 a = x[0] + x[1], b = x[0] - x[1], c = x[2] + x[3], d = x[2] - x[3];
            const Double2 half = Double2::fill (0.5);
            x[0] = (c + a) * half;
            x[1] = (d + b) * half;
            x[2] = (a - c) * half;
            x[3] = (b - d) * half;
        }
    }

    double lanes[4][2];
    for (int c = 0; c < 4; ++c)
        x[c].store (lanes[c]);
    if (warmup < longestBranch)
        ++warmup;

    outLeft = (lanes[3][0] + lanes[2][0]) + (lanes[1][0] + lanes[0][0]);
    outRight = (lanes[1][1] + lanes[0][1]) + (lanes[3][1] + lanes[2][1]);
}

int SpumeDiffuser::processAhead (const double* left, const double* right, int count, double inputGain, double* outLeft, double* outRight) noexcept
{
    aheadCount = 0;
#if QN_HAVE_WIDE_LANES
    // Only warm: a warming branch's reads depend on the sample's place in the warm-up.
    if (! prepared || ! wideLanes || buffer.empty() || warmup < longestBranch || count < aheadSamples)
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
    wideDiffuseAhead<aheadSamples> (buffer.data(), branchPositions, left, right, inputGain, lanes, aheadSlots, aheadReads);

    for (int s = 0; s < aheadSamples; ++s)
    {
        const double dl = (lanes[s][3][0] + lanes[s][2][0]) + (lanes[s][1][0] + lanes[s][0][0]);
        const double dr = (lanes[s][1][1] + lanes[s][0][1]) + (lanes[s][3][1] + lanes[s][2][1]);
        const bool dryOnly = dryAt[s] == 1.0 && wetAt[s] == 0.0;
        outLeft[s] = dryOnly ? left[s] : dryAt[s] * left[s] + wetAt[s] * dl;
        outRight[s] = dryOnly ? right[s] : dryAt[s] * right[s] + wetAt[s] * dr;
    }
    aheadCount = aheadSamples;
    return aheadSamples;
#else
    (void) left;
    (void) right;
    (void) count;
    (void) inputGain;
    (void) outLeft;
    (void) outRight;
    return 0;
#endif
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
