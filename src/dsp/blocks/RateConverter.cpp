/*
 * Resamples stereo audio between a host rate and 44100 Hz by rational polyphase filtering, and
 * plans each conversion's factors, block, start delays and tie signs. configure derives the tap
 * count from the shared Kaiser-windowed sinc, fills a per-phase coefficient table when it fits and
 * sizes a doubled power-of-two ring; restart then puts the read position delay / phases input
 * samples before input 0. push stores each sample in both ring halves, and pull or pullBlock take
 * dot products through a kernel picked at configure and step the phase by advance.
 */
#include "dsp/blocks/RateConverter.h"

#include "dsp/blocks/ZeroFill.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/Stamp.h"

#include <algorithm>
#include <cmath>
#include <numeric>

QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{


namespace
{
constexpr int64_t internalRate = 44100;
constexpr double pi = 3.141592653589793;
constexpr double tieOffset = 1.1641532182693481e-10; // 2^-33: moves an exact tie to one side

// Rates with hand-chosen tie signs; every other rate takes the signs from simulateRoundingSigns.
struct RoundingOverride
{
    int32_t rate, inputSign, outputSign;
};
constexpr RoundingOverride roundingOverrides[] {
    { 48000, -1, 1 }, { 56000, -1, -1 }, { 64000, -1, -1 }, { 88200, 0, 0 },
    { 96000, -1, 1 }, { 176400, 0, 0 }, { 192000, 1, -1 }, { 384000, 1, -1 },
};

int32_t signOf (double r) noexcept
{
    if (r > 0.0)
        return 1;
    if (r < 0.0)
        return -1;
    return 0; // also NaN
}

// About one second of block processing with floating-point read positions, compared with the
// exact integer bookkeeping: the sign of the drift says which way an exact tie should round.
void simulateRoundingSigns (RateConversionPlan& plan, int64_t rate, int64_t a) noexcept
{
    const int64_t L = plan.internalFactor;
    const int64_t M = plan.hostFactor;
    const int64_t h = plan.blockLength;
    // b matches makeRateConversionPlan's b; t and u start at m and b as doubles and move by dIn =
    // M / L and dOut = L / M per counted step.
    const int64_t m = a + 10;
    const int64_t b = (std::max (L, M) * 18) / M + 10;

    double t = static_cast<double> (m);
    double u = static_cast<double> (b);
    const double dIn = static_cast<double> (M) / static_cast<double> (L);
    const double dOut = static_cast<double> (L) / static_cast<double> (M);
    int64_t w = 0, A = 0, B = 0, V = 0, T = 0, S = 0;

    for (int64_t block = 0, blocks = rate / h; block < blocks; ++block)
    {
        w += h;
        int64_t c = 0;
        if (w > 0)
        {
            const double lim = static_cast<double> (w) + t;
            // Counts in c the dIn steps that fit before t passes its start plus w.
            while (lim > t)
            {
                t += dIn;
                ++c;
            }
            // Taking off w, then the whole samples D beyond m, keeps t near m so its fraction
            // keeps full precision; T, B and w hold in integers what was taken off.
            t -= static_cast<double> (w);
            B += c;
            const int64_t D = static_cast<int64_t> (std::trunc (t)) - m;
            T += D + w;
            w = -D;
            t -= static_cast<double> (D);
        }

        A += c;
        if (A > 0)
        {
            const double lim = static_cast<double> (A) + u;
            int64_t c2 = 0;
            while (lim > u)
            {
                u += dOut;
                ++c2;
            }
            u -= static_cast<double> (A);
            V += c2;
            const int64_t E = static_cast<int64_t> (std::trunc (u)) - b;
            S += E + A;
            A = -E;
            u -= static_cast<double> (E);
        }
    }

    const double Ld = static_cast<double> (L), Md = static_cast<double> (M);
    const double p = Ld * t;
    // fma gives the exact rounding error of L * t, so the drift from the integer count keeps its
    // sign despite rounding.
    const double e = std::fma (t, Ld, -p);
    plan.inputRounding = signOf (e + (p - static_cast<double> ((m - T) * L + B * M)));

    const double p2 = Md * u;
    const double e2 = std::fma (u, Md, -p2);
    plan.outputRounding = signOf (e2 + (p2 - static_cast<double> ((b - S) * M + V * L)));
}

// Taps k and k + 1 of both channels times their coefficients: (left even, left odd, right even,
// right odd).
template <class D>
QN_SIMD_INLINE D tapPair (const double* c, const double* xl, const double* xr) noexcept
{
    const auto cc = simd::load<simd::double2> (c);
    return simd::fromHalves<D> (cc, cc) * simd::fromHalves<D> (simd::load<simd::double2> (xl), simd::load<simd::double2> (xr));
}

// `windows` pulls' dot products side by side, both channels of a window in four doubles (one
// register where wide, else a pair of two): each lane sums its even or odd taps' products in tap
// order, and left and right are the sums of their two lanes. Several windows overlap their chains, so the adds' latency is paid once for them all.
// Window i starts at offset start[i] of both histories and takes coefficients[i]; taps is even.
template <bool wide, int windows>
QN_SIMD_INLINE void dotProducts (const double* const* coefficients, const uint64_t* start, const double* historyLeft, const double* historyRight, uint64_t taps, double* left, double* right) noexcept
{
    using D = simd::double4For<wide>;
    D sums[windows] {};
    uint64_t k = 0;
    for (; k + 4 <= taps; k += 4)
    {
#pragma GCC unroll 4
        for (int i = 0; i < windows; ++i)
        {
            // Taps k to k + 3: the first pair's products, then the second's, as tapPair forms them.
            const auto c = simd::load<D> (coefficients[i] + k);
            const auto xl = simd::load<D> (historyLeft + start[i] + k);
            const auto xr = simd::load<D> (historyRight + start[i] + k);
            const auto first = simd::permute<0, 1, 0, 1> (c) * simd::shuffle<0, 1, 4, 5> (xl, xr);
            const auto second = simd::permute<2, 3, 2, 3> (c) * simd::shuffle<2, 3, 6, 7> (xl, xr);
            // Adding first and then second, not their sum, keeps each lane's adds in tap order,
            // the same order the two-tap loop gives.
            sums[i] = (sums[i] + first) + second;
        }
    }
    // taps is even, so after the four-tap loop at most one pair remains.
    for (; k < taps; k += 2)
    {
#pragma GCC unroll 4
        for (int i = 0; i < windows; ++i)
            sums[i] = sums[i] + tapPair<D> (coefficients[i] + k, historyLeft + start[i] + k, historyRight + start[i] + k);
    }
#pragma GCC unroll 4
    for (int i = 0; i < windows; ++i)
    {
        left[i] = sums[i][0] + sums[i][1];
        right[i] = sums[i][2] + sums[i][3];
    }
}

template <int windows>
using DotProductsStamp = simd::StampEach<&dotProducts<false, windows>, &dotProducts<true, windows>, &dotProducts<true, windows>>;
using DotProduct = DotProductsStamp<1>;
using DotProducts4 = DotProductsStamp<4>;
} // namespace

int32_t clampHostRate (double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 1000.0)
        return 48000;
    return static_cast<int32_t> (std::lround (std::min (rate, static_cast<double> (maxTidalHostRate))));
}

RateConversionPlan makeRateConversionPlan (int32_t rateIn) noexcept
{
    // A rate of 0 or below counts as 1, so gcd and the divisions stay defined. At 48000 Hz, g =
    // 300, L = 147 and M = 160.
    const int64_t rate = std::max<int64_t> (1, rateIn);
    const int64_t g = std::gcd (rate, internalRate);
    const int64_t L = internalRate / g;
    const int64_t M = rate / g;

    RateConversionPlan plan;
    plan.internalFactor = static_cast<int32_t> (L);
    plan.hostFactor = static_cast<int32_t> (M);
    // Below about 2 kHz the millisecond rounds to 0; the simulation divides by it.
    plan.blockLength = static_cast<int32_t> (std::max<int64_t> (4, 4 * ((22 * rate + internalRate) / 88200)));
    const int64_t h = plan.blockLength;

    // Only 44100 Hz gets equal factors: no input delay, no tie sign, and an output start of one
    // block.
    if (L == M)
    {
        plan.inputDelay = 0;
        plan.outputLatency = h * L;
        plan.inputRounding = plan.outputRounding = 0;
        return plan;
    }

    // k is 1 when the ratio is an integer (either factor 1), else 2; it multiplies the block term
    // of outputLatency.
    const int64_t k = (L == 1 || M == 1) ? 1 : 2;
    const int64_t a = (std::max (L, M) * 18) / L;
    // At 48000 Hz, a = 2880 / 147 = 19, inputDelay = 147 x 30 - 160 = 4250, b = 18 + 10 = 28 and
    // outputLatency = 28 x 160 + 48 x 2 x 147 = 18592.
    plan.inputDelay = L * (a + 11) - M;
    const int64_t b = (std::max (L, M) * 18) / M + 10;
    plan.outputLatency = b * M + h * k * L;

    for (const auto& o : roundingOverrides)
    {
        if (o.rate == rate)
        {
            plan.inputRounding = o.inputSign;
            plan.outputRounding = o.outputSign;
            return plan;
        }
    }

    simulateRoundingSigns (plan, rate, a);
    return plan;
}

double besselI0 (double x) noexcept
{
    double sum = 0.0;
    double term = 1.0;
    for (int k = 0; k < 40; ++k)
    {
        if (k > 0)
        {
            // Each term is the last times (x / 2k)^2, so term k is (x / 2)^(2k) / (k!)^2 with no
            // factorials to overflow.
            const double q = x / (2.0 * k);
            term *= q * q;
        }
        sum += term;
    }
    return sum;
}

const std::vector<float>& RateConverter::sharedPrototype()
{
    // A function-local static: the first caller builds it, concurrent callers wait for it.
    static const std::vector<float> table = [] {
        std::vector<float> t (static_cast<size_t> (prototypeLength));
        const double i6 = besselI0 (6.0);
        for (int i = 0; i < prototypeLength; ++i)
        {
            // 0.000244140625 is 1 / 4096, so entry i lies i / 4096 input samples from the centre,
            // and the sinc of cut-off 0.9 has its zeros every 4096 / 0.9 entries.
            const double x = ((static_cast<double> (i) * 0.9) * 0.000244140625) * pi;
            const double s = i == 0 ? 1.0 : std::sin (x) / x;
            const double r = static_cast<double> (i) / static_cast<double> (prototypeLength - 1);
            const double w = besselI0 (6.0 * std::sqrt (1.0 - r * r)) / i6;
            // The factor 0.9 gives the narrowed sinc unit area, so the taps of a phase sum to
            // about 1 at DC.
            t[static_cast<size_t> (i)] = static_cast<float> (w * (s * 0.9));
        }
        return t;
    }();
    return table;
}

void RateConverter::configure (int32_t newPhases, int32_t newAdvance, int64_t newDelay, int32_t newRoundingSign, int32_t extraHistory)
{
    // The phase table follows from the ratio and the rounding alone.
    const bool sameTable = configured && std::max (1, newPhases) == phases && std::max (1, newAdvance) == advance
                           && newRoundingSign == roundingSign;
    configured = true;
    phases = std::max (1, newPhases);
    advance = std::max (1, newAdvance);
    delay = newDelay;
    roundingSign = newRoundingSign;
    prototype = sharedPrototype().data();
    const simd::Path path = simd::activePath();
    dotProduct = DotProduct::of (path);
    dotProducts4 = DotProducts4::of (path);

    const double ratio = static_cast<double> (phases) / static_cast<double> (advance);
    // With fewer outputs than inputs the prototype is stretched: tableStep drops to ratio x 4096
    // entries per input sample, lowering the cut-off, and gain scales by ratio.
    decimating = phases < advance;
    tableStep = decimating ? ratio * entriesPerSample : entriesPerSample;
    gain = decimating ? ratio : 1.0;

    // halfLength is 1 + floor (69632 / tableStep): at 4096 that is 18, so 36 taps; at a ratio of
    // 0.5, tableStep 2048 gives 35 and 70 taps.
    halfLength = static_cast<int32_t> (1 - static_cast<int64_t> (std::trunc (-static_cast<double> (prototypeLength) / tableStep)));
    taps = 2u * static_cast<uint64_t> (halfLength);

    scratch.assign (taps, 0.0);
    if (! sameTable)
    {
        phaseTable.clear();
        // The table is capped at 524288 doubles: 147 phases of 36 taps take 5292; past the cap
        // each pull computes its phase into scratch.
        if (static_cast<uint64_t> (phases) * taps <= 524288u)
        {
            phaseTable.assign (static_cast<size_t> (phases) * taps, 0.0);
            for (int32_t i = 0; i < phases; ++i)
                computePhase (i, phaseTable.data() + static_cast<size_t> (i) * taps);
        }
        else
        {
            phaseTable.shrink_to_fit();
        }
    }

    // The ring is the next power of two at or above needed (36 taps, no extra: 37, so 64); each
    // history holds it twice, so a window from any slot reads on without wrapping.
    const uint64_t needed = taps + 1u + static_cast<uint64_t> (std::max (0, extraHistory));
    historySize = 1;
    while (historySize < needed)
        historySize *= 2;

    assignZeros (historyLeft, 2 * historySize);
    assignZeros (historyRight, 2 * historySize);
    outsideReads = 0;
    restart();
}

void RateConverter::restart() noexcept
{
    written = 0;
    // readBase x phases + phase = -delay with 0 <= phase < phases: delay 4250 at 147 phases gives
    // readBase -29 and phase 13.
    readBase = -((delay + phases - 1) / phases);
    phase = static_cast<int32_t> (-(static_cast<int64_t> (phases) * readBase + delay));
}

void RateConverter::reset() noexcept
{
    clearHistory();
    restart();
}

void RateConverter::clearHistory() noexcept
{
    std::fill (historyLeft.begin(), historyLeft.end(), 0.0);
    std::fill (historyRight.begin(), historyRight.end(), 0.0);
}

void RateConverter::computePhase (int32_t phaseIndex, double* coefficients) const noexcept
{
    // c is the output's distance past sample readBase in input samples, nudged by the tie sign;
    // with a negative sign phase 0 becomes just before readBase, which is why readAdjust starts
    // that window one sample lower.
    double c = static_cast<double> (phaseIndex) / static_cast<double> (phases) + roundingSign * tieOffset;
    if (roundingSign < 0 && phaseIndex == 0)
        c = 1.0 - tieOffset;

    std::fill (coefficients, coefficients + taps, 0.0);
    const int32_t hl = halfLength;

    if (decimating)
    {
        // Decimating, left tap i sits c + i input samples back, read every tableStep entries and
        // scaled by gain; the right side starts 1 - c ahead.
        double pos = tableStep * c;
        for (int32_t i = 0; i < hl; ++i)
        {
            const auto idx = static_cast<int64_t> (std::trunc (pos));
            if (idx >= prototypeLength)
                break;
            coefficients[hl - 1 - i] = static_cast<double> (prototype[idx]) * gain;
            pos += tableStep;
        }
        pos = tableStep * (1.0 - c);
        for (int32_t j = 0; j < hl; ++j)
        {
            const auto idx = static_cast<int64_t> (std::trunc (pos));
            if (idx >= prototypeLength - 1)
                break;
            coefficients[hl + j] = static_cast<double> (prototype[idx]) * gain;
            pos += tableStep;
        }
    }
    else
    {
        // Interpolating, the taps step through the table one input sample (4096 entries) at a
        // time; taps whose entry falls past the table stay 0.
        auto idx = static_cast<int64_t> (std::trunc (c * entriesPerSample));
        for (int32_t i = 0; i < hl && idx < prototypeLength; ++i, idx += 4096)
            coefficients[hl - 1 - i] = static_cast<double> (prototype[idx]);
        idx = static_cast<int64_t> (std::trunc ((1.0 - c) * entriesPerSample));
        for (int32_t j = 0; j < hl && idx < prototypeLength - 1; ++j, idx += 4096)
            coefficients[hl + j] = static_cast<double> (prototype[idx]);
    }
}

bool RateConverter::windowIsInHistory (int64_t first) const noexcept
{
    const auto size = static_cast<int64_t> (historySize);
    const int64_t last = first + static_cast<int64_t> (taps) - 1;
    if (last >= written)
        return false;
    // Non-negative windows must lie within the last historySize samples, the ones the ring still
    // holds.
    if (first >= 0)
        return first >= written - size;

    // Positions before the first input sample read the zeros of the cleared history, as long as
    // no sample written since has reached their slots.
    if (last >= 0 && written > size)
        return false;
    if (written == 0)
        return true;
    const int64_t lastBefore = std::min<int64_t> (last, -1);
    const auto floorDiv = [size] (int64_t x) { return x >= 0 ? x / size : -((-x + size - 1) / size); };
    const bool wraps = floorDiv (first) != floorDiv (lastBefore);
    // The part before input 0 must sit in one turn of the ring, in slots no sample has reached:
    // size 64, first -10, last 25 and written 30 give slot 54 >= 30, so true.
    return ! wraps && first - floorDiv (first) * size >= written;
}

const double* RateConverter::coefficientsNow() noexcept
{
    if (phaseTable.empty())
    {
        computePhase (phase, scratch.data());
        return scratch.data();
    }
    return phaseTable.data() + static_cast<size_t> (phase) * taps;
}

void RateConverter::pull (double& left, double& right) noexcept
{
    const double* coefficients = coefficientsNow();
    const int64_t first = readBase + readAdjust() - halfLength;
    if (! windowIsInHistory (first))
        ++outsideReads;
    // Casting to unsigned and masking takes first modulo the power-of-two ring even when first is
    // negative: -10 in a ring of 64 gives slot 54.
    const uint64_t start = static_cast<uint64_t> (first) & (historySize - 1);
    dotProduct (&coefficients, &start, historyLeft.data(), historyRight.data(), taps, &left, &right);
    skip();
}

void RateConverter::pullBlock (double* left, double* right, const int64_t* writtenAt, size_t count) noexcept
{
    // Pull j reads what the one-at-a-time run would read as long as its window was complete when
    // writtenAt[j] samples were written (nothing later than that is in the window) and no sample
    // written since has overwritten it (checked against the samples written now).
    const auto lastTap = static_cast<int64_t> (taps) - 1;
    const uint64_t mask = historySize - 1;
    size_t j = 0;
    // Four windows at once need four coefficient sets alive together, which only the table gives;
    // without it every pull takes the one-window path.
    if (! phaseTable.empty())
    {
        for (; j + 4 <= count; j += 4)
        {
            const double* coefficients[4];
            uint64_t start[4];
            for (size_t i = 0; i < 4; ++i)
            {
                const int64_t first = readBase + readAdjust() - halfLength;
                if (first + lastTap >= writtenAt[j + i] || ! windowIsInHistory (first))
                    ++outsideReads;
                coefficients[i] = phaseTable.data() + static_cast<size_t> (phase) * taps;
                start[i] = static_cast<uint64_t> (first) & mask;
                skip();
            }
            dotProducts4 (coefficients, start, historyLeft.data(), historyRight.data(), taps, left + j, right + j);
        }
    }
    for (; j < count; ++j)
    {
        const double* coefficients = coefficientsNow();
        const int64_t first = readBase + readAdjust() - halfLength;
        if (first + lastTap >= writtenAt[j] || ! windowIsInHistory (first))
            ++outsideReads;
        const uint64_t start = static_cast<uint64_t> (first) & mask;
        dotProduct (&coefficients, &start, historyLeft.data(), historyRight.data(), taps, left + j, right + j);
        skip();
    }
}

size_t RateConverter::planRounds (size_t rounds, size_t maxPushes, uint32_t* pushesThrough) const noexcept
{
    // canPull holds once written > readBase + halfLength: a round pushes the difference, if any.
    int64_t w = written;
    int64_t base = readBase;
    int32_t p = phase;
    size_t pushes = 0;
    for (size_t n = 0; n < rounds; ++n)
    {
        // Pushes needed before this round's pull: with base 5, halfLength 18 and w 20, 5 + 18 + 1
        // - 20 = 4.
        const auto needed = static_cast<size_t> (std::max<int64_t> (0, base + halfLength + 1 - w));
        if (pushes + needed > maxPushes)
            return n;
        pushes += needed;
        w += static_cast<int64_t> (needed);
        pushesThrough[n] = static_cast<uint32_t> (pushes);
        step (p, base);
    }
    return rounds;
}

} // namespace quenor::dsp
