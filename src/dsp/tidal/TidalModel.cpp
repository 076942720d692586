#include "dsp/tidal/TidalModel.h"

#include "dsp/blocks/Hadamard.h"
#include "dsp/blocks/PhaseJump.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/blocks/ZeroFill.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/Stamp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

QN_SIMD_KERNEL_FILE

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

// Where each line starts in the line memory, in samples.
struct LineStarts
{
    int32_t at[TidalModel::lineCount] {};
};

constexpr LineStarts makeLineStarts()
{
    LineStarts s {};
    for (int j = 0; j < TidalModel::lineCount; ++j)
        s.at[j] = static_cast<int32_t> (static_cast<size_t> (j) * lineStride);
    return s;
}
constexpr LineStarts lineStarts = makeLineStarts();

// nearbyint (p / (pi / 2)) of a phase p, as nearbyint (p x 2 / pi): both quotients are monotone in
// p and agree on every float from -8 to 8 (TidalPhaseQuarterTest checks the float either side of
// each half-integer crossing), so the whole quarters agree; a multiply costs far less than a divide.
constexpr double quarterTurnsPerRadian = 0.63661977236758138; // 2 / pi
constexpr double roundingMagic = 6755399441055744.0;          // 1.5 x 2^52: adds and subtracts to the nearest integer
constexpr double quarterError = 4.371139006309477e-8;         // pi/2 less its float, per whole quarter turn

constexpr float twoPiF = 6.2831855f;
constexpr float phaseStep = 8.548552e-5f; // 2 pi x 0.6 Hz / 44100
constexpr float modulationDepthSamples = 38.808f;

// The lanes of a tick: D holds doubles (double2 or double4), FloatsOf<D> twice as many floats.
template <class D>
using FloatsOf = simd::LanesFor_t<float, 2 * simd::countOf<D>>;

// d's lanes rounded to floats, to p.
template <class D>
QN_SIMD_INLINE void storeFloats (float* p, D d) noexcept
{
    if constexpr (simd::countOf<D> == 2)
        simd::storeLow (p, simd::toFloat (d));
    else
        simd::store (p, simd::toFloat (d));
}

// The lower and upper halves of v's floats, as doubles.
template <class D>
QN_SIMD_INLINE void toDoubles (FloatsOf<D> v, D& low, D& high) noexcept
{
    if constexpr (simd::countOf<D> == 2)
    {
        low = simd::toDoubleLow (v);
        high = simd::toDoubleLow (simd::halvesSwapped (v));
    }
    else
    {
        low = simd::toDouble (simd::lowHalf (v));
        high = simd::toDouble (simd::highHalf (v));
    }
}

// The floats of pairs (older, newer, older, newer ...) apart, as doubles.
template <class D>
QN_SIMD_INLINE void splitPairs (FloatsOf<D> pairs, D& older, D& newer) noexcept
{
    if constexpr (simd::countOf<D> == 2)
    {
        older = simd::toDoubleLow (simd::permute<0, 2, 1, 3> (pairs));
        newer = simd::toDoubleLow (simd::permute<1, 3, 0, 2> (pairs));
    }
    else
    {
        older = simd::toDouble (simd::permute<0, 2, 4, 6> (pairs));
        newer = simd::toDouble (simd::permute<1, 3, 5, 7> (pairs));
    }
}

// The model's own flush: below 1e-30 (far under the shared sanitisers' 1e-20), to 0.
template <class V>
QN_SIMD_INLINE V flushBelow1e30 (V x) noexcept
{
    return simd::clearWhere (simd::abs (x) < simd::fill<V> (1.0e-30), x);
}

// The orthogonal 16-point Walsh-Hadamard transform, its outputs in reverse order.
template <class D>
QN_SIMD_INLINE void hadamard16Reversed (const double* in, double* out) noexcept
{
    constexpr int c = simd::countOf<D>;
    constexpr int m = 16 / c;
    D x[m];
#pragma GCC unroll 8
    for (int k = 0; k < m; ++k)
        x[k] = simd::load<D> (in + c * k);
    hadamard<16> (x);
#pragma GCC unroll 8
    for (int k = 0; k < m; ++k)
        simd::store (out + c * k, simd::reversed (x[m - 1 - k]));
}

// A tick's 32 stores each start a new cache line once in 16 ticks, a line not touched since the
// ring last came round (16384 ticks before), so far out in the caches: stores waiting for it fill
// the store buffer and stall the ticks behind. Fetched 32 ticks ahead, the lines are at hand. The
// lines lie a whole number of cache lines apart, so one test finds where all of them start one.
QN_SIMD_INLINE void prefetchSlotsAhead (const float* lines, uint64_t pos) noexcept
{
    const float* ahead = lines + ((pos + 32u) & lineMask);
    if ((reinterpret_cast<uintptr_t> (ahead) & 63u) < sizeof (float))
        for (int j = 0; j < TidalModel::lineCount; ++j)
            __builtin_prefetch (ahead + static_cast<size_t> (j) * lineStride, 1, 3);
}

// Steps the 32 phases: each is read (wrapped) before it advances.
template <class F>
QN_SIMD_INLINE void stepPhases (float* phases, float* used) noexcept
{
    const F period = simd::fill<F> (twoPiF);
    const F step = simd::fill<F> (phaseStep);
#pragma GCC unroll 8
    for (int j = 0; j < TidalModel::lineCount; j += simd::countOf<F>)
    {
        const F q = simd::load<F> (phases + j);
        const F p = q - simd::keep (q >= period, period); // q - 0 is q
        simd::store (used + j, p);
        simd::store (phases + j, p + step);
    }
}

// A tick does not evaluate the sines of its 32 line arguments afresh: it carries each lane's sine
// and cosine from the argument it saw last to the new one, a turn of about 8.5e-5 radians, by one
// rotation. A lane is seeded from the library (sin and cos of its argument) on the first tick,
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
constexpr double rotationLimit = 1.0e-3;
constexpr double trackMargin = 1.0e-11;
constexpr int32_t rotationsBetweenSeeds = 4096;

// The argument whose sine a line's tap takes: the phase less its whole quarter turns' float error.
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

// The sines of 32 line phases, static_cast<float> (std::sin (a)) for the argument a of each, carried
// from the phases of the call before (see above).
template <class D>
QN_SIMD_INLINE void trackedSines (TidalModel::SineTrack& t, const float* phases, float* sines) noexcept
{
    constexpr int n = TidalModel::lineCount;
    constexpr int c = simd::countOf<D>;
    constexpr uint32_t allLanes = (1u << c) - 1u;
    const D magic = simd::fill<D> (roundingMagic);
    const D margin = simd::fill<D> (trackMargin);
    // The turns first: where every lane's turn is the one it had (the usual tick), each keeps its
    // rotation; else all take theirs afresh (a lane whose turn is the same gets the same rotation).
    double turns[n];
    auto unchanged = simd::fill<D> (0.0) == simd::fill<D> (0.0);
    const auto turnOf = [&t, &turns, &unchanged, magic] (int j, D p) __attribute__ ((always_inline)) {
        const D q = (p * simd::fill<D> (quarterTurnsPerRadian) + magic) - magic;
        const D turn = (p - simd::load<D> (t.phase + j)) - (q - simd::load<D> (t.quarter + j)) * simd::fill<D> (quarterError);
        simd::store (t.phase + j, p);
        simd::store (t.quarter + j, q);
        simd::store (turns + j, turn);
        // A turn beyond the limit is kept as NaN, which no turn equals, so it is taken every time.
        unchanged = simd::both (unchanged, turn == simd::load<D> (t.turn + j));
    };
#pragma GCC unroll 8
    for (int j = 0; j < n; j += 2 * c)
    {
        if constexpr (simd::Lanes<D>::isPair)
        {
            turnOf (j, simd::toDoubles<D> (simd::load<simd::float4> (phases + j)));
            turnOf (j + c, simd::toDoubles<D> (simd::load<simd::float4> (phases + j + c)));
        }
        else
        {
            D low, high;
            toDoubles<D> (simd::load<FloatsOf<D>> (phases + j), low, high);
            turnOf (j, low);
            turnOf (j + c, high);
        }
    }

    uint32_t unsafe = 0, seeds = 0;
    if (! simd::all (unchanged))
    {
        // The turn changes where the phase enters another octave or quarter turn: new cos and sin.
        for (int j = 0; j < n; j += c)
        {
            const D turn = simd::load<D> (turns + j);
            const D t2 = turn * turn;
            const auto rotates = simd::abs (turn) <= simd::fill<D> (rotationLimit);
            simd::store (t.turn + j, simd::select (rotates, turn, simd::fill<D> (std::numeric_limits<double>::quiet_NaN())));
            simd::store (t.turnCos + j, simd::fill<D> (1.0) + t2 * (simd::fill<D> (-0.5) + t2 * simd::fill<D> (1.0 / 24.0)));
            simd::store (t.turnSin + j, turn + turn * (t2 * (simd::fill<D> (-1.0 / 6.0) + t2 * simd::fill<D> (1.0 / 120.0))));
            seeds |= (~static_cast<uint32_t> (simd::laneBits (rotates)) & allLanes) << j;
        }
    }

#pragma GCC unroll 8
    for (int j = 0; j < n; j += c)
    {
        const D s = simd::load<D> (t.sine + j);
        const D co = simd::load<D> (t.cosine + j);
        const D tc = simd::load<D> (t.turnCos + j);
        const D ts = simd::load<D> (t.turnSin + j);
        const D y = s * tc + co * ts;
        simd::store (t.cosine + j, co * tc - s * ts);
        simd::store (t.sine + j, y);
        storeFloats (sines + j, y);
        // Floats compare equal exactly where their doubles do.
        const auto same = simd::toFloat (y - margin) == simd::toFloat (y + margin);
        unsafe |= (~static_cast<uint32_t> (simd::laneBits (same)) & allLanes) << j;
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

// Four lanes at a time on every path: two pairs of doubles on the baseline.
using TrackedSines = simd::StampEach<&trackedSines<simd::double4For<false>>, &trackedSines<simd::double4For<true>>,
                                     &trackedSines<simd::double4For<true>>>;

// The taps of a tick over all 32 lines.
struct TapWork
{
    const float* delays = nullptr;
    const float* lines = nullptr;
    const double* gains = nullptr;
    const double* weights = nullptr;
    uint64_t pos = 0;
    int32_t written = 0;
    // Written whole by lineTaps.
    double* tap = nullptr;
    double* s = nullptr;
    double* weighted = nullptr;
};

// The taps of the lines, from the sines of their phases.
template <class D>
QN_SIMD_INLINE void lineTaps (const TapWork& w, const float* sines) noexcept
{
    using F = FloatsOf<D>;
    using I = simd::MaskOf<F>;
    constexpr int n = TidalModel::lineCount;
    constexpr int c = simd::countOf<F>;

    // Delay d = k + fraction: in float, d - k is exact, so it equals the double difference.
    constexpr int blocks = n / c;
    F fraction[blocks];
    I whole[blocks];
    const F depth = simd::fill<F> (modulationDepthSamples);
    I longest {};
#pragma GCC unroll 8
    for (int b = 0; b < blocks; ++b)
    {
        const F d = simd::load<F> (sines + c * b) * depth + simd::load<F> (w.delays + c * b);
        whole[b] = simd::truncated (d);
        fraction[b] = d - simd::toFloat (whole[b]);
        longest = b == 0 ? whole[b] : simd::maxOf (longest, whole[b]);
    }
    // The largest by halves: each lane against its partner, down to one lane.
    simd::int32x4 most;
    if constexpr (c == 8)
        most = simd::maxOf (simd::lowHalf (longest), simd::highHalf (longest));
    else
        most = longest;
    most = simd::maxOf (most, simd::pairsSwapped (most));
    const int32_t top = std::max (most[0], most[1]);

    // Each tap's two samples, the older first, as one pair of floats: the line's memory goes on
    // past its end with a copy of its first sample (see storeLines), so the pair at the end of the
    // ring is whole too. Every tap's two samples have been written, or (the first ticks after a
    // clear) the samples not yet written read as 0: the read still stays inside the line, and what
    // it finds there is dropped.
    const I pos = simd::fill<I> (static_cast<int32_t> (static_cast<uint32_t> (w.pos)) - 1);
    const I mask = simd::fill<I> (static_cast<int32_t> (lineMask));
    float pairs[2 * n];
    if constexpr (simd::countOf<D> == 4)
    {
        // The wide paths gather four pairs at a time.
#pragma GCC unroll 8
        for (int b = 0; b < blocks; ++b)
        {
            const I from = simd::load<I> (lineStarts.at + c * b) + ((pos - whole[b]) & mask);
            simd::gatherPairs (pairs + 2 * c * b, w.lines, simd::lowHalf (from));
            simd::gatherPairs (pairs + 2 * c * b + c, w.lines, simd::highHalf (from));
        }
    }
    else
    {
        int32_t from[n];
#pragma GCC unroll 8
        for (int b = 0; b < blocks; ++b)
            simd::store (from + c * b, simd::load<I> (lineStarts.at + c * b) + ((pos - whole[b]) & mask));
#pragma GCC unroll 32
        for (int j = 0; j < n; ++j)
            std::memcpy (pairs + 2 * j, w.lines + static_cast<uint32_t> (from[j]), 2 * sizeof (float)); // from[j] >= 0
    }
    if (top >= w.written)
    {
        // newer where k <= written, older where k < written; +0 elsewhere.
        for (int b = 0; b < blocks; ++b)
            for (int i = 0; i < c; ++i)
            {
                const int j = c * b + i;
                if (whole[b][i] >= w.written)
                    pairs[2 * j] = 0.0f;
                if (whole[b][i] > w.written)
                    pairs[2 * j + 1] = 0.0f;
            }
    }

    const D unit = simd::fill<D> (1.0);
    const auto interpolate = [&w, unit] (int j, D phi, const float* both) __attribute__ ((always_inline)) {
        D older, newer;
        splitPairs<D> (simd::load<F> (both), older, newer);
        const D t = (unit - phi) * newer + phi * older;
        simd::store (w.tap + j, t);
        const D sj = t * simd::load<D> (w.gains + j);
        simd::store (w.s + j, sj);
        simd::store (w.weighted + j, sj * simd::load<D> (w.weights + (j & 15)));
    };
#pragma GCC unroll 8
    for (int b = 0; b < blocks; ++b)
    {
        D low, high;
        toDoubles<D> (fraction[b], low, high);
        interpolate (c * b, low, pairs + 2 * c * b);
        interpolate (c * b + c / 2, high, pairs + 2 * c * b + c);
    }
}

// A line shelf over a vector of lines. Its states are stored as they come, and flushShelfStates
// gives the states of the whole tick their flush afterwards (both to 0 where both are tiny);
// nothing reads a state before the next tick. The flush changes a lane only where its first state
// is tiny and its states are not both +0 (silence): unflushed gathers the bits of those lanes'
// states, so it stays all zero while no flush would change anything.
template <class D>
QN_SIMD_INLINE D shelf (const Biquad& c, D x, double* s1, double* s2, simd::MaskOf<D>& unflushed) noexcept
{
    const D y = simd::fill<D> (c.b0) * x + simd::load<D> (s1);
    const D n1 = (simd::fill<D> (c.b1) * x - simd::fill<D> (c.a1) * y) + simd::load<D> (s2);
    const D n2 = simd::fill<D> (c.b2) * x - simd::fill<D> (c.a2) * y;
    simd::store (s1, n1);
    simd::store (s2, n2);
    unflushed = unflushed | ((simd::abs (n1) < simd::fill<D> (1.0e-30)) & (simd::bitsOf (n1) | simd::bitsOf (n2)));
    return y;
}

// Every line shelf's states to 0 where both are tiny.
template <class D>
QN_SIMD_INLINE void flushShelfStates (double (&shelves)[2][2][2][16]) noexcept
{
    const D tiny = simd::fill<D> (1.0e-30);
    for (auto& group : shelves)
        for (auto& stage : group)
            for (int j = 0; j < 16; j += simd::countOf<D>)
            {
                const D n1 = simd::load<D> (stage[0] + j);
                const D n2 = simd::load<D> (stage[1] + j);
                const auto flush = simd::both (simd::abs (n1) < tiny, simd::abs (n2) < tiny);
                simd::store (stage[0] + j, simd::clearWhere (flush, n1));
                simd::store (stage[1] + j, simd::clearWhere (flush, n2));
            }
}

// The feedback of a tick over both groups: the mix, the shelves and filters and the injection.
struct FeedbackWork
{
    const double* tap = nullptr;
    const double* s = nullptr;
    const double* gains = nullptr;
    double (*shelves)[2][2][16] = nullptr; // group, stage, state, line
    double (*lowCut)[16] = nullptr;
    double (*damping)[16] = nullptr;
    const double* filterValues = nullptr; // freeze, low cut on, its coefficient, damping on, its coefficient
    bool filtersActive = false;
    double z[2] {};
};

// x times a factor that is 1 when unit is set: then x itself, the same bits (x times 1 is x, a NaN
// keeps its payload; where denormals count as 0 they do so in the sum that takes x as well).
template <bool unit, class D>
QN_SIMD_INLINE D timesFactor (D x, D factor) noexcept
{
    if constexpr (unit)
        return x;
    else
        return x * factor;
}

template <class D>
struct FilterLanes
{
    D own, cross, lowCutOn, lc, lcRest, dampingOn, dc, dcRest, thawed;
};

// The filtered feedback of one group's lanes; unit: no freeze, low cut and damping both at 1.
template <bool unit, class D>
QN_SIMD_INLINE void filterLanes (const FilterLanes<D>& f, const double* raw, double (&shelves)[2][2][16], double* lowCut, double* damping,
                                 double* input, simd::MaskOf<D>& unflushed) noexcept
{
#pragma GCC unroll 8
    for (int j = 0; j < 16; j += simd::countOf<D>)
    {
        const D rj = simd::load<D> (raw + j);
        D sh = shelf (lineShelf[0], rj, shelves[0][0] + j, shelves[0][1] + j, unflushed);
        sh = shelf (lineShelf[1], sh, shelves[1][0] + j, shelves[1][1] + j, unflushed);
        const D lp = flushBelow1e30 (f.lcRest * sh + f.lc * simd::load<D> (lowCut + j));
        simd::store (lowCut + j, lp);
        const D hp = sh - timesFactor<unit> (lp, f.lowCutOn);
        const D dp = flushBelow1e30 (f.dcRest * hp + f.dc * simd::load<D> (damping + j));
        simd::store (damping + j, dp);
        const D y = hp + timesFactor<unit> (dp - hp, f.dampingOn);
        const D wj = rj + timesFactor<unit> (y - rj, f.thawed);
        const D injected = f.own * simd::load<D> (tidalInjectionOwn + j) + f.cross * simd::load<D> (tidalInjectionCross + j);
        simd::store (input + j, timesFactor<unit> (injected, f.thawed) + wj);
    }
}

// A group's line inputs before the limit: the mix, the shelves and filters, the injection. The
// shelves' states still owe their flush (see shelf).
template <class D>
QN_SIMD_INLINE void feedbackInputs (const FeedbackWork& w, int g, double* input, simd::MaskOf<D>& unflushed) noexcept
{
    const D one = simd::fill<D> (1.0);
    const int at = 16 * g;
    const D own = simd::fill<D> (w.z[g]);
    const D cross = simd::fill<D> (w.z[1 - g]);
    auto& shelves = w.shelves[g];
    if (! w.filtersActive)
    {
        double v[16];
        hadamard16Reversed<D> (w.s + at, v);
#pragma GCC unroll 8
        for (int j = 0; j < 16; j += simd::countOf<D>)
        {
            D y = shelf (lineShelf[0], simd::load<D> (v + j), shelves[0][0] + j, shelves[0][1] + j, unflushed);
            y = shelf (lineShelf[1], y, shelves[1][0] + j, shelves[1][1] + j, unflushed);
            simd::store (input + j, cross * simd::load<D> (tidalInjectionCross + j) + own * simd::load<D> (tidalInjectionOwn + j) + y);
        }
        return;
    }

    const double fr = w.filterValues[0];
    const D frozen = simd::fill<D> (fr);
    const D thawed = simd::fill<D> (1.0 - fr);
    double raw[16];
    if (fr == 0.0)
    {
        // Nothing frozen: each gain plus (1 - gain) x 0 is the gain itself (the gains are
        // positive), so the drawn gains' products are the scaled taps already formed.
        hadamard16Reversed<D> (w.s + at, raw);
    }
    else
    {
        double pre[16];
#pragma GCC unroll 8
        for (int j = 0; j < 16; j += simd::countOf<D>)
        {
            const D gj = simd::load<D> (w.gains + at + j);
            simd::store (pre + j, simd::load<D> (w.tap + at + j) * (gj + (one - gj) * frozen)); // freeze draws the gain towards 1
        }
        hadamard16Reversed<D> (pre, raw);
    }
    const FilterLanes<D> lanes { own,
                                 cross,
                                 simd::fill<D> (w.filterValues[1]),
                                 simd::fill<D> (w.filterValues[2]),
                                 simd::fill<D> (1.0 - w.filterValues[2]),
                                 simd::fill<D> (w.filterValues[3]),
                                 simd::fill<D> (w.filterValues[4]),
                                 simd::fill<D> (1.0 - w.filterValues[4]),
                                 thawed };
    // Unfrozen with both filters fully on (the usual case) every factor of 1 drops out.
    if (fr == 0.0 && w.filterValues[1] == 1.0 && w.filterValues[3] == 1.0)
        filterLanes<true> (lanes, raw, shelves, w.lowCut[g], w.damping[g], input, unflushed);
    else
        filterLanes<false> (lanes, raw, shelves, w.lowCut[g], w.damping[g], input, unflushed);
}

// The 32 line inputs stored into their lines at pos: non-finite and tiny values as 0, the rest
// limited to +-1e6, each float straight from its lane to its line (the lines lie lineStride apart).
// A line's first sample is also kept just past its end, where a tap reading the ring's last and
// first samples as one pair finds it.
template <class D>
QN_SIMD_INLINE void storeLines (const double* input, float* lines, uint64_t pos) noexcept
{
    float* slot = lines + pos;
    constexpr int c = simd::countOf<D>;
#pragma GCC unroll 16
    for (int j = 0; j < TidalModel::lineCount; j += c)
    {
        const D v = simd::load<D> (input + j);
        const D magnitude = simd::abs (v);
        const auto kept = simd::both (simd::fill<D> (1.0e-30) <= magnitude, magnitude <= simd::fill<D> (1.79769313486231570815e+308));
        const D limited = clampSymmetric (v, 1.0e6); // a NaN is not kept
        const simd::float4 f = simd::toFloat (simd::keep (kept, limited));
#pragma GCC unroll 4
        for (int i = 0; i < c; ++i)
            slot[static_cast<size_t> (j + i) * lineStride] = f[i];
    }
    if (pos == 0)
        for (int j = 0; j < TidalModel::lineCount; ++j)
            lines[static_cast<size_t> (j) * lineStride + TidalModel::lineLength] = lines[static_cast<size_t> (j) * lineStride];
}
} // namespace

// The lane work of a tick, once for every path: D is double2 on the baseline, double4 on the wider
// paths.
struct TidalModel::Kernels
{
    // The input equaliser, the input comb and the input delay, the two channels as the lanes of a
    // pair; z receives the delayed pair.
    static QN_SIMD_INLINE void inputStage (TidalModel& m, double left, double right, double fr, double (&z)[2]) noexcept
    {
        using simd::double2;
        const uint64_t n = m.sampleCount;
        const auto fill = [] (double v) __attribute__ ((always_inline)) { return simd::fill<double2> (v); };

        double2 x { left, right };
        for (int stage = 0; stage < 2; ++stage)
        {
            // Transposed direct form II; both states drop to 0 together once both are tiny.
            const Biquad& c = inputEq[stage];
            const double2 y = fill (c.b0) * x + simd::load<double2> (m.inputEqStates[stage][0]);
            const double2 n1 = (fill (c.b1) * x - fill (c.a1) * y) + simd::load<double2> (m.inputEqStates[stage][1]);
            const double2 n2 = fill (c.b2) * x - fill (c.a2) * y;
            const auto flush = simd::both (simd::abs (n1) < fill (1.0e-30), simd::abs (n2) < fill (1.0e-30));
            simd::store (m.inputEqStates[stage][0], simd::clearWhere (flush, n1));
            simd::store (m.inputEqStates[stage][1], simd::clearWhere (flush, n2));
            x = y;
        }

        // The input comb: a triangle-swept negative-feedback comb, 200 s period, the right channel
        // a quarter period ahead. Its sweep: f - floor (f), the triangle, the float delay and its parts.
        double2 f = (fill (static_cast<double> (n)) - fill (85.7)) / fill (8820000.0) + double2 { 0.0, 0.25 };
        f = f - simd::floor (f);
        const double2 rising = fill (4.0) * f;
        const double2 tri = simd::select (f < fill (0.25), rising, simd::select (f < fill (0.75), fill (2.0) - rising, rising - fill (4.0)));
        const simd::float4 d = simd::toFloat (tri) * 236.036f + 431.2075f;
        const simd::int32x4 whole = simd::truncated (d);
        const double2 phi = simd::toDoubleLow (d) - double2 { static_cast<double> (whole[0]), static_cast<double> (whole[1]) };
        const double2 eta = (fill (1.0) - phi) / (fill (1.0) + phi);

        // Masked on a 64-bit value: n - i is negative in the first samples after a reset.
        const auto sn = static_cast<int64_t> (n);
        InputCombs& comb = m.inputCombs;
        const auto ringAt = [&comb, sn] (int c, int64_t i, int64_t back) __attribute__ ((always_inline)) {
            return comb.ring[c][static_cast<uint64_t> (sn - i - back) & 1023u];
        };
        const int64_t i0 = whole[0], i1 = whole[1];
        const double2 newer { ringAt (0, i0, 0), ringAt (1, i1, 0) };
        const double2 older { ringAt (0, i0, 1), ringAt (1, i1, 1) };
        const double2 interpolated = simd::load<double2> (comb.interpolated);
        const double2 highPassOut = simd::load<double2> (comb.highPassOut);
        const double2 y1 = flushBelow1e30 (eta * (newer - interpolated) + older);
        const double2 y2 = flushBelow1e30 (fill (0.9978674165185535) * (y1 - interpolated) + fill (0.995734833037107) * highPassOut);
        const double2 y3 = flushBelow1e30 (fill (0.8717750754522837) * (y2 + highPassOut) - fill (0.7435501509045674) * simd::load<double2> (comb.lowPassOut));
        const double2 fed = flushBelow1e30 (x * fill (1.0 - fr) - fill (0.4) * y3);
        const double2 delayed = m.evolutionActive ? fill (m.evolutionCos) * x + fill (m.evolutionSin) * y3 : x;

        simd::store (comb.interpolated, y1);
        simd::store (comb.highPassOut, y2);
        simd::store (comb.lowPassOut, y3);
        comb.ring[0][n & 1023u] = fed[0];
        comb.ring[1][n & 1023u] = fed[1];

        // The one-millisecond input delay.
        simd::store (z, simd::load<double2> (m.inputDelayRing[m.inputDelayIndex]));
        simd::store (m.inputDelayRing[m.inputDelayIndex], delayed);
        if (++m.inputDelayIndex >= 44)
            m.inputDelayIndex = 0;
    }

    // A group's output: its two halves of weighted taps summed in index order, each through its
    // tide filter, blended by the tide's depth while the evolution moves it.
    static QN_SIMD_INLINE double groupOutput (TidalModel& m, int group, const double* weighted) noexcept
    {
        double sumA = 0.0, sumB = 0.0;
        for (int j = 0; j < 8; ++j)
            sumA += weighted[j];
        for (int j = 8; j < 16; ++j)
            sumB += weighted[j];

        TideFilter& fa = m.tideFilters[group][0];
        TideFilter& fb = m.tideFilters[group][1];
        const double ya = fa.process (sumA);
        const double yb = fb.process (sumB);
        if (m.evolutionActive)
            return (fa.gain * m.tideDepth + 1.0 - m.tideDepth) * ya + (fb.gain * m.tideDepth + 1.0 - m.tideDepth) * yb;
        return ya + yb;
    }

    // A tick's lane work, from the phases to the stores; fr is the freeze amount.
    template <class D>
    static QN_SIMD_INLINE Output tick (TidalModel& m, double left, double right, double fr) noexcept
    {
        float used[lineCount], sines[lineCount];
        stepPhases<FloatsOf<D>> (m.lfoPhases, used);
        trackedSines<simd::double4For<(simd::countOf<D> > 2)>> (m.sineTrack, used, sines);

        double z[2];
        inputStage (m, left, right, fr, z);

        const uint64_t pos = m.sampleCount & lineMask;
        double tap[lineCount], scaled[lineCount], weighted[lineCount];
        TapWork taps;
        taps.delays = m.delaySamples;
        taps.lines = m.lineMemory.data();
        taps.gains = m.gainRamp.current;
        taps.weights = m.weightRamp.current;
        taps.pos = pos;
        taps.written = m.written;
        taps.tap = tap;
        taps.s = scaled;
        taps.weighted = weighted;
        lineTaps<D> (taps, sines);

        const Output out { groupOutput (m, 0, weighted), groupOutput (m, 1, weighted + linesPerGroup) };

        FeedbackWork feedback;
        feedback.tap = tap;
        feedback.s = scaled;
        feedback.gains = m.gainRamp.current;
        feedback.shelves = m.shelfStates;
        feedback.lowCut = m.lowCutStates;
        feedback.damping = m.dampingStates;
        feedback.filterValues = m.filterRamp.current;
        feedback.filtersActive = m.filtersActive;
        feedback.z[0] = z[0];
        feedback.z[1] = z[1];
        double input[lineCount];
        simd::MaskOf<D> unflushed {};
        for (int g = 0; g < 2; ++g)
            feedbackInputs<D> (feedback, g, input + linesPerGroup * g, unflushed);
        if (! simd::all (unflushed == 0))
            flushShelfStates<D> (m.shelfStates);

        storeLines<D> (input, m.lineMemory.data(), pos);
        prefetchSlotsAhead (m.lineMemory.data(), pos);
        m.endTick();
        return out;
    }
};

namespace
{
using TickLanes = simd::StampEach<&TidalModel::Kernels::tick<simd::double2>, &TidalModel::Kernels::tick<simd::double4>,
                                  &TidalModel::Kernels::tick<simd::double4>>;

// The path whose tick the model runs where path is in force.
simd::Path laneTickPath (simd::Path path) noexcept
{
    return path == simd::Path::avx512 ? simd::Path::avx2 : path;
}
} // namespace

bool TidalModel::trackedSinesOfPhases (SineTrack& track, const float (&phases)[lineCount], float (&sines)[lineCount],
                                       simd::Path path) noexcept
{
    if (! simd::runs (path))
        return false;
    TrackedSines::run (laneTickPath (path), track, phases, sines);
    return true;
}

void TidalModel::prepare (uint64_t seed)
{
    // The path is read here and kept until the next prepare. AVX-512's encoding of the four-lane
    // tick (32 registers, mask registers) measured no faster than AVX2's on the tidal renders, so
    // the model takes the AVX2 tick there.
    path = laneTickPath (simd::activePath());
    tickLanes = TickLanes::of (path);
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
TidalModel::Output TidalModel::tick (double left, double right) noexcept
{
    cleared = false;
    if (idleSteps != 0)
        catchUpPhases();
    advanceRamps();
    if (sampleCount % controlInterval == 0)
        controlUpdate();
    return tickLanes (*this, left, right, filterRamp.current[0]);
}

} // namespace quenor::dsp
