#include "dsp/harmony/HarmonyResonatorBank.h"

#include "dsp/blocks/Sanitisers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/simd/Lanes.h"
#include "dsp/simd/Stamp.h"
QN_SIMD_KERNEL_FILE

namespace quenor::dsp
{

namespace
{
using simd::float4;

constexpr float resonatorQ = 16.0f;

// The middle octave (C4-B4) rings fullest, the lowest least.
constexpr float octaveWeights[3] { 0.72f, 1.0f, 0.82f };

// Soft limiter: linear up to +-2, then bending towards +-4.
QN_SIMD_INLINE float saturate (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    const float m = std::fabs (x);
    if (m <= 2.0f)
        return x;
    const float over = m - 2.0f;
    const float y = 2.0f + over / (1.0f + 0.5f * over);
    return x < 0.0f ? -y : y;
}

float glideCoefficient (double sampleRate, double seconds) noexcept
{
    return static_cast<float> (std::exp (-1.0 / (sampleRate * seconds)));
}

} // namespace

float HarmonyResonatorBank::centreHz (size_t i) noexcept
{
    const auto semitonesFromA4 = static_cast<float> (static_cast<int> (i) + lowestOffsetFromA4);
    return 440.0f * std::exp2 (semitonesFromA4 / 12.0f);
}

void HarmonyResonatorBank::prepare (double sampleRate, const PitchClassProfile& profile, float strength) noexcept
{
    if (! std::isfinite (sampleRate) || sampleRate <= 1000.0)
        sampleRate = 48000.0;

    for (size_t i = 0; i < numResonators; ++i)
    {
        SvfBandPass resonator;
        resonator.design (sampleRate, centreHz (i), resonatorQ);
        resonators.set (i, resonator);
    }
    resonators.prepare();

    for (size_t k = 0; k < 12; ++k)
    {
        glides.attack[k] = glideCoefficient (sampleRate, 0.08);
        glides.release[k] = glideCoefficient (sampleRate, 0.24);
    }
    glides.attack[HarmonyGlides::strengthLane] = glideCoefficient (sampleRate, 0.10);
    glides.release[HarmonyGlides::strengthLane] = glideCoefficient (sampleRate, 0.30);
    glides.prepare();

    retune (profile, strength);
    path = simd::activePath();
    prepared = true;
    reset();
}

void HarmonyResonatorBank::retune (const PitchClassProfile& profile, float strength) noexcept
{
    catchUpGlides();
    for (size_t k = 0; k < 12; ++k)
        if (std::isfinite (profile.weights[k]))
            glides.target[k] = clampRange (profile.weights[k], 0.0f, 1.0f);
    if (std::isfinite (strength))
        glides.target[HarmonyGlides::strengthLane] = clampRange (strength, 0.0f, 1.0f);
}

void HarmonyResonatorBank::reset() noexcept
{
    resonators.clear();
    std::copy (std::begin (glides.target), std::end (glides.target), std::begin (glides.current));
    pendingGlides = 0;
    wasActive = false;
}

void HarmonyResonatorBank::catchUpGlides() noexcept
{
    if (pendingGlides == 0)
        return;
    glides.run (pendingHold, pendingGlides);
    pendingGlides = 0;
}

bool HarmonyResonatorBank::glidesAtRest (float hold) const noexcept
{
    HarmonyGlides next = glides;
    next.run (hold, 1);
    return std::memcmp (next.current, glides.current, sizeof (glides.current)) == 0;
}

const std::array<float, 12>& HarmonyResonatorBank::getSmoothedWeights() noexcept
{
    catchUpGlides();
    std::copy (std::begin (glides.current), std::begin (glides.current) + 12, smoothedWeights.begin());
    return smoothedWeights;
}

float HarmonyResonatorBank::getSmoothedStrength() noexcept
{
    catchUpGlides();
    return glides.current[HarmonyGlides::strengthLane];
}

StereoPair HarmonyResonatorBank::bypass (float left, float right) noexcept
{
    if (wasActive)
    {
        resonators.clear();
    }
    wasActive = false;
    return { left, right };
}

StereoPair HarmonyResonatorBank::tick (float left, float right, float amount, float freeze) noexcept
{
    if (! prepared)
        return { left, right };

    const float hold = 1.0f - clamp01 (freeze);

    // The weights and strength glide every sample, also while bypassed. While the amount is 0
    // nothing reads them, so the steps wait and run together when they are next read, retuned,
    // or the hold changes (or enough are waiting to keep that run short).
    const float a = clamp01 (amount);
    if (a <= 0.0f)
    {
        if (pendingGlides > 0 && ! (hold == pendingHold))
            catchUpGlides();
        pendingHold = hold;
        if (++pendingGlides >= maxPendingGlides)
            catchUpGlides();
        return bypass (left, right);
    }
    catchUpGlides();
    glides.run (hold, 1);
    return activeTick (left, right, a, glides.current);
}

QN_SIMD_INLINE bool HarmonyResonatorBank::prepareTick (float left, float right, float a, const float* current, float& xL, float& xR,
                                        Finish& finish) noexcept
{
    const float smoothedStrength = current[HarmonyGlides::strengthLane];

    // The shaped weights feed only the active path, so a bypass decided by the strength alone
    // skips them; the states above are the same either way.
    if (smoothedStrength <= 1.0e-6f)
        return false;

    // S sums the squares of the shaped weights in pitch-class order.
    alignas (16) std::array<float, 12> shaped;
    alignas (16) std::array<float, 12> squares;
    for (size_t k = 0; k < 12; k += 4)
    {
        const float4 w = simd::load<float4> (current + k);
        const float4 sh = w * w * (simd::fill<float4> (3.0f) - simd::fill<float4> (2.0f) * w);
        simd::store (shaped.data() + k, sh);
        simd::store (squares.data() + k, sh * sh);
    }
    float sumOfSquares = 0.0f;
    for (size_t k = 0; k < 12; ++k)
        sumOfSquares += squares[k];

    // S is a finite sum of squares; from 1 up its root is at least 1 and the limit gives 1, so the
    // square root (a long wait on the way to the output) only runs below.
    const float presence = sumOfSquares >= 1.0f ? 1.0f : clampRange (std::sqrt (sumOfSquares), 0.0f, 1.0f);
    if (presence <= 1.0e-6f)
        return false;
    wasActive = true;

    // The resonators' input limited to +-4, the dry signal to +-16.
    const float4 x { left, right, left, right };
    const float4 limited = simd::shuffle<0, 1, 6, 7> (flushClamp (x, 4.0f), flushClamp (x, 16.0f));
    xL = limited[0];
    xR = limited[1];
    finish.dryLeft = limited[2];
    finish.dryRight = limited[3];

    // Many sounding classes would otherwise pile up: above three, the sum is scaled by
    // 1/sqrt(S/3).
    // S/3 rounds to at most 1 exactly when S <= 3 (the next float above 3 is 3 + 2^-22, a third of
    // which lies beyond half a step above 1), and then the factor is 1/sqrt(1) = 1.
    const float normalisation = sumOfSquares <= 3.0f ? 1.0f : 1.0f / std::sqrt (std::max (sumOfSquares / 3.0f, 1.0f));
    for (size_t octave = 0; octave < 3; ++octave)
    {
        const float4 weight = simd::fill<float4> (octaveWeights[octave]);
        const float4 n = simd::fill<float4> (normalisation);
        for (size_t k = 0; k < 12; k += 4)
        {
            const float4 g = simd::load<float4> (shaped.data() + k) * weight * n;
            const size_t lane = HarmonyResonatorLanes::laneOf (12 * octave + k, 0);
            simd::store (gains.data() + lane, g);
            simd::store (gains.data() + lane + 4, g);
        }
    }

    finish.level = a * a * (3.0f - 2.0f * a) * smoothedStrength * presence * 0.28f;
    return true;
}

QN_SIMD_INLINE StereoPair HarmonyResonatorBank::finishTick (float accL, float accR, const Finish& finish) noexcept
{
    const float4 out = flushClamp (float4 { saturate (accL) * finish.level + finish.dryLeft,
                                            saturate (accR) * finish.level + finish.dryRight, 0.0f, 0.0f },
                                   16.0f);
    return { out[0], out[1] };
}

// A tick with an amount above 0 after its glide step, the glides' lanes at current.
QN_SIMD_INLINE StereoPair HarmonyResonatorBank::activeTick (float left, float right, float a, const float* current) noexcept
{
    float xL = 0.0f, xR = 0.0f;
    Finish finish;
    if (! prepareTick (left, right, a, current, xL, xR, finish))
        return bypass (left, right);
    const auto sums = resonators.process (xL, xR, gains.data());
    return finishTick (sums.left, sums.right, finish);
}

QN_SIMD_INLINE bool HarmonyResonatorBank::activeTickRecorded (float left, float right, float a, const float* current, size_t n,
                                               Finish& finish) noexcept
{
    float xL = 0.0f, xR = 0.0f;
    if (! prepareTick (left, right, a, current, xL, xR, finish))
    {
        bypass (left, right);
        return false;
    }
    resonators.processRecorded (xL, xR, gains.data(), n);
    return true;
}

// The ticks first .. last - 1 of a stretch from tick from on whose amounts are all above 0 and
// finite, after the stretch's glide steps (their lanes in the glide record).
struct HarmonyBankKernels
{
    static QN_SIMD_INLINE void recordedPart (HarmonyResonatorBank& b, const float* left, const float* right, const float* amounts,
                                             float* outLeft, float* outRight, size_t from, size_t first, size_t last) noexcept
    {
        constexpr size_t part = HarmonyResonatorLanes::maxRecordedSteps;
        HarmonyResonatorBank::Finish finishes[part];
        bool sounding[part];
        for (size_t n = first; n < last; ++n)
            sounding[n - first] = b.activeTickRecorded (left[n], right[n], clamp01 (amounts[n]),
                                                        b.glideRecord.data() + HarmonyGlides::numLanes * (n - from), n - first,
                                                        finishes[n - first]);
        alignas (64) float sums[2 * part];
        b.resonators.recordedSums (last - first, sums);
        for (size_t n = first; n < last; ++n)
        {
            const size_t s = n - first;
            if (sounding[s])
            {
                const StereoPair y = HarmonyResonatorBank::finishTick (sums[2 * s], sums[2 * s + 1], finishes[s]);
                outLeft[n] = y.left;
                outRight[n] = y.right;
            }
            else
            {
                outLeft[n] = left[n];
                outRight[n] = right[n];
            }
        }
    }
};

namespace
{
using RecordedPart = simd::Stamp<&HarmonyBankKernels::recordedPart>;
} // namespace

void HarmonyResonatorBank::process (const float* left, const float* right, const float* amounts, float freeze,
                                    float* outLeft, float* outRight, size_t count) noexcept
{
    if (count == 0)
        return;
    bool bypassed = ! prepared;
    if (prepared)
    {
        // clamp01 (a) <= 0 unless a is above 0 and finite (an infinity or NaN counts as 0).
        const float4 zero = simd::fill<float4> (0.0f), largest = simd::fill<float4> (3.40282347e38f);
        auto any = zero > zero;
        size_t n = 0;
        for (; n + 4 <= count; n += 4)
        {
            const float4 a = simd::load<float4> (amounts + n);
            any = any | ((a > zero) & (a <= largest));
        }
        bool sounding = simd::any (any);
        for (; n < count; ++n)
            sounding = sounding || (amounts[n] > 0.0f && amounts[n] <= 3.40282347e38f);
        bypassed = ! sounding;
    }
    if (! bypassed)
    {
        processActive (left, right, amounts, freeze, outLeft, outRight, count);
        return;
    }

    // Every tick of the block takes the bypass at amount 0: the glide steps only wait, the first
    // one checking the hold, and the output is the input.
    if (prepared)
    {
        const float hold = 1.0f - clamp01 (freeze);
        if (pendingGlides > 0 && ! (hold == pendingHold))
            catchUpGlides();
        pendingHold = hold;
        // A step depends only on the lane's value, its target and coefficients and the hold, so
        // where one step changes no bit, the waiting ones would not either: once the glides have
        // settled (on their targets, or a float step short of them), they need not wait at all.
        // One step waits per tick, and a full wait runs: the waiting steps all run in order
        // with the same hold either way, so only the count of them matters.
        if (pendingGlides > 0 || ! glidesAtRest (hold))
            for (size_t remaining = count; remaining > 0;)
            {
                const size_t room = maxPendingGlides - pendingGlides;
                const size_t taken = std::min (remaining, room);
                pendingGlides += static_cast<uint32_t> (taken);
                remaining -= taken;
                if (pendingGlides >= maxPendingGlides)
                    catchUpGlides();
            }
        if (wasActive)
            resonators.clear();
        wasActive = false;
    }
    if (outLeft != left)
        std::copy (left, left + count, outLeft);
    if (outRight != right)
        std::copy (right, right + count, outRight);
}

void HarmonyResonatorBank::processActive (const float* left, const float* right, const float* amounts, float freeze,
                                          float* outLeft, float* outRight, size_t count) noexcept
{
    // Where every amount of a stretch is above 0 (and finite), every tick of it catches up
    // the waiting glide steps (only the first finds any) and takes one step with the same
    // hold: the steps run together, each one's lanes kept for its tick.
    const float hold = 1.0f - clamp01 (freeze);
    for (size_t from = 0; from < count;)
    {
        const size_t to = std::min (count, from + maxRecordedSteps);
        bool allActive = true;
        for (size_t n = from; n < to; ++n)
            allActive = allActive && amounts[n] > 0.0f && amounts[n] <= 3.40282347e38f;
        if (allActive)
        {
            catchUpGlides();
            glides.runRecorded (hold, static_cast<uint32_t> (to - from), glideRecord.data());
            // No tick's resonator step waits for an earlier tick's sums, so the sums of the
            // stretch are added after its steps, side by side; a tick that takes the bypass
            // passes its input (and clears the resonators where that is due) in its turn.
            // (A short record, so that it stays in the nearest cache with the rest of the engine.)
            constexpr size_t part = HarmonyResonatorLanes::maxRecordedSteps;
            for (size_t first = from; first < to; first += part)
                RecordedPart::run (path, *this, left, right, amounts, outLeft, outRight, from, first, std::min (to, first + part));
        }
        else
        {
            for (size_t n = from; n < to; ++n)
            {
                const StereoPair y = tick (left[n], right[n], amounts[n], freeze);
                outLeft[n] = y.left;
                outRight[n] = y.right;
            }
        }
        from = to;
    }
}

const HarmonyResonatorBank::Lanes& HarmonyResonatorBank::getLeftResonators() noexcept
{
    for (size_t i = 0; i < numResonators; ++i)
    {
        leftResonatorsView.set (i, resonators.get (i, 0));
        leftResonatorsView.output[i] = resonators.output (i, 0);
    }
    return leftResonatorsView;
}

} // namespace quenor::dsp
