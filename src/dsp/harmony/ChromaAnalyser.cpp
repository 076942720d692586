#include "dsp/harmony/ChromaAnalyser.h"

#include "dsp/blocks/Blend.h"
#include "dsp/blocks/Sanitisers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "dsp/simd/Lanes.h"
#include "dsp/simd/Stamp.h"
QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

namespace
{
using simd::float4;

constexpr float bandQ = 22.0f;

// Semitone distance of harmonics 1 to 20 above their fundamental.
constexpr int harmonicOffsetsSemitones[20] { 0, 12, 19, 24, 28, 31, 34, 36, 38, 40, 42, 43, 44, 46, 47, 48, 49, 50, 51, 52 };

// Harmonics that land on another pitch class (3, 5, 6, 7, 9-15, 17): how much of a strong band is
// taken off the band that its harmonic falls on. Octaves fold onto their own class and are kept.
struct Suppression
{
    int offsetSemitones;
    float weight;
};
constexpr Suppression harmonicSuppression[12] { { 19, 0.5f },  { 28, 0.3f },  { 31, 0.24f }, { 34, 0.2f },
                                                { 38, 0.16f }, { 40, 0.14f }, { 42, 0.12f }, { 43, 0.11f },
                                                { 44, 0.10f }, { 46, 0.09f }, { 47, 0.085f }, { 49, 0.075f } };

// The loops over the harmonics stop at the first one past the top band.
constexpr bool offsetsRise()
{
    for (int i = 1; i < 20; ++i)
        if (harmonicOffsetsSemitones[i] <= harmonicOffsetsSemitones[i - 1])
            return false;
    for (int i = 1; i < 12; ++i)
        if (harmonicSuppression[i].offsetSemitones <= harmonicSuppression[i - 1].offsetSemitones)
            return false;
    return true;
}
static_assert (offsetsRise(), "harmonic offsets in rising order");

// The folded profile leans on the middle octaves (octave 2 is 261.6-493.9 Hz).
constexpr float octaveWeights[5] { 0.45f, 0.8f, 1.0f, 0.9f, 0.65f };

// How well two classes sit together, by interval class 0..6 semitones.
constexpr float intervalWeights[7] { 1.0f, 0.05f, 0.35f, 0.85f, 0.9f, 0.8f, 0.15f };

// ln 12, the entropy of twelve equal classes.
constexpr float lnTwelve = 2.4849067f;

constexpr float twoPi = 6.2831855f;

// smoothstep on x limited to 0..1.
float smooth (float x) noexcept
{
    return smoothstep (clamp01 (x));
}

// One step of a power follower that rises with attack and falls with release: the power limited
// to 0..16 (a non-finite one taken as 0), y = (1 - c) power + c state, and y flushed to 0 below
// 1e-30 (or when not finite) and limited to 0..16. Here the power and the state are finite and
// within 0..16 already, so the input limits leave the power as it is, and y, at most 16 (both
// terms are not negative and at most fl(fl(16 (1 - c)) + fl(16 c)) = 16 fl(fl(1 - c) + c) <= 16),
// is finite: of the limits only the flush acts.
inline float followBoundedPower (float x, float state, float attack, float release) noexcept
{
    const float c = x > state ? attack : release;
    const float y = (1.0f - c) * x + c * state;
    return y >= 1.0e-30f ? y : 0.0f;
}

using PreFilters = ChromaAnalyser::PreFilters;

// Two one-pole high-passes (54 Hz) and four one-pole low-passes (2400 Hz, the anti-aliasing for
// the decimation), at the input rate, on one input pair: left in lane 0, right in lane 1.
QN_SIMD_INLINE float4 preFilter (PreFilters& f, float4 x) noexcept
{
    const float4 hc = simd::fill<float4> (f.highPassCoef);
    const float4 hcRest = simd::fill<float4> (1.0f - f.highPassCoef);
    for (auto& s : f.highPass)
    {
        const float4 l = flushClamp4 (hcRest * x + hc * simd::loadLow<float4> (s));
        simd::storeLow (s, l);
        x = x - l;
    }
    const float4 lc = simd::fill<float4> (f.lowPassCoef);
    const float4 lcRest = simd::fill<float4> (1.0f - f.lowPassCoef);
    for (auto& s : f.lowPass)
    {
        x = flushClamp4 (lcRest * x + lc * simd::loadLow<float4> (s));
        simd::storeLow (s, x);
    }
    return flushClamp4 (x);
}

// The pre-filters over count pairs without their limits, noting the extremes the limits look at.
// Every value a limit sees is a stage's new value v = c x + (1 - c) s; when every v stayed within
// 1e-20 .. 4 in magnitude the limits changed nothing (the last one sees the last stage's value
// again), and the result is exact. A NaN or infinity, which the extremes could miss, stays in its
// stage's state to the end (the state takes v, and the next v has the state as a term), so the
// last states are tested too. Otherwise the states go back to where they were and the caller runs
// the steps with their limits. Silence through silent stages stays +0 (each term is +0 or -0, their
// sums +0) and needs no steps at all.
QN_SIMD_INLINE bool preFilterPlain (PreFilters& f, const float* raw, float* filtered, size_t count) noexcept
{
    float saved[12];
    std::copy (&f.highPass[0][0], &f.highPass[0][0] + 4, saved);
    std::copy (&f.lowPass[0][0], &f.lowPass[0][0] + 8, saved + 4);

    uint32_t stateBits = 0;
    for (float x : saved)
    {
        uint32_t b = 0;
        std::memcpy (&b, &x, sizeof (b));
        stateBits |= b;
    }
    if (stateBits == 0)
    {
        bool sounding = false;
        for (size_t v = 0; v < 2 * count; ++v)
            sounding |= raw[v] != 0.0f;
        if (! sounding)
        {
            std::fill (filtered, filtered + 2 * count, 0.0f);
            return true;
        }
    }

    const float4 hc = simd::fill<float4> (f.highPassCoef);
    const float4 hcRest = simd::fill<float4> (1.0f - f.highPassCoef);
    const float4 lc = simd::fill<float4> (f.lowPassCoef);
    const float4 lcRest = simd::fill<float4> (1.0f - f.lowPassCoef);
    float4 h0 = simd::loadLow<float4> (f.highPass[0]), h1 = simd::loadLow<float4> (f.highPass[1]);
    float4 l0 = simd::loadLow<float4> (f.lowPass[0]), l1 = simd::loadLow<float4> (f.lowPass[1]);
    float4 l2 = simd::loadLow<float4> (f.lowPass[2]), l3 = simd::loadLow<float4> (f.lowPass[3]);
    float4 largest = simd::fill<float4> (0.0f), smallest = simd::fill<float4> (3.40282347e38f);
    for (size_t t = 0; t < count; ++t)
    {
        float4 x = simd::loadLow<float4> (raw + 2 * t);
        h0 = hcRest * x + hc * h0;
        x = x - h0;
        h1 = hcRest * x + hc * h1;
        x = x - h1;
        l0 = lcRest * x + lc * l0;
        l1 = lcRest * l0 + lc * l1;
        l2 = lcRest * l1 + lc * l2;
        l3 = lcRest * l2 + lc * l3;
        simd::storeLow (filtered + 2 * t, l3);
        // The six stages' pairs, two to a register.
        const float4 m0 = simd::abs (simd::shuffle<0, 1, 4, 5> (h0, h1));
        const float4 m1 = simd::abs (simd::shuffle<0, 1, 4, 5> (l0, l1));
        const float4 m2 = simd::abs (simd::shuffle<0, 1, 4, 5> (l2, l3));
        largest = simd::maxOf (largest, simd::maxOf (simd::maxOf (m0, m1), m2));
        smallest = simd::minOf (smallest, simd::minOf (simd::minOf (m0, m1), m2));
    }
    simd::storeLow (f.highPass[0], h0);
    simd::storeLow (f.highPass[1], h1);
    simd::storeLow (f.lowPass[0], l0);
    simd::storeLow (f.lowPass[1], l1);
    simd::storeLow (f.lowPass[2], l2);
    simd::storeLow (f.lowPass[3], l3);

    bool plain = simd::all ((largest <= simd::fill<float4> (4.0f)) & (smallest >= simd::fill<float4> (1.0e-20f)));
    for (const auto& stage : f.highPass)
        plain = plain && std::isfinite (stage[0]) && std::isfinite (stage[1]);
    for (const auto& stage : f.lowPass)
        plain = plain && std::isfinite (stage[0]) && std::isfinite (stage[1]);
    if (! plain)
    {
        std::copy (saved, saved + 4, &f.highPass[0][0]);
        std::copy (saved + 4, saved + 12, &f.lowPass[0][0]);
    }
    return plain;
}

// The pre-filters over count waiting pairs (left, right) from raw, which first take the input's
// own limits (those of flushClamp4); the results go to filtered.
QN_SIMD_INLINE void filterPairs (PreFilters& f, float* raw, float* filtered, size_t count) noexcept
{
    const size_t values = 2 * count;
    size_t v = 0;
    for (; v + 4 <= values; v += 4)
        simd::store (raw + v, flushClamp4 (simd::load<float4> (raw + v)));
    for (; v < values; ++v)
        raw[v] = flushClamp4 (raw[v]);

    if (! preFilterPlain (f, raw, filtered, count))
        for (size_t t = 0; t < count; ++t)
            simd::storeLow (filtered + 2 * t, preFilter (f, simd::loadLow<float4> (raw + 2 * t)));
}

using FilterPairs = simd::Stamp<&filterPairs>;

constexpr int numBands = static_cast<int> (ChromaAnalyser::numBands);
// Below this a band, a sum or an energy counts as silent.
constexpr float tiny = 1.0e-12f;
// The zeros around the bands in analyse.
constexpr int below = 52; // at least the largest offset, a multiple of 4
constexpr int past = 56;  // at least the largest offset plus 3, a multiple of 4
static_assert (harmonicOffsetsSemitones[19] + 3 <= past && harmonicSuppression[11].offsetSemitones <= below,
               "the zeros cover every offset");

// The largest share of all band energy (sum, the amplitudes' sum; top, the largest) that one
// harmonic series explains, four series at a time. A series stops at the top band; the +0 past it
// adds nothing (a sum of amplitudes is +0 or above, and x + 0 is x), so every lane holds the bits
// of its own series. The shares are finite and not negative (sum > tiny), so their largest does
// not depend on the order in which they are compared, and a lane left out counts as +0, where the
// share starts.
QN_SIMD_INLINE float peakShareOf (const float* amplitude, float sum, float top) noexcept
{
    float peakShare = 0.0f;
    if (! (sum > tiny))
        return peakShare;
    static_assert (numBands % 4 == 0, "four series at a time");
    const float4 threshold = simd::fill<float4> (0.015f * top);
    const float4 total = simd::fill<float4> (sum);
    float4 largest = simd::fill<float4> (0.0f);
    for (int t = 0; t < numBands; t += 4)
    {
        float4 series = simd::fill<float4> (0.0f);
        for (int d : harmonicOffsetsSemitones)
            series = series + simd::load<float4> (amplitude + t + d);
        const auto counted = simd::load<float4> (amplitude + t) >= threshold;
        largest = simd::maxOf (largest, simd::keep (counted, series / total));
    }
    for (int lane = 0; lane < 4; ++lane)
        peakShare = std::max (peakShare, largest[lane]);
    return peakShare;
}

// Takes the non-octave harmonics of each band off the bands they land on, lowest band first,
// never below three quarters of what was measured there. Band t's value is final once every band
// below it has given its share, and a band only gives to bands 19 or more above it; so the same
// steps run target by target, each target taking its sources in rising order, four neighbouring
// targets at a time (their sources all lie below the four). A source that is silent (or below
// band 0) leaves the target as it is. suppressed has `below` zeros in front of it.
QN_SIMD_INLINE void suppressHarmonics (const float* amplitude, float* suppressed) noexcept
{
    std::copy (amplitude, amplitude + numBands, suppressed);
    constexpr int firstTarget = (harmonicSuppression[0].offsetSemitones / 4) * 4;
    const float4 quiet = simd::fill<float4> (tiny);
    const float4 zero = simd::fill<float4> (0.0f);
    for (int j = firstTarget; j < numBands; j += 4)
    {
        float4 value = simd::load<float4> (suppressed + j);
        const float4 floor = simd::fill<float4> (0.75f) * simd::load<float4> (amplitude + j);
        for (int s = 11; s >= 0; --s)
        {
            const float4 h = simd::load<float4> (suppressed + j - harmonicSuppression[s].offsetSemitones);
            const float4 taken = simd::maxOf (simd::maxOf (value - simd::fill<float4> (harmonicSuppression[s].weight) * h, zero), floor);
            value = simd::select (h > quiet, taken, value);
        }
        simd::store (suppressed + j, value);
    }
}

// Both of the above, once an estimate: returns the peak share.
QN_SIMD_INLINE float harmonicsOf (const float* amplitude, float sum, float top, float* suppressed) noexcept
{
    suppressHarmonics (amplitude, suppressed);
    return peakShareOf (amplitude, sum, top);
}

using Harmonics = simd::Stamp<&harmonicsOf>;

float coefficientFor (double rate, double seconds) noexcept
{
    return static_cast<float> (std::exp (-1.0 / (rate * seconds)));
}
} // namespace

float ChromaAnalyser::centreHz (size_t i) noexcept
{
    const auto semitonesFromA4 = static_cast<float> (static_cast<int> (i) + lowestOffsetFromA4);
    return 440.0f * std::exp2 (semitonesFromA4 / 12.0f);
}

void ChromaAnalyser::prepare (double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 1000.0)
        rate = 48000.0;
    sampleRate = rate;
    decimation = rate > 66000.0 ? 8 : 4;
    analysisRate = rate / decimation;
    framesPerAnalysis = std::max (1, static_cast<int32_t> (std::lround (analysisRate * 0.0055)));

    for (size_t i = 0; i < numBands; ++i)
    {
        ChromaBandFilter band;
        band.setup (analysisRate, centreHz (i), bandQ);
        bands.setBand (i, band);
    }
    bands.prepare();

    preFilters.highPassCoef = static_cast<float> (std::exp (-static_cast<double> (twoPi) * 54.0 / rate));
    preFilters.lowPassCoef = static_cast<float> (std::exp (-static_cast<double> (twoPi) * 2400.0 / rate));
    path = simd::activePath();

    fastAttack = coefficientFor (analysisRate, 0.02);
    fastRelease = coefficientFor (analysisRate, 0.08);
    slowAttack = coefficientFor (analysisRate, 0.11);
    slowRelease = coefficientFor (analysisRate, 0.35);
    bands.setFollowers (fastAttack, fastRelease, slowAttack, slowRelease);

    const double estimateRate = analysisRate / framesPerAnalysis;
    strengthAttack = coefficientFor (estimateRate, 0.12);
    strengthRelease = coefficientFor (estimateRate, 0.08);
    historyCoef = coefficientFor (estimateRate, 0.25);
    holdDecay = coefficientFor (estimateRate, 0.24);

    ready = true;
    reset();
}

void ChromaAnalyser::reset() noexcept
{
    bands.clear();
    pendingCount = 0;
    rawCount = 0;
    filterPhase = 0;
    fastEnvelope.fill (0.0f);
    slowEnvelope.fill (0.0f);
    history.fill (0.0f);
    profile = PitchClassProfile {};
    for (auto& stage : preFilters.highPass)
        std::fill (std::begin (stage), std::end (stage), 0.0f);
    for (auto& stage : preFilters.lowPass)
        std::fill (std::begin (stage), std::end (stage), 0.0f);
    broadbandFast = 0.0f;
    broadbandSlow = 0.0f;
    onsetHold = 0.0f;
    pairsToEstimate = decimation * framesPerAnalysis;
}

bool ChromaAnalyser::push (float left, float right) noexcept
{
    if (! ready)
        return false;

    // The input waits with the frames until an estimate needs them; only the counts that say
    // when that is run here.
    rawPairs[2 * rawCount] = left;
    rawPairs[2 * rawCount + 1] = right;
    if (++rawCount == maxRawFrames)
        filterRaw();

    // An estimate every framesPerAnalysis frames of decimation pairs each; most pairs only wait.
    if (__builtin_expect (--pairsToEstimate > 0, 1))
        return false;
    estimate();
    return true;
}

size_t ChromaAnalyser::pushUntilEstimate (const float* left, const float* right, size_t count, bool& estimated) noexcept
{
    estimated = false;
    if (! ready || count == 0)
        return count;

    // push counts pairsToEstimate down and estimates at the pair that takes it to 0 or below:
    // the pairsToEstimate-th pair from now, or the next one when the count is already spent.
    const size_t take = pairsToEstimate > 0 ? std::min (count, static_cast<size_t> (pairsToEstimate)) : 1;
    for (size_t t = 0; t < take;)
    {
        // The pairs wait as push leaves them, running the pre-filters whenever the buffer fills.
        const size_t chunk = std::min (maxRawFrames - rawCount, take - t);
        float* pairs = rawPairs.data() + 2 * rawCount;
        for (size_t j = 0; j < chunk; ++j)
        {
            pairs[2 * j] = left[t + j];
            pairs[2 * j + 1] = right[t + j];
        }
        rawCount += chunk;
        t += chunk;
        if (rawCount == maxRawFrames)
            filterRaw();
    }

    pairsToEstimate -= static_cast<int32_t> (take);
    if (pairsToEstimate > 0)
        return take;
    estimate();
    estimated = true;
    return take;
}

void ChromaAnalyser::estimate() noexcept
{
    pairsToEstimate = decimation * framesPerAnalysis;
    catchUp();
    analyse();
}

// The pre-filters over the waiting input, one input pair after the other; every decimation-th
// result becomes an analysis frame.
void ChromaAnalyser::filterRaw() noexcept
{
    const size_t count = rawCount;
    rawCount = 0;
    if (count == 0)
        return;

    FilterPairs::run (path, preFilters, rawPairs.data(), filteredPairs.data(), count);

    // The phase counts the pairs since the last frame (0 .. decimation - 1), so the next frame is
    // the pair that brings it to decimation, and every decimation-th pair after that.
    const auto step = static_cast<size_t> (decimation);
    for (size_t t = step - 1 - static_cast<size_t> (filterPhase); t < count; t += step)
    {
        pendingLeft[pendingCount] = filteredPairs[2 * t];
        pendingRight[pendingCount] = filteredPairs[2 * t + 1];
        if (++pendingCount == ChromaBandBank::maxFrames)
            stepBands();
    }
    filterPhase = static_cast<int32_t> ((static_cast<size_t> (filterPhase) + count) % step);
}

void ChromaAnalyser::catchUp() noexcept
{
    filterRaw();
    stepBands();
}

void ChromaAnalyser::stepBands() noexcept
{
    if (pendingCount == 0)
        return;
    // The frames are pre-filter outputs, within +-4, so every power here is finite and within
    // 0..16, and the followers start at 0 and stay within 0..16.
    float fast = broadbandFast, slow = broadbandSlow;
    for (size_t t = 0; t < pendingCount; ++t)
    {
        const float xl = pendingLeft[t], xr = pendingRight[t];
        const float broadbandPower = (xr * xr + xl * xl) * 0.5f;
        fast = followBoundedPower (broadbandPower, fast, fastAttack, fastRelease);
        slow = followBoundedPower (broadbandPower, slow, slowAttack, slowRelease);
    }
    broadbandFast = fast;
    broadbandSlow = slow;
    bands.process (pendingLeft.data(), pendingRight.data(), pendingCount);
    pendingCount = 0;
    for (size_t i = 0; i < numBands; ++i)
    {
        fastEnvelope[i] = bands.fastEnvelope (i);
        slowEnvelope[i] = bands.slowEnvelope (i);
    }
}

const ChromaAnalyser::Lanes& ChromaAnalyser::getLeftBands() noexcept
{
    catchUp();
    for (size_t i = 0; i < numBands; ++i)
    {
        leftBandsView.set (i, bands.band (i, 0));
        leftBandsView.output[i] = bands.output (i, 0);
    }
    return leftBandsView;
}

// Every sum below runs in index order from 0.
void ChromaAnalyser::analyse() noexcept
{
    constexpr int n = static_cast<int> (numBands);

    // Band amplitudes; an attack may stand at most 1.7 times above the settled power. The bands sit
    // between zeros (below band 0 and past the top band), so the loops over harmonics below need
    // no bounds: a harmonic past the top band reads +0 and a source below band 0 reads +0.
    alignas (16) float amplitudeRow[n + past] {};
    float* const amplitude = amplitudeRow;
    float sum = 0.0f, top = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float a = std::sqrt (std::max (0.0f, std::min (fastEnvelope[i], 1.7f * slowEnvelope[i])));
        amplitude[i] = std::isfinite (a) ? a : 0.0f;
        sum += amplitude[i];
        top = std::max (top, amplitude[i]);
    }

    alignas (16) float suppressedRow[below + n] {};
    float* const suppressed = suppressedRow + below;
    const float peakShare = Harmonics::run (path, amplitude, sum, top, suppressed);

    float octaveEnergy[5] {};
    float maxEnergy = 0.0f;
    for (int o = 0; o < 5; ++o)
    {
        for (int m = 0; m < 12; ++m)
            octaveEnergy[o] += 0.12f * amplitude[12 * o + m] + 0.88f * suppressed[12 * o + m];
        maxEnergy = std::max (maxEnergy, octaveEnergy[o]);
    }

    // Fold the octaves onto twelve classes; an octave far below the strongest is gated out.
    float chroma[12] {};
    float gateSum = 0.0f, upperGateSum = 0.0f;
    for (int o = 0; o < 5; ++o)
    {
        const float r = maxEnergy > tiny ? octaveEnergy[o] / maxEnergy : 0.0f;
        const float gate = smooth ((r - 0.04f) / 0.56f);
        gateSum += gate;
        if (o >= 1)
            upperGateSum += gate;
        const float g = gate * octaveWeights[o];
        if (octaveEnergy[o] > tiny && g > 0.0f)
            for (int m = 0; m < 12; ++m)
                chroma[m] += (0.88f * suppressed[12 * o + m] + 0.12f * amplitude[12 * o + m]) * g;
    }

    float chromaSum = 0.0f;
    for (float c : chroma)
        chromaSum += c;
    if (! (chromaSum > tiny))
    {
        profile = PitchClassProfile {};
        history.fill (0.0f);
        return;
    }

    // Weights: what stands above 0.72 times the median, relative to the strongest class.
    float sorted[12] {};
    std::copy (std::begin (chroma), std::end (chroma), std::begin (sorted));
    std::sort (std::begin (sorted), std::end (sorted));
    const float threshold = (sorted[5] + sorted[6]) * 0.5f * 0.72f;
    float peak = 0.0f;
    for (float c : chroma)
        peak = std::max (peak, std::max (c - threshold, 0.0f));
    for (int m = 0; m < 12; ++m)
    {
        const float rel = peak > tiny ? std::max (chroma[m] - threshold, 0.0f) / peak : 0.0f;
        const float w = smooth ((std::sqrt (rel) - 0.18f) / 0.72f);
        profile.weights[m] = w * w;
    }

    // The weights as a distribution, and how peaked it is.
    float total = 0.0f;
    for (float w : profile.weights)
        total += w;
    float p[12] {};
    for (int m = 0; m < 12; ++m)
        p[m] = total > tiny ? profile.weights[m] / total : 1.0f / 12.0f;

    float entropy = 0.0f;
    for (float pm : p)
        if (pm > tiny)
            entropy -= pm * std::log (pm);
    const float flatness = 1.0f - entropy / lnTwelve;
    const float entropyConfidence = smooth ((flatness - 0.08f) / 0.32f);

    float descending[12] {};
    std::copy (std::begin (p), std::end (p), std::begin (descending));
    std::sort (std::begin (descending), std::end (descending), std::greater<float>());
    const float concentration = smooth ((descending[0] + descending[1] + descending[2] + descending[3] - 0.38f) / 0.35f);

    float sumOfSquares = 0.0f;
    for (float pm : p)
        sumOfSquares += pm * pm;
    const float effectiveCount = sumOfSquares > tiny ? 1.0f / sumOfSquares : 0.0f;
    const float multiplicity = smooth ((effectiveCount - 1.25f) / 1.25f) * 0.8f + 0.2f;
    const float crowd = 1.0f - smooth ((effectiveCount - 4.1f) / 1.9f) * 0.82f;

    float pairSum = 0.0f, weightedPairs = 0.0f;
    for (int j = 0; j < 12; ++j)
        for (int k = j + 1; k < 12; ++k)
        {
            const float pr = p[j] * p[k];
            pairSum += pr;
            weightedPairs += pr * intervalWeights[std::min (k - j, 12 - (k - j))];
        }
    const float consonance = pairSum > tiny ? weightedPairs / pairSum : 1.0f;
    const float consonanceFactor = multiplicity < 0.34f ? 1.0f : smooth ((consonance - 0.36f) / 0.4f) * 0.92f + 0.08f;

    // A spectrum that one harmonic series explains counts as one note, however many classes it
    // touches.
    const float harmonicPenalty = 1.0f - smooth ((peakShare - 0.4f) / 0.3f) * smooth ((effectiveCount - 1.25f) / 0.9f) * 0.88f;

    // Stability: how well this estimate matches the smoothed earlier ones.
    float dot = 0.0f, historySquares = 0.0f;
    for (int m = 0; m < 12; ++m)
    {
        dot += history[m] * p[m];
        historySquares += history[m] * history[m];
    }
    const float correlation = (historySquares > tiny && sumOfSquares > tiny)
                                  ? clamp01 (dot / std::sqrt (historySquares * sumOfSquares))
                                  : 1.0f;
    for (int m = 0; m < 12; ++m)
        history[m] = (1.0f - historyCoef) * p[m] + historyCoef * history[m];
    const float stability = smooth ((correlation - 0.52f) / 0.42f) * 0.9f + 0.1f;

    // Level gate from -72 to -48 dB mean-square power; onsets pull the confidence down for a while.
    const float levelGate = smooth ((std::min (1.7f * broadbandSlow, broadbandFast) - 6.309573e-8f) / 1.5785838e-5f);
    const float onset = smooth ((broadbandFast / std::max (broadbandSlow, tiny) - 1.25f) / 2.4f);
    onsetHold = std::max (holdDecay * onsetHold, onset);
    onsetHold = flushClamp4 (onsetHold); // within 0..1, so only the flush can act
    const float transient = 1.0f - smooth (onsetHold) * 0.96f;

    const float spread = clamp01 ((gateSum - 0.8f) / 1.4f);
    const float upperSpread = clamp01 ((upperGateSum - 0.1f) / 0.9f);

    const float product = std::sqrt (concentration * entropyConfidence) * levelGate * transient
                          * (smooth (spread) * 0.65f + 0.35f) * (smooth (upperSpread) * 0.75f + 0.25f) * multiplicity
                          * crowd * consonanceFactor * harmonicPenalty * stability;
    const float raw = clamp01 ((product - 0.08f) / 0.52f);

    // A single clear note still earns a little strength.
    const float singleNoteFloor = (1.0f - smooth ((effectiveCount - 3.0f) * 0.5f)) * smooth ((descending[0] - 0.45f) * 4.0f)
                        * (levelGate * 0.1f * transient * stability);
    const float target = std::max (singleNoteFloor, smooth (raw));

    // The strength falls faster than it rises.
    const float c = target > profile.strength ? strengthAttack : strengthRelease;
    float s = (1.0f - c) * target + c * profile.strength;
    if (! std::isfinite (s))
        s = 0.0f;
    if (target <= 0.0f && s < 1.0e-5f)
        s = 0.0f;
    profile.strength = clamp01 (s);

    if (levelGate <= 0.02f && profile.strength <= 0.02f)
        std::fill (std::begin (profile.weights), std::end (profile.weights), 0.0f);
}

} // namespace quenor::dsp
