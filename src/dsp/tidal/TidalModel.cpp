#include "dsp/tidal/TidalModel.h"

#include "dsp/blocks/PhaseJump.h"
#include "dsp/blocks/ZeroFill.h"
#include "dsp/simd/LaneSine.h"
#include "dsp/simd/PackedLanes.h"
#include "dsp/simd/Wide512Lanes.h"
#include "dsp/simd/WideLanes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace quenor::dsp
{

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double internalRate = 44100.0;
constexpr uint64_t lineMask = TidalModel::lineLength - 1;
// Lines lie one cache line more than their length apart: at exactly 64 KiB apart the 32 samples a
// tick stores (all at one position) would share one set of the first-level cache and of the
// second, evicting each other on every tick.
constexpr size_t lineStride = TidalModel::lineLength + 16;

// Line lengths in samples at 44100 Hz, index 16 g + j.
constexpr int32_t tidalLineLengths[32] {
    1031, 1097, 1187, 1289, 1423, 1583, 1783, 2027, 2333, 2699, 3163, 3719, 4409, 5261, 6299, 7589,
    1039, 1109, 1193, 1301, 1429, 1597, 1787, 2039, 2333, 2707, 3163, 3719, 4409, 5261, 6299, 7589,
};

// Weight of a group's own channel and of the other channel at each line's input.
constexpr double tidalInjectionOwn[16] {
    0.15516979409611897, 0.1329956962803885, 0.1188285613217364, 0.1097771124373413,
    0.10399409934782582, 0.10029930519711648, 0.1539916413642996, 0.1454880425232644,
    0.13780798459307697, 0.12966022782217296, 0.1205808502701082, 0.11012816229782259,
    0.09765879191023535, 0.08224079919221555, 0.06253300178652335, 0.03662007140668407,
};
constexpr double tidalInjectionCross[16] {
    0.08880786957702407, 0.07611703372022234, 0.06800879924703153, 0.06282841026288087,
    0.05951863547579968, 0.057404004861242766, 0.0, 0.006132196326825874,
    0.012128168856837531, 0.01790452311353223, 0.023272231971537324, 0.027915495178556696,
    0.03129207768954725, 0.03247823253902127, 0.029910660512870564, 0.020958657220177677,
};

// RBJ biquads at 44100 Hz: b0, b1, b2, a1, a2.
struct Biquad
{
    double b0, b1, b2, a1, a2;
};
constexpr Biquad inputEq[2] {
    { 1.001981819721075, -1.9323225733505953, 0.9311255177452129, -1.9323225733505953, 0.9331073374662877 }, // peak 200 Hz +0.5 dB
    { 0.9865209110346379, -1.4711369258407723, 0.531559170653515, -1.4711369258407723, 0.5180800816881529 }, // peak 1750 Hz -0.5 dB
};
constexpr Biquad lineShelf[2] {
    { 0.9973522246905882, -1.6690026450940447, 0.6968154327427423, -1.6685904245039256, 0.6945798780234493 }, // low shelf 1221 Hz -0.28 dB
    { 0.9937298148435365, 0.18010442552892503, -0.2982019962506739, 0.17651929870961477, -0.3008870545878271 }, // high shelf 12840 Hz -0.12 dB
};

// Transposed direct form II; both states drop to 0 together once both are tiny.
inline double biquad (const Biquad& c, double x, double& s1, double& s2) noexcept
{
    const double y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    if (std::fabs (s1) < 1.0e-30 && std::fabs (s2) < 1.0e-30)
        s1 = s2 = 0.0;
    return y;
}

inline double flushTiny (double x) noexcept
{
    return std::fabs (x) < 1.0e-30 ? 0.0 : x;
}

// Orthogonal: the fast Walsh-Hadamard transform, reversed and scaled by 1/4. Lanes k and k + 1 sit
// in one pair; every sum and difference is the one the plain butterflies would form.
inline void hadamard16 (const double (&in)[16], double (&out)[16]) noexcept
{
    Double2 x[8];
    for (int k = 0; k < 8; ++k)
        x[k] = Double2::load (in + 2 * k).butterfly();
    const auto pair = [&x] (int k, int h) {
        const Double2 a = x[k], b = x[k + h];
        x[k] = a + b;
        x[k + h] = a - b;
    };
    pair (0, 1), pair (2, 1), pair (4, 1), pair (6, 1);
    pair (0, 2), pair (1, 2), pair (4, 2), pair (5, 2);
    pair (0, 4), pair (1, 4), pair (2, 4), pair (3, 4);
    const Double2 quarter = Double2::fill (0.25);
    for (int k = 0; k < 8; ++k)
        (quarter * x[7 - k].swapped()).store (out + 2 * k);
}

// The shelving biquad of inline biquad over 16 lanes of states.
inline Double2 biquadLanes (const Biquad& c, Double2 x, double* s1, double* s2) noexcept
{
    const Double2 state1 = Double2::load (s1);
    const Double2 state2 = Double2::load (s2);
    const Double2 y = Double2::fill (c.b0) * x + state1;
    Double2 n1 = (Double2::fill (c.b1) * x - Double2::fill (c.a1) * y) + state2;
    Double2 n2 = Double2::fill (c.b2) * x - Double2::fill (c.a2) * y;
    const Double2 tiny = Double2::fill (1.0e-30);
    const Double2 flush = (abs (n1) < tiny) & (abs (n2) < tiny);
    clearWhere (flush, n1).store (s1);
    clearWhere (flush, n2).store (s2);
    return y;
}

inline Double2 flushTinyLanes (Double2 x) noexcept
{
    return clearWhere (abs (x) < Double2::fill (1.0e-30), x);
}

// nearbyint (p / (pi / 2)) of a phase p, as nearbyint (p x 2 / pi): both quotients are monotone in
// p and agree on every float from -8 to 8 (TidalPhaseQuarterTest checks the float either side of
// each half-integer crossing), so the whole quarters agree; a multiply costs far less than a divide.
constexpr double quarterTurnsPerRadian = 0.63661977236758138; // 2 / pi
constexpr double roundingMagic = 6755399441055744.0;          // 1.5 x 2^52: adds and subtracts to the nearest integer

constexpr float twoPiF = 6.2831855f;
constexpr float phaseStep = 8.548552e-5f; // 2 pi x 0.6 Hz / 44100
constexpr float modulationDepthSamples = 38.808f;

// A tick's 32 stores each start a new cache line once in 16 ticks, a line not touched since the
// ring last came round (16384 ticks before), so far out in the caches: stores waiting for it fill
// the store buffer and stall the ticks behind. Fetched 32 ticks ahead, the lines are at hand. The
// lines lie a whole number of cache lines apart, so one test finds where all of them start one.
inline void prefetchSlotsAhead (const float* lines, uint64_t pos) noexcept
{
    const float* ahead = lines + ((pos + 32u) & lineMask);
    if ((reinterpret_cast<uintptr_t> (ahead) & 63u) < sizeof (float))
        for (int j = 0; j < TidalModel::lineCount; ++j)
            __builtin_prefetch (ahead + static_cast<size_t> (j) * lineStride, 1, 3);
}

// Steps the group's 16 phases: each is read (wrapped) before it advances.
inline void stepPhases (float* phases, float* used) noexcept
{
    const Float4 period = Float4::fill (twoPiF);
    const Float4 step = Float4::fill (phaseStep);
    for (int j = 0; j < 16; j += 4)
    {
        const Float4 q = Float4::load (phases + j);
        const Float4 p = q - ((q >= period) & period); // q - 0 is q
        p.store (used + j);
        (p + step).store (phases + j);
    }
}


#if QN_HAVE_WIDE_LANES
// The lane work of a tick over all 32 lines at once, four or eight lanes a step: the same
// operations, lane by lane, as the pair loops of TidalModel::tick, so the same bits.
struct WideTapWork
{
    const float* delays = nullptr;
    const float* lines = nullptr;
    const double* gains = nullptr;
    const double* weights = nullptr;
    uint64_t pos = 0;
    int32_t written = 0;
    // Written whole by wideTaps.
    double* tap = nullptr;
    double* s = nullptr;
    double* weighted = nullptr;
};

// A wide tick does not evaluate the sines of its 32 line arguments afresh: it carries each lane's
// sine and cosine from the argument it saw last to the new one, a turn of about 8.5e-5 radians, by
// one rotation. A lane is seeded from the library (sin and cos of its argument) on the first tick,
// whenever its turn exceeds rotationLimit (the phase wrapped, a reset, an idle stretch) and, all
// lanes at once, every rotationsBetweenSeeds ticks.
//
// Error bound. Write a for the argument (p - n x quarterError, rounded) and t for the turn
// (p - p') - (n - n') x quarterError, |t| <= 1e-3. The seeds are within an ulp of sin a and cos a.
// The angle the rotations reach is the seed's argument plus the turns; it differs from the new
// argument by the rounding of the two arguments (2 x 4.4e-16, |a| < 8) and of the turns (1.1e-19
// each). The rotation's cosine and sine series (to t^4 and t^5; their remainders are below 2e-21)
// are within 1.2e-16 and 1.2e-19; each rotation's products and sums add at most 3.3e-16 to the
// error vector, which the rotation itself does not grow (it is orthogonal to within 1.2e-16). After
// at most 4096 rotations the error is below 4096 x 4.6e-16 + 1.5e-15 < 2e-12, and the library's
// sine lies within another ulp. So where y - margin and y + margin round to one float, so does the
// library's sine; elsewhere (a few lanes in a thousand ticks, and the seeded ones) the library is
// asked.
constexpr double quarterError = 4.371139006309477e-8; // pi/2 less its float, per whole quarter turn
constexpr double rotationLimit = 1.0e-3;
constexpr double trackMargin = 1.0e-11;
constexpr int32_t rotationsBetweenSeeds = 4096;

// The argument whose sine a line's tap takes, formed as the pair loop of TidalModel::tick forms it.
inline double lineArgument (float phase) noexcept
{
    const double p = static_cast<double> (phase);
    const double n = (p * quarterTurnsPerRadian + roundingMagic) - roundingMagic; // nearbyint
    return p - n * quarterError;
}

// Lane j's sine and cosine from the library; its float sine.
inline void seedLane (TidalModel::SineTrack& t, int j, float phase, float& sine) noexcept
{
    const double a = lineArgument (phase);
    t.sine[j] = std::sin (a);
    t.cosine[j] = std::cos (a);
    sine = static_cast<float> (t.sine[j]);
}

#if QN_HAVE_WIDE_LANES
// The sines of 32 line phases, static_cast<float> (std::sin (a)) for the argument a of each, carried
// from the phases of the call before (see above).
QN_WIDE_INLINE void trackedSines (TidalModel::SineTrack& t, const float* phases, float* sines) noexcept
{
    constexpr int n = TidalModel::lineCount;
    const Double4 magic = Double4::fill (roundingMagic);
    const Double4 margin = Double4::fill (trackMargin);
    uint32_t unsafe = 0, seeds = 0;
#pragma GCC unroll 8
    for (int j = 0; j < n; j += 4)
    {
        const Double4 p = Double4::fromFloats (phases + j);
        const Double4 q = (p * Double4::fill (quarterTurnsPerRadian) + magic) - magic;
        const Double4 turn = (p - Double4::load (t.phase + j)) - (q - Double4::load (t.quarter + j)) * Double4::fill (quarterError);
        p.store (t.phase + j);
        q.store (t.quarter + j);
        // The turn changes where the phase enters another octave or quarter turn: new cos and sin.
        // A turn beyond the limit is kept as NaN, which no turn equals, so it is tested every time.
        if (maskBits (turn == Double4::load (t.turn + j)) != 15)
        {
            const Double4 t2 = turn * turn;
            const Double4 rotates = abs (turn) <= Double4::fill (rotationLimit);
            select (rotates, turn, Double4::fill (std::numeric_limits<double>::quiet_NaN())).store (t.turn + j);
            (Double4::fill (1.0) + t2 * (Double4::fill (-0.5) + t2 * Double4::fill (1.0 / 24.0))).store (t.turnCos + j);
            (turn + turn * (t2 * (Double4::fill (-1.0 / 6.0) + t2 * Double4::fill (1.0 / 120.0)))).store (t.turnSin + j);
            seeds |= static_cast<uint32_t> (~maskBits (rotates) & 15) << j;
        }
        const Double4 s = Double4::load (t.sine + j);
        const Double4 c = Double4::load (t.cosine + j);
        const Double4 tc = Double4::load (t.turnCos + j);
        const Double4 ts = Double4::load (t.turnSin + j);
        const Double4 y = s * tc + c * ts;
        (c * tc - s * ts).store (t.cosine + j);
        y.store (t.sine + j);
        y.storeFloats (sines + j);
        // Floats compare equal exactly where their doubles do.
        const __m128 below = (y - margin).toFloats();
        const __m128 above = (y + margin).toFloats();
        unsafe |= static_cast<uint32_t> (~_mm_movemask_ps (_mm_cmpeq_ps (below, above)) & 15) << j;
    }
    if (--t.rotationsLeft <= 0)
    {
        seeds = ~0u;
        t.rotationsLeft = rotationsBetweenSeeds;
    }
    for (uint32_t lanes = seeds | unsafe; lanes != 0; lanes &= lanes - 1)
    {
        const int j = __builtin_ctz (lanes);
        if ((seeds >> j & 1u) != 0)
            seedLane (t, j, phases[j], sines[j]);
        else
            sines[j] = static_cast<float> (std::sin (lineArgument (phases[j])));
    }
}
#endif

// Steps the 32 phases: each is read (wrapped) before it advances.
QN_WIDE_INLINE void wideStepPhases (float* phases, float* used) noexcept
{
    const Float8 period = Float8::fill (twoPiF);
    const Float8 step = Float8::fill (phaseStep);
#pragma GCC unroll 8
    for (int j = 0; j < TidalModel::lineCount; j += 8)
    {
        const Float8 q = Float8::load (phases + j);
        const Float8 p = q - ((q >= period) & period);
        p.store (used + j);
        (p + step).store (phases + j);
    }
}

// The taps of the lines, from the sines of their phases.
QN_WIDE_INLINE void wideTaps (WideTapWork& w, const float* sines) noexcept
{
    constexpr int n = TidalModel::lineCount;

    // Delay d = k + fraction per line.
    float fraction[n];
    __m256i whole[n / 8];
    __m256i longest = Float8 { _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (sines), _mm256_set1_ps (modulationDepthSamples)), _mm256_loadu_ps (w.delays)) }.truncated();
    const Float8 depth = Float8::fill (modulationDepthSamples);
#pragma GCC unroll 8
    for (int j = 0; j < n; j += 8)
    {
        const Float8 d = Float8::load (sines + j) * depth + Float8::load (w.delays + j);
        const __m256i k = d.truncated();
        (d - Float8::fromInts (k)).store (fraction + j);
        whole[j / 8] = k;
        longest = _mm256_max_epi32 (longest, k);
    }
    __m128i top = _mm_max_epi32 (_mm256_castsi256_si128 (longest), _mm256_extracti128_si256 (longest, 1));
    top = _mm_max_epi32 (top, _mm_shuffle_epi32 (top, 0x4e));
    top = _mm_max_epi32 (top, _mm_shuffle_epi32 (top, 0xb1));

    // Every tap's two samples have been written, or (the first ticks after a clear) the samples
    // not yet written read as 0: the gather still reads inside the line, and the value it finds
    // there is dropped by the mask.
    float newer[n], older[n];
    const __m256i mask = _mm256_set1_epi32 (static_cast<int32_t> (lineMask));
    const __m256i pos = _mm256_set1_epi32 (static_cast<int32_t> (static_cast<uint32_t> (w.pos)));
    const __m256i one = _mm256_set1_epi32 (1);
    const __m256i lineStarts = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const bool allWritten = _mm_cvtsi128_si32 (top) < w.written;
    const __m256i written = _mm256_set1_epi32 (w.written);
#pragma GCC unroll 8
    for (int j = 0; j < n; j += 8)
    {
        const __m256i base = _mm256_mullo_epi32 (_mm256_add_epi32 (lineStarts, _mm256_set1_epi32 (j)), _mm256_set1_epi32 (static_cast<int32_t> (lineStride)));
        const __m256i at = _mm256_sub_epi32 (pos, whole[j / 8]);
        const __m256i atNewer = _mm256_add_epi32 (base, _mm256_and_si256 (at, mask));
        const __m256i atOlder = _mm256_add_epi32 (base, _mm256_and_si256 (_mm256_sub_epi32 (at, one), mask));
        __m256 a = _mm256_i32gather_ps (w.lines, atNewer, 4);
        __m256 b = _mm256_i32gather_ps (w.lines, atOlder, 4);
        if (! allWritten)
        {
            // newer where k <= written, older where k < written; +0 elsewhere.
            a = _mm256_andnot_ps (_mm256_castsi256_ps (_mm256_cmpgt_epi32 (whole[j / 8], written)), a);
            b = _mm256_and_ps (_mm256_castsi256_ps (_mm256_cmpgt_epi32 (written, whole[j / 8])), b);
        }
        _mm256_storeu_ps (newer + j, a);
        _mm256_storeu_ps (older + j, b);
    }

    const Double4 unit = Double4::fill (1.0);
#pragma GCC unroll 8
    for (int j = 0; j < n; j += 4)
    {
        const Double4 phi = Double4::fromFloats (fraction + j);
        const Double4 t = (unit - phi) * Double4::fromFloats (newer + j) + phi * Double4::fromFloats (older + j);
        t.store (w.tap + j);
        const Double4 sj = t * Double4::load (w.gains + j);
        sj.store (w.s + j);
        (sj * Double4::load (w.weights + (j & 15))).store (w.weighted + j);
    }
}

QN_WIDE_INLINE void wideButterfly (Double4& low, Double4& high) noexcept
{
    const Double4 a = low, b = high;
    low = a + b;
    high = a - b;
}

// hadamard16 over four vectors of four lanes: the same butterflies, the same sums and differences.
QN_WIDE_INLINE void hadamard16Wide (const double* in, double* out) noexcept
{
    Double4 x[4];
    const Double4 oddSigns = Double4 { _mm256_setr_pd (0.0, -0.0, 0.0, -0.0) };
    const Double4 highSigns = Double4 { _mm256_setr_pd (0.0, 0.0, -0.0, -0.0) };
    for (int k = 0; k < 4; ++k)
    {
        const __m256d v = _mm256_loadu_pd (in + 4 * k);
        // (e0 + e1, e0 - e1, e2 + e3, e2 - e3): a - b as a + (-b), which IEEE makes the same.
        const Double4 a { _mm256_unpacklo_pd (v, v) };
        const Double4 b { _mm256_unpackhi_pd (v, v) };
        const Double4 first = a + flipSigns (b, oddSigns);
        // (f0 + f2, f1 + f3, f0 - f2, f1 - f3)
        const Double4 lo { _mm256_permute2f128_pd (first.v, first.v, 0x00) };
        const Double4 hi { _mm256_permute2f128_pd (first.v, first.v, 0x11) };
        x[k] = lo + flipSigns (hi, highSigns);
    }
    wideButterfly (x[0], x[1]), wideButterfly (x[2], x[3]);
    wideButterfly (x[0], x[2]), wideButterfly (x[1], x[3]);
    const Double4 quarter = Double4::fill (0.25);
    for (int k = 0; k < 4; ++k)
        (quarter * Double4 { _mm256_permute4x64_pd (x[3 - k].v, 0x1b) }).store (out + 4 * k);
}

// A line shelf over four lanes. Its states are stored as they come, and flushShelfStates gives
// the states of the whole tick their flush afterwards (both to 0 where both are tiny); nothing
// reads a state before the next tick. The flush changes a lane only where its first state is tiny
// and its states are not both +0 (silence): unflushed gathers the bits of those lanes' states, so
// it stays all zero while no flush would change anything.
QN_WIDE_INLINE Double4 biquadWide (const Biquad& c, Double4 x, double* s1, double* s2, Double4& unflushed) noexcept
{
    const Double4 state1 = Double4::load (s1);
    const Double4 state2 = Double4::load (s2);
    const Double4 y = Double4::fill (c.b0) * x + state1;
    const Double4 n1 = (Double4::fill (c.b1) * x - Double4::fill (c.a1) * y) + state2;
    const Double4 n2 = Double4::fill (c.b2) * x - Double4::fill (c.a2) * y;
    n1.store (s1);
    n2.store (s2);
    unflushed = unflushed | ((abs (n1) < Double4::fill (1.0e-30)) & (n1 | n2));
    return y;
}

// Every line shelf's states to 0 where both are tiny.
QN_WIDE_INLINE void flushShelfStates (double (&shelf)[2][2][2][16]) noexcept
{
    const Double4 tiny = Double4::fill (1.0e-30);
    for (auto& group : shelf)
        for (auto& stage : group)
            for (int j = 0; j < 16; j += 4)
            {
                const Double4 n1 = Double4::load (stage[0] + j);
                const Double4 n2 = Double4::load (stage[1] + j);
                const Double4 flush = (abs (n1) < tiny) & (abs (n2) < tiny);
                clearWhere (flush, n1).store (stage[0] + j);
                clearWhere (flush, n2).store (stage[1] + j);
            }
}

QN_WIDE_INLINE Double4 flushTinyWide (Double4 x) noexcept
{
    return clearWhere (abs (x) < Double4::fill (1.0e-30), x);
}

// The four floats of f, lane i at p[i x lineStride].
QN_WIDE_INLINE void storeLanesApart (__m128 f, float* p) noexcept
{
    constexpr size_t apart = lineStride;
    _mm_store_ss (p, f);
    const int lanes[3] { _mm_extract_ps (f, 1), _mm_extract_ps (f, 2), _mm_extract_ps (f, 3) };
    for (int i = 0; i < 3; ++i)
        std::memcpy (p + static_cast<size_t> (i + 1) * apart, lanes + i, sizeof (float));
}

// The feedback of a tick over both groups: the mix, the shelves and filters and the injection; the
// same operations as the pair loops of TidalModel::tick.
struct WideFeedbackWork
{
    const double* tap = nullptr;
    const double* s = nullptr;
    const double* gains = nullptr;
    double (*shelf)[2][2][16] = nullptr; // group, stage, state, line
    double (*lowCut)[16] = nullptr;
    double (*damping)[16] = nullptr;
    const double* filterValues = nullptr; // freeze, low cut on, its coefficient, damping on, its coefficient
    bool filtersActive = false;
    double z[2] {};
};

// x times a factor that is 1 when unit is set: then x itself, the same bits (x times 1 is x, a NaN
// keeps its payload; where denormals count as 0 they do so in the sum that takes x as well).
template <bool unit>
QN_WIDE_INLINE Double4 timesFactor (Double4 x, Double4 factor) noexcept
{
    if constexpr (unit)
        return x;
    else
        return x * factor;
}

struct FilterLanes
{
    Double4 own, cross, lowCutOn, lc, lcRest, dampingOn, dc, dcRest, thawed;
};

// The filtered feedback of one group's lanes; unit: no freeze, low cut and damping both at 1.
template <bool unit>
QN_WIDE_INLINE void filterLanes (const FilterLanes& f, const double* raw, double (&shelf)[2][2][16], double* lowCut, double* damping, double* input, Double4& unflushed) noexcept
{
#pragma GCC unroll 8
    for (int j = 0; j < 16; j += 4)
    {
        const Double4 rj = Double4::load (raw + j);
        Double4 sh = biquadWide (lineShelf[0], rj, shelf[0][0] + j, shelf[0][1] + j, unflushed);
        sh = biquadWide (lineShelf[1], sh, shelf[1][0] + j, shelf[1][1] + j, unflushed);
        const Double4 lp = flushTinyWide (f.lcRest * sh + f.lc * Double4::load (lowCut + j));
        lp.store (lowCut + j);
        const Double4 hp = sh - timesFactor<unit> (lp, f.lowCutOn);
        const Double4 dp = flushTinyWide (f.dcRest * hp + f.dc * Double4::load (damping + j));
        dp.store (damping + j);
        const Double4 y = hp + timesFactor<unit> (dp - hp, f.dampingOn);
        const Double4 wj = rj + timesFactor<unit> (y - rj, f.thawed);
        (timesFactor<unit> (f.own * Double4::load (tidalInjectionOwn + j) + f.cross * Double4::load (tidalInjectionCross + j), f.thawed) + wj).store (input + j);
    }
}

// A group's line inputs before the limit: the mix, the shelves and filters, the injection. The
// shelves' states still owe their flush (see biquadWide).
QN_WIDE_INLINE void wideFeedbackInputs (const WideFeedbackWork& w, int g, double* input, Double4& unflushed) noexcept
{
    const Double4 one = Double4::fill (1.0);
    const int at = 16 * g;
    const Double4 own = Double4::fill (w.z[g]);
    const Double4 cross = Double4::fill (w.z[1 - g]);
    auto& shelf = w.shelf[g];
    if (! w.filtersActive)
    {
        double v[16];
        hadamard16Wide (w.s + at, v);
#pragma GCC unroll 8
        for (int j = 0; j < 16; j += 4)
        {
            Double4 y = biquadWide (lineShelf[0], Double4::load (v + j), shelf[0][0] + j, shelf[0][1] + j, unflushed);
            y = biquadWide (lineShelf[1], y, shelf[1][0] + j, shelf[1][1] + j, unflushed);
            (cross * Double4::load (tidalInjectionCross + j) + own * Double4::load (tidalInjectionOwn + j) + y).store (input + j);
        }
    }
    else
    {
        const double fr = w.filterValues[0];
        const Double4 frozen = Double4::fill (fr);
        const Double4 thawed = Double4::fill (1.0 - fr);
        const Double4 lowCutOn = Double4::fill (w.filterValues[1]);
        const Double4 lc = Double4::fill (w.filterValues[2]);
        const Double4 lcRest = Double4::fill (1.0 - w.filterValues[2]);
        const Double4 dampingOn = Double4::fill (w.filterValues[3]);
        const Double4 dc = Double4::fill (w.filterValues[4]);
        const Double4 dcRest = Double4::fill (1.0 - w.filterValues[4]);
        double raw[16];
        if (fr == 0.0)
        {
            // Nothing frozen: each gain plus (1 - gain) x 0 is the gain itself (the gains are
            // positive), so the drawn gains' products are the scaled taps already formed.
            hadamard16Wide (w.s + at, raw);
        }
        else
        {
            double pre[16];
#pragma GCC unroll 8
            for (int j = 0; j < 16; j += 4)
            {
                const Double4 gj = Double4::load (w.gains + at + j);
                (Double4::load (w.tap + at + j) * (gj + (one - gj) * frozen)).store (pre + j);
            }
            hadamard16Wide (pre, raw);
        }
        // Unfrozen with both filters fully on (the usual case) every factor of 1 drops out.
        const FilterLanes lanes { own, cross, lowCutOn, lc, lcRest, dampingOn, dc, dcRest, thawed };
        if (fr == 0.0 && w.filterValues[1] == 1.0 && w.filterValues[3] == 1.0)
            filterLanes<true> (lanes, raw, shelf, w.lowCut[g], w.damping[g], input, unflushed);
        else
            filterLanes<false> (lanes, raw, shelf, w.lowCut[g], w.damping[g], input, unflushed);
    }
}

// Non-finite and tiny values store as 0, the rest limited to +-1e6: four line inputs as floats.
QN_WIDE_INLINE __m128 limitedFloats (const double* input) noexcept
{
    const Double4 v = Double4::load (input);
    const Double4 magnitude = abs (v);
    const Double4 keep = (Double4::fill (1.0e-30) <= magnitude) & (magnitude <= Double4::fill (1.79769313486231570815e+308));
    return (keep & clampLanes (v, Double4::fill (-1.0e6), Double4::fill (1.0e6))).toFloats();
}

// The 32 line inputs, each limited, stored into its line.
QN_WIDE_INLINE void wideStoreLines (const double* input, float* lines, uint64_t pos) noexcept
{
    // Each float goes straight from its lane to its line (the lines lie lineStride apart).
    float* slot = lines + pos;
#pragma GCC unroll 8
    for (int j = 0; j < TidalModel::lineCount; j += 4)
        storeLanesApart (limitedFloats (input + j), slot + static_cast<size_t> (j) * lineStride);
}
#endif

#if QN_HAVE_WIDE512_LANES

// wideStoreLines with the limit's tests as masked compares and the clamp zeroing the lanes not kept.
QN_WIDE512_INLINE void wideStoreLinesMasked (const double* input, float* lines, uint64_t pos) noexcept
{
    float* slot = lines + pos;
#pragma GCC unroll 8
    for (int j = 0; j < TidalModel::lineCount; j += 4)
    {
        const __m256d v = _mm256_loadu_pd (input + j);
        const __m256d magnitude = abs (Double4 { v }).v;
        __mmask8 keep = _mm256_cmp_pd_mask (_mm256_set1_pd (1.0e-30), magnitude, _CMP_LE_OS);
        keep = _mm256_mask_cmp_pd_mask (keep, magnitude, _mm256_set1_pd (1.79769313486231570815e+308), _CMP_LE_OS);
        const __m256d limited = _mm256_maskz_min_pd (keep, _mm256_max_pd (v, _mm256_set1_pd (-1.0e6)), _mm256_set1_pd (1.0e6));
        storeLanesApart (_mm256_cvtpd_ps (limited), slot + static_cast<size_t> (j) * lineStride);
    }
}
#endif
} // namespace

bool TidalModel::trackedSinesOfPhases (SineTrack& track, const float (&phases)[lineCount], float (&sines)[lineCount],
                                       simd::Path path) noexcept
{
#if QN_HAVE_WIDE512_LANES
    if (path == simd::Path::avx512 && simd::runs (path))
    {
        [] (SineTrack& t, const float* p, float* s) QN_WIDE512_LANES { trackedSines (t, p, s); }(track, phases, sines);
        return true;
    }
#endif
#if QN_HAVE_WIDE_LANES
    if (path == simd::Path::avx2 && simd::runs (path))
    {
        [] (SineTrack& t, const float* p, float* s) QN_WIDE_LANES { trackedSines (t, p, s); }(track, phases, sines);
        return true;
    }
#endif
    (void) track;
    (void) phases;
    (void) sines;
    (void) path;
    return false;
}

void TidalModel::prepare (uint64_t seed)
{
    // The path is read here and kept until the next prepare (where a wider one is not built, the
    // next narrower).
    path = simd::activePath();
#if ! QN_HAVE_WIDE512_LANES
    if (path == simd::Path::avx512)
        path = simd::Path::avx2;
#endif
#if ! QN_HAVE_WIDE_LANES
    path = simd::Path::baseline;
#endif
    assignZeros (lineMemory, static_cast<size_t> (lineCount) * lineStride);
    delayRamp.steps = gainRamp.steps = weightRamp.steps = 11025; // 0.25 s
    filterRamp.steps = 2205;                                     // 50 ms
    evolutionRamp.steps = 8820;                                  // 0.2 s
    prepared = true;
    reset (seed);
}

void TidalModel::reset (uint64_t seed) noexcept
{
    if (! prepared)
        return;
    sampleCount = 0;
    idleSteps = 0;
    for (int j = 0; j < linesPerGroup; ++j)
    {
        lfoPhases[j] = 22.5f * static_cast<float> (j);
        lfoPhases[linesPerGroup + j] = 11.25f + 22.5f * static_cast<float> (j);
    }
    tide.seed (seed);
    setTideNeutral();
    clear();
}

void TidalModel::clear() noexcept
{
    for (auto& stage : inputEqStates)
        for (auto& state : stage)
            state[0] = state[1] = 0.0;
    for (auto& sample : inputDelayRing)
        sample[0] = sample[1] = 0.0;
    inputCombs = InputCombs {};
    for (auto& group : shelfStates)
        for (auto& stage : group)
            for (auto& state : stage)
                std::fill (std::begin (state), std::end (state), 0.0);
    for (int g = 0; g < 2; ++g)
    {
        std::fill (std::begin (lowCutStates[g]), std::end (lowCutStates[g]), 0.0);
        std::fill (std::begin (dampingStates[g]), std::end (dampingStates[g]), 0.0);
        for (auto& f : tideFilters[g])
            f.ic1eq = f.ic2eq = 0.0;
    }
    written = 0;
    cleared = true;
    update (true);
}

void TidalModel::setParameters (const TidalModelParameters& p) noexcept
{
    parameters = p;
    if (prepared)
        update (cleared);
}

void TidalModel::update (bool snap) noexcept
{
    const double size = static_cast<double> (parameters.sizeFactor);
    const double decay = static_cast<double> (parameters.decay);

    double delays[32], gains[32];
    for (int i = 0; i < lineCount; ++i)
    {
        const auto length = tidalLineLengths[i];
        delays[i] = static_cast<double> (std::floor (static_cast<float> (length) * parameters.sizeFactor + 0.5f));
        // 60 dB down in `decay` seconds over the unrounded length.
        gains[i] = std::pow (10.0, -3.0 * static_cast<double> (length) * size / (decay * internalRate));
    }

    // Rises from g0 at line 0 to 1 at line 8, falls to h at line 15; longer decays spread it.
    const double d = std::clamp (decay, 0.5, 6.0);
    const double f = (d - 0.5) / 5.5;
    const double g0 = 0.46 - 0.232 * f;
    const double h = 0.336 + 0.09199999999999997 * std::expm1 (-2.6 * f) / std::expm1 (-2.6);
    double weights[16];
    for (int j = 0; j < 16; ++j)
    {
        const double l = static_cast<double> (j + 1);
        if (l <= 9.0)
        {
            const double t = (l - 5.0) * 0.25;
            double c = std::expm1 (4.0 * std::fabs (t)) / std::expm1 (4.0);
            if (t < 0.0)
                c = -c;
            weights[j] = (g0 + 1.0) / 2.0 + c * (1.0 - g0) / 2.0;
        }
        else
        {
            const double t = (l - 12.5) / 3.5;
            double c = std::expm1 (2.0 * std::fabs (t)) / std::expm1 (2.0);
            if (t < 0.0)
                c = -c;
            weights[j] = (h + 1.0) / 2.0 + c * (h - 1.0) / 2.0;
        }
    }

    const double lowCut = static_cast<double> (parameters.lowCut);
    const double damping = static_cast<double> (parameters.highDamping);
    const double filterValues[5] {
        parameters.freeze ? 1.0 : 0.0,
        parameters.lowCut > 20.0f ? 1.0 : 0.0,
        std::exp (-2.0 * pi * std::clamp (lowCut, 1.0, 19845.0) / internalRate),
        parameters.highDamping < 20000.0f ? 1.0 : 0.0,
        std::exp (-2.0 * pi * std::clamp (damping, 1.0, 19845.0) / internalRate),
    };
    const double evolution[1] { static_cast<double> (parameters.evolution) };

    if (snap)
    {
        delayRamp.snap (delays);
        gainRamp.snap (gains);
        weightRamp.snap (weights);
        filterRamp.snap (filterValues);
        evolutionRamp.snap (evolution);
        refreshDelaySamples();
        updateEvolution();
        filtersActive = filterValues[0] > 0.0 || filterValues[1] > 0.0 || filterValues[3] > 0.0;
    }
    else
    {
        delayRamp.setTargets (delays);
        gainRamp.setTargets (gains);
        weightRamp.setTargets (weights);
        filterRamp.setTargets (filterValues);
        evolutionRamp.setTargets (evolution);
    }
}

void TidalModel::updateEvolution() noexcept
{
    const double e = evolutionRamp.current[0];
    evolutionActive = e > 0.0;
    evolutionCos = std::cos (e * (pi / 2.0));
    evolutionSin = std::sin (e * (pi / 2.0));
    tideDepth = std::min (e * 0.88 / 0.05, 1.0);
}

void TidalModel::refreshDelaySamples() noexcept
{
    for (int i = 0; i < lineCount; ++i)
        delaySamples[i] = static_cast<float> (delayRamp.current[i]);
}

void TidalModel::advanceRamps() noexcept
{
    if (evolutionRamp.running())
    {
        evolutionRamp.advance();
        updateEvolution();
    }
    if (delayRamp.running())
    {
        delayRamp.advance();
        refreshDelaySamples();
    }
    gainRamp.advance();
    weightRamp.advance();
    if (filterRamp.running())
    {
        filterRamp.advance();
        const bool active = filterRamp.current[0] > 0.0 || filterRamp.current[1] > 0.0 || filterRamp.current[3] > 0.0;
        if (filtersActive && ! active)
        {
            for (int g = 0; g < 2; ++g)
            {
                std::fill (std::begin (lowCutStates[g]), std::end (lowCutStates[g]), 0.0);
                std::fill (std::begin (dampingStates[g]), std::end (dampingStates[g]), 0.0);
            }
        }
        filtersActive = active;
    }
}

double TidalModel::inputGain() const noexcept
{
    if (filterRamp.countdown <= 0)
        return 1.0 - filterRamp.current[0];
    if (filterRamp.countdown == 1)
        return 1.0 - filterRamp.target[0];
    return 1.0 - (filterRamp.current[0] + filterRamp.step[0]);
}

void TidalModel::setTideNeutral() noexcept
{
    const double g = std::tan (1.4247585730565955); // pi x 20000 / 44100
    const double a1 = 1.0 / ((g + 1.0) * g + 1.0);
    for (auto& group : tideFilters)
        for (auto& f : group)
        {
            f.a1 = a1;
            f.a2 = g * a1;
            f.a3 = g * f.a2;
            f.q = 1.0;
        }
    tideNeutral = true;
}

TidalModel::TideRates TidalModel::tideRates() const noexcept
{
    const double e = evolutionRamp.current[0];
    TideRates rates;
    rates.evolution = e;
    rates.drift = (0.0502375 + 0.006186300000000006 * std::expm1 (0.63 * e) / std::expm1 (0.63)) * 0.000997732426303855;
    return rates;
}

void TidalModel::tideCurves (int64_t controlStep, double drift, double (&s)[2]) const noexcept
{
    // In double: an integer division here would move the tide once a second, in audible steps.
    const double t = static_cast<double> (controlStep) * 44.0 / internalRate;
    for (int i = 0; i < 2; ++i)
        s[i] = tide.curveValue (i, t) + drift;
}

bool TidalModel::stepTide (TideRates& rates, const double (&s)[2], double (&fc)[2][2]) noexcept
{
    ++tide.controlSteps;
    tide.drift += rates.drift;

    if (! evolutionActive && tideNeutral)
        return false;

    if (! rates.shaped)
    {
        rates.span = tide::spanHz (rates.evolution);
        rates.depth = tide::resonanceDepth (rates.evolution);
        rates.shaped = true;
    }
    bool converging = ! evolutionActive;

    for (int i = 0; i < 2; ++i)
    {
        for (int half = 0; half < 2; ++half)
        {
            TideFilter& filter = tideFilters[i][half];
            fc[i][half] = tide::cutoffHz (s[i] + (half == 0 ? 0.0 : 0.5), rates.span);
            double q = tide::resonance (fc[i][half], rates.depth);
            q = 1.0 + (q - 1.0) * tideDepth;
            if (sampleCount != 0)
                q = filter.q + (q - filter.q) * 0.09516258196404048; // 1 - e^-0.1 per step
            filter.q = q;
            converging = converging && std::fabs (q - 1.0) <= 1.0e-9;
        }
    }

    tideNeutral = false;
    if (converging)
    {
        setTideNeutral();
        return false;
    }
    return true;
}

void TidalModel::applyTide (const double (&s)[2], const double (&fc)[2][2], bool filtersMoved) noexcept
{
    for (int i = 0; i < 2; ++i)
    {
        const double sa = std::sin (pi * s[i]);
        const double sb = std::sin (pi * (s[i] + 0.5));
        // The two halves of a group always sum to sqrt 2.
        tideFilters[i][0].gain = 1.4142135623730951 * sa * sa;
        tideFilters[i][1].gain = 1.4142135623730951 * sb * sb;
    }
    if (! filtersMoved)
        return;
    for (int i = 0; i < 2; ++i)
    {
        for (int half = 0; half < 2; ++half)
        {
            TideFilter& filter = tideFilters[i][half];
            const double g = std::tan (pi * fc[i][half] / internalRate);
            filter.a1 = 1.0 / (1.0 + g * (g + 1.0 / filter.q));
            filter.a2 = g * filter.a1;
            filter.a3 = g * filter.a2;
        }
    }
}

void TidalModel::controlUpdate() noexcept
{
    double s[2], fc[2][2];
    tideCurves (tide.controlSteps, tide.drift, s);
    TideRates rates = tideRates();
    const bool filtersMoved = stepTide (rates, s, fc);
    applyTide (s, fc, filtersMoved);
}

void TidalModel::catchUpPhases() noexcept
{
    for (float& phase : lfoPhases)
        phase = phasejump::advance (phase, idleSteps, twoPiF, phaseStep);
    idleSteps = 0;
}

void TidalModel::advance() noexcept
{
    if (! cleared)
        clear();
    if (sampleCount % controlInterval == 0)
        controlUpdate();
    // The phases jump in closed form, a few thousand steps at a time: far cheaper than stepping.
    if (++idleSteps == 4096)
        catchUpPhases();
    ++sampleCount;
}

void TidalModel::advance (uint64_t ticks) noexcept
{
    if (ticks == 0)
        return;
    if (! cleared)
        clear();

    // While the model idles nothing reads the tide's gains and filter coefficients, and each
    // control step overwrites them all from that step's curves and cut-offs alone: only the last
    // step's are computed, once, at the end. At rest (no evolution, neutral filters) a step's
    // curves feed nothing but those gains, so they too wait for the last step. The evolution (so
    // the drift step, the span and the depth) holds still while idling: the ramps do not run.
    TideRates rates = tideRates();
    double s[2] {}, fc[2][2] {};
    int64_t lastStep = 0;
    double lastDrift = 0.0;
    bool stepped = false, curvesKnown = false, filtersMoved = false;

    while (ticks > 0)
    {
        const uint64_t intoInterval = sampleCount % controlInterval;
        if (intoInterval == 0)
        {
            lastStep = tide.controlSteps;
            lastDrift = tide.drift;
            stepped = true;
            curvesKnown = evolutionActive || ! tideNeutral; // else stepTide reads no curves
            if (curvesKnown)
                tideCurves (lastStep, lastDrift, s);
            filtersMoved = stepTide (rates, s, fc);
        }
        // Ticks strictly inside a control interval and short of the next phase catch-up only count.
        const uint64_t n = std::min (ticks, std::min (static_cast<uint64_t> (controlInterval) - intoInterval, 4096u - idleSteps));
        idleSteps += n;
        if (idleSteps == 4096)
            catchUpPhases();
        sampleCount += n;
        ticks -= n;
    }

    if (stepped)
    {
        if (! curvesKnown)
            tideCurves (lastStep, lastDrift, s);
        applyTide (s, fc, filtersMoved);
    }
}

void TidalModel::inputStage (double left, double right, double fr, double (&z)[2]) noexcept
{
    // Input equaliser.
    const uint64_t n = sampleCount;
    double x[2] { left, right };
    for (int c = 0; c < 2; ++c)
        for (int stage = 0; stage < 2; ++stage)
            x[c] = biquad (inputEq[stage], x[c], inputEqStates[stage][0][c], inputEqStates[stage][1][c]);

    // Input comb (a triangle-swept negative-feedback comb, 200 s period, the right channel a
    // quarter period ahead) and the one-millisecond input delay.
    for (int c = 0; c < 2; ++c)
    {
        InputCombs& comb = inputCombs;
        double f = (static_cast<double> (n) - 85.7) / 8820000.0 + 0.25 * c;
        f -= std::floor (f);
        const double tri = f < 0.25 ? 4.0 * f : (f < 0.75 ? 2.0 - 4.0 * f : 4.0 * f - 4.0);
        const float d = static_cast<float> (tri) * 236.036f + 431.2075f;
        const auto i = static_cast<int64_t> (d);
        const double phi = static_cast<double> (d) - static_cast<double> (i);
        const double eta = (1.0 - phi) / (1.0 + phi);

        // Masked on a 64-bit value: n - i is negative in the first samples after a reset.
        const auto ringAt = [&comb, c] (int64_t index) { return comb.ring[c][static_cast<uint64_t> (index) & 1023u]; };
        const auto sn = static_cast<int64_t> (n);
        const double y1 = flushTiny (eta * (ringAt (sn - i) - comb.interpolated[c]) + ringAt (sn - i - 1));
        const double y2 = flushTiny (0.9978674165185535 * (y1 - comb.interpolated[c]) + 0.995734833037107 * comb.highPassOut[c]);
        const double y3 = flushTiny (0.8717750754522837 * (y2 + comb.highPassOut[c]) - 0.7435501509045674 * comb.lowPassOut[c]);
        comb.interpolated[c] = y1;
        comb.highPassOut[c] = y2;
        comb.lowPassOut[c] = y3;
        comb.ring[c][n & 1023u] = flushTiny (x[c] * (1.0 - fr) - 0.4 * y3);

        z[c] = inputDelayRing[inputDelayIndex][c];
        inputDelayRing[inputDelayIndex][c] = evolutionActive ? evolutionCos * x[c] + evolutionSin * y3 : x[c];
    }
    if (++inputDelayIndex >= 44)
        inputDelayIndex = 0;
}

#if QN_HAVE_WIDE_LANES
// inputStage with the two channels as the lanes of a pair: the same operations lane by lane.
QN_WIDE_INLINE void TidalModel::inputStageWide (double left, double right, double fr, double (&z)[2]) noexcept
{
    const uint64_t n = sampleCount;
    const auto fill = [] (double v) QN_WIDE_LANES { return _mm_set1_pd (v); };
    const auto flushTinyPair = [] (__m128d v) QN_WIDE_LANES {
        return _mm_andnot_pd (_mm_cmplt_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), v), _mm_set1_pd (1.0e-30)), v);
    };

    __m128d x = _mm_setr_pd (left, right);
    for (int stage = 0; stage < 2; ++stage)
    {
        const Biquad& c = inputEq[stage];
        const __m128d s1 = _mm_loadu_pd (inputEqStates[stage][0]);
        const __m128d s2 = _mm_loadu_pd (inputEqStates[stage][1]);
        const __m128d y = _mm_add_pd (_mm_mul_pd (fill (c.b0), x), s1);
        __m128d n1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (fill (c.b1), x), _mm_mul_pd (fill (c.a1), y)), s2);
        __m128d n2 = _mm_sub_pd (_mm_mul_pd (fill (c.b2), x), _mm_mul_pd (fill (c.a2), y));
        const __m128d absMask = _mm_set1_pd (-0.0);
        const __m128d tiny = fill (1.0e-30);
        const __m128d flush = _mm_and_pd (_mm_cmplt_pd (_mm_andnot_pd (absMask, n1), tiny), _mm_cmplt_pd (_mm_andnot_pd (absMask, n2), tiny));
        n1 = _mm_andnot_pd (flush, n1);
        n2 = _mm_andnot_pd (flush, n2);
        _mm_storeu_pd (inputEqStates[stage][0], n1);
        _mm_storeu_pd (inputEqStates[stage][1], n2);
        x = y;
    }

    // The comb's sweep: f - floor (f), the triangle, the float delay and its parts.
    __m128d f = _mm_add_pd (_mm_div_pd (_mm_sub_pd (fill (static_cast<double> (n)), fill (85.7)), fill (8820000.0)), _mm_setr_pd (0.0, 0.25));
    f = _mm_sub_pd (f, _mm_floor_pd (f));
    const __m128d rising = _mm_mul_pd (fill (4.0), f);
    const __m128d falling = _mm_sub_pd (fill (2.0), rising);
    const __m128d risingAgain = _mm_sub_pd (rising, fill (4.0));
    const __m128d tri = _mm_blendv_pd (_mm_blendv_pd (risingAgain, falling, _mm_cmplt_pd (f, fill (0.75))), rising, _mm_cmplt_pd (f, fill (0.25)));
    const __m128 d = _mm_add_ps (_mm_mul_ps (_mm_cvtpd_ps (tri), _mm_set1_ps (236.036f)), _mm_set1_ps (431.2075f));
    const __m128i whole = _mm_cvttps_epi32 (d);
    const __m128d phi = _mm_sub_pd (_mm_cvtps_pd (d), _mm_cvtepi32_pd (whole));
    const __m128d eta = _mm_div_pd (_mm_sub_pd (fill (1.0), phi), _mm_add_pd (fill (1.0), phi));

    // Masked on a 64-bit value: n - i is negative in the first samples after a reset.
    const auto sn = static_cast<int64_t> (n);
    const int64_t i0 = _mm_cvtsi128_si32 (whole);
    const int64_t i1 = _mm_extract_epi32 (whole, 1);
    InputCombs& comb = inputCombs;
    const auto ringAt = [&comb, sn] (int c, int64_t i, int64_t back) { return comb.ring[c][static_cast<uint64_t> (sn - i - back) & 1023u]; };
    const __m128d newer = _mm_setr_pd (ringAt (0, i0, 0), ringAt (1, i1, 0));
    const __m128d older = _mm_setr_pd (ringAt (0, i0, 1), ringAt (1, i1, 1));
    const __m128d interpolated = _mm_loadu_pd (comb.interpolated);
    const __m128d highPassOut = _mm_loadu_pd (comb.highPassOut);
    const __m128d y1 = flushTinyPair (_mm_add_pd (_mm_mul_pd (eta, _mm_sub_pd (newer, interpolated)), older));
    const __m128d y2 = flushTinyPair (_mm_add_pd (_mm_mul_pd (fill (0.9978674165185535), _mm_sub_pd (y1, interpolated)),
                                                  _mm_mul_pd (fill (0.995734833037107), highPassOut)));
    const __m128d y3 = flushTinyPair (_mm_sub_pd (_mm_mul_pd (fill (0.8717750754522837), _mm_add_pd (y2, highPassOut)),
                                                  _mm_mul_pd (fill (0.7435501509045674), _mm_loadu_pd (comb.lowPassOut))));
    const __m128d fed = flushTinyPair (_mm_sub_pd (_mm_mul_pd (x, fill (1.0 - fr)), _mm_mul_pd (fill (0.4), y3)));
    const __m128d delayed = evolutionActive ? _mm_add_pd (_mm_mul_pd (fill (evolutionCos), x), _mm_mul_pd (fill (evolutionSin), y3)) : x;

    _mm_storeu_pd (comb.interpolated, y1);
    _mm_storeu_pd (comb.highPassOut, y2);
    _mm_storeu_pd (comb.lowPassOut, y3);
    _mm_storel_pd (&comb.ring[0][n & 1023u], fed);
    _mm_storeh_pd (&comb.ring[1][n & 1023u], fed);
    _mm_storeu_pd (z, _mm_loadu_pd (inputDelayRing[inputDelayIndex]));
    _mm_storeu_pd (inputDelayRing[inputDelayIndex], delayed);
    if (++inputDelayIndex >= 44)
        inputDelayIndex = 0;
}
#endif

// A group's output: its two halves of weighted taps summed in index order, each through its tide
// filter, blended by the tide's depth while the evolution moves it.
// Inlined into both ticks, wide and plain: it is on the path of every tick.
__attribute__ ((always_inline)) inline double TidalModel::groupOutput (int group, const double* weighted) noexcept
{
    double sumA = 0.0, sumB = 0.0;
    for (int j = 0; j < 8; ++j)
        sumA += weighted[j];
    for (int j = 8; j < 16; ++j)
        sumB += weighted[j];

    TideFilter& fa = tideFilters[group][0];
    TideFilter& fb = tideFilters[group][1];
    const double ya = fa.process (sumA);
    const double yb = fb.process (sumB);
    if (evolutionActive)
        return (fa.gain * tideDepth + 1.0 - tideDepth) * ya + (fb.gain * tideDepth + 1.0 - tideDepth) * yb;
    return ya + yb;
}

#if QN_HAVE_WIDE_LANES
// The lane work of tick up to the stores, all of it in one function so that the scratch of the
// taps stays local; inlined into both wide ticks, each compiled for its own instruction set.
QN_WIDE_INLINE TidalModel::Output TidalModel::tickFourLanes (double left, double right, double fr, double* input) noexcept
{
    float used[lineCount], sines[lineCount];
    wideStepPhases (lfoPhases, used);
    trackedSines (sineTrack, used, sines);

    double z[2];
    inputStageWide (left, right, fr, z);

    const uint64_t pos = sampleCount & lineMask;
    alignas (32) double tap[lineCount];
    alignas (32) double scaled[lineCount];
    alignas (32) double weighted[lineCount];
    WideTapWork taps;
    taps.delays = delaySamples;
    taps.lines = lineMemory.data();
    taps.gains = gainRamp.current;
    taps.weights = weightRamp.current;
    taps.pos = pos;
    taps.written = written;
    taps.tap = tap;
    taps.s = scaled;
    taps.weighted = weighted;
    wideTaps (taps, sines);

    double out[2];
    for (int g = 0; g < 2; ++g)
    {
        out[g] = groupOutput (g, weighted + linesPerGroup * g);
    }

    WideFeedbackWork feedback;
    feedback.tap = tap;
    feedback.s = scaled;
    feedback.gains = gainRamp.current;
    feedback.shelf = shelfStates;
    feedback.lowCut = lowCutStates;
    feedback.damping = dampingStates;
    feedback.filterValues = filterRamp.current;
    feedback.filtersActive = filtersActive;
    feedback.z[0] = z[0];
    feedback.z[1] = z[1];
    Double4 unflushed = Double4::fill (0.0);
    for (int g = 0; g < 2; ++g)
        wideFeedbackInputs (feedback, g, input + linesPerGroup * g, unflushed);
    if (! allClear (unflushed))
        flushShelfStates (shelfStates);
    prefetchSlotsAhead (lineMemory.data(), pos);
    return { out[0], out[1] };
}

QN_WIDE_LANES TidalModel::Output TidalModel::tickWide (double left, double right, double fr) noexcept
{
    double input[lineCount];
    const Output out = tickFourLanes (left, right, fr, input);
    wideStoreLines (input, lineMemory.data(), sampleCount & lineMask);
    endTick();
    return out;
}
#endif

#if QN_HAVE_WIDE512_LANES
// tickWide with AVX-512: twice the registers, mask registers for the sines' and the limit's tests.
// Lanes of 512 bits were tried and were slower: their arithmetic lowers the clock of the core, for
// the rest of the engine too.
QN_WIDE512_LANES TidalModel::Output TidalModel::tickWide512 (double left, double right, double fr) noexcept
{
    double input[lineCount];
    const Output out = tickFourLanes (left, right, fr, input);
    wideStoreLinesMasked (input, lineMemory.data(), sampleCount & lineMask);
    endTick();
    return out;
}
#endif

TidalModel::Output TidalModel::tick (double left, double right) noexcept
{
    cleared = false;
    if (idleSteps != 0)
        catchUpPhases();
    advanceRamps();
    if (sampleCount % controlInterval == 0)
        controlUpdate();

    const double fr = filterRamp.current[0];
    const uint64_t n = sampleCount;

#if QN_HAVE_WIDE512_LANES
    if (path == simd::Path::avx512)
        return tickWide512 (left, right, fr);
#endif
#if QN_HAVE_WIDE_LANES
    if (path == simd::Path::avx2)
        return tickWide (left, right, fr);
#endif
    double z[2];
    inputStage (left, right, fr, z);

    const uint64_t pos = n & lineMask;
    prefetchSlotsAhead (lineMemory.data(), pos);
    const Double2 tiny = Double2::fill (1.0e-30);
    // The modulated delays of both groups: sin over the phase, in the period of the float phase wrap.
    float usedPhases[lineCount];
    stepPhases (lfoPhases, usedPhases);
    stepPhases (lfoPhases + linesPerGroup, usedPhases + linesPerGroup);
    double arguments[lineCount];
    for (int j = 0; j < lineCount; j += 2)
    {
        const Double2 pj = Double2::fromFloats (usedPhases + j);
        const Double2 nj = (pj * Double2::fill (quarterTurnsPerRadian) + Double2::fill (roundingMagic)) - Double2::fill (roundingMagic); // nearbyint
        (pj - nj * Double2::fill (4.371139006309477e-8)).store (arguments + j);
    }
    float allSines[lineCount];
    lanesine::sineToFloat (arguments, allSines, lineCount);

    double out[2];
    for (int g = 0; g < 2; ++g)
    {
        const float* sines = allSines + linesPerGroup * g;
        float* lines = lineMemory.data() + static_cast<size_t> (linesPerGroup * g) * lineStride;
        const float* delays = delaySamples + linesPerGroup * g;
        const double* gains = gainRamp.current + linesPerGroup * g;

        // Delay d = k + fraction: in float, d - k is exact, so it equals the double difference.
        float fraction[16], newer[16], older[16];
        int32_t whole[16];
        const Float4 depth = Float4::fill (modulationDepthSamples);
        for (int j = 0; j < 16; j += 4)
        {
            const Float4 d = Float4::load (sines + j) * depth + Float4::load (delays + j);
            d.storeTruncated (whole + j);
            (d - Float4::fromInts (whole + j)).store (fraction + j);
        }
        int32_t longest = whole[0];
        for (int j = 1; j < 16; ++j)
            longest = std::max (longest, whole[j]);
        if (longest < written)
        {
            // Both samples of every tap have been written: the usual case, a few ticks after a clear.
            for (int j = 0; j < 16; ++j)
            {
                const float* line = lines + static_cast<size_t> (j) * lineStride;
                const uint64_t at = pos - static_cast<uint64_t> (whole[j]);
                newer[j] = line[at & lineMask];
                older[j] = line[(at - 1u) & lineMask];
            }
        }
        else
        {
            for (int j = 0; j < 16; ++j)
            {
                const int32_t k = whole[j];
                const float* line = lines + static_cast<size_t> (j) * lineStride;
                newer[j] = k <= written ? line[(pos - static_cast<uint64_t> (k)) & lineMask] : 0.0f;
                older[j] = k < written ? line[(pos - static_cast<uint64_t> (k) - 1u) & lineMask] : 0.0f;
            }
        }

        double tap[16], s[16], weighted[16];
        const Double2 one = Double2::fill (1.0);
        for (int j = 0; j < 16; j += 2)
        {
            const Double2 phi = Double2::fromFloats (fraction + j);
            const Double2 t = (one - phi) * Double2::fromFloats (newer + j) + phi * Double2::fromFloats (older + j);
            t.store (tap + j);
            const Double2 sj = t * Double2::load (gains + j);
            sj.store (s + j);
            (sj * Double2::load (weightRamp.current + j)).store (weighted + j);
        }

        out[g] = groupOutput (g, weighted);

        const Double2 own = Double2::fill (z[g]);
        const Double2 cross = Double2::fill (z[1 - g]);
        double input[16];
        auto& shelf = shelfStates[g];
        if (! filtersActive)
        {
            double v[16];
            hadamard16 (s, v);
            for (int j = 0; j < 16; j += 2)
            {
                Double2 y = biquadLanes (lineShelf[0], Double2::load (v + j), shelf[0][0] + j, shelf[0][1] + j);
                y = biquadLanes (lineShelf[1], y, shelf[1][0] + j, shelf[1][1] + j);
                (cross * Double2::load (tidalInjectionCross + j) + own * Double2::load (tidalInjectionOwn + j) + y).store (input + j);
            }
        }
        else
        {
            const Double2 frozen = Double2::fill (fr);
            const Double2 thawed = Double2::fill (1.0 - fr);
            const Double2 lowCutOn = Double2::fill (filterRamp.current[1]);
            const Double2 lc = Double2::fill (filterRamp.current[2]);
            const Double2 lcRest = Double2::fill (1.0 - filterRamp.current[2]);
            const Double2 dampingOn = Double2::fill (filterRamp.current[3]);
            const Double2 dc = Double2::fill (filterRamp.current[4]);
            const Double2 dcRest = Double2::fill (1.0 - filterRamp.current[4]);
            double pre[16], raw[16];
            for (int j = 0; j < 16; j += 2)
            {
                const Double2 gj = Double2::load (gains + j);
                (Double2::load (tap + j) * (gj + (one - gj) * frozen)).store (pre + j); // freeze draws the gain towards 1
            }
            hadamard16 (pre, raw);
            for (int j = 0; j < 16; j += 2)
            {
                const Double2 rj = Double2::load (raw + j);
                Double2 sh = biquadLanes (lineShelf[0], rj, shelf[0][0] + j, shelf[0][1] + j);
                sh = biquadLanes (lineShelf[1], sh, shelf[1][0] + j, shelf[1][1] + j);
                const Double2 lp = flushTinyLanes (lcRest * sh + lc * Double2::load (lowCutStates[g] + j));
                lp.store (lowCutStates[g] + j);
                const Double2 hp = sh - lowCutOn * lp;
                const Double2 dp = flushTinyLanes (dcRest * hp + dc * Double2::load (dampingStates[g] + j));
                dp.store (dampingStates[g] + j);
                const Double2 y = hp + (dp - hp) * dampingOn;
                const Double2 w = rj + (y - rj) * thawed;
                ((own * Double2::load (tidalInjectionOwn + j) + cross * Double2::load (tidalInjectionCross + j)) * thawed + w).store (input + j);
            }
        }

        // Non-finite and tiny values store as 0, the rest limited to +-1e6.
        float stored[16];
        const Double2 largest = Double2::fill (1.0e6);
        for (int j = 0; j < 16; j += 2)
        {
            const Double2 v = Double2::load (input + j);
            const Double2 magnitude = abs (v);
            const Double2 keep = (tiny <= magnitude) & (magnitude <= Double2::fill (1.79769313486231570815e+308));
            (keep & clampLanes (v, Double2::fill (-1.0e6), largest)).storeFloats (stored + j);
        }
        for (int j = 0; j < 16; ++j)
            lines[static_cast<size_t> (j) * lineStride + pos] = stored[j];
    }

    endTick();
    return { out[0], out[1] };
}

} // namespace quenor::dsp
