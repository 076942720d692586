#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenor::dsp
{

// How a host rate meets the tidal characters' fixed 44100 Hz: the rational ratio L/M (internal /
// host), a block of about one millisecond, the start delays that keep the converter pair, driven
// one host sample at a time, from reading a sample before it is written or after it is overwritten,
// and the sign that breaks ties when an output lands exactly on an input sample.
struct RateConversionPlan
{
    int32_t internalFactor = 1; // L = 44100 / gcd (rate, 44100)
    int32_t hostFactor = 1;     // M = rate / gcd (rate, 44100)
    int32_t blockLength = 44;   // host samples, a multiple of 4, at least 4
    int64_t inputDelay = 0;     // input converter start, in 1/L host samples
    int64_t outputLatency = 44; // output converter start plus blockLength x L, in 1/M internal samples
    int32_t inputRounding = 0;
    int32_t outputRounding = 0;
};

// The tidal network's host rate: a non-finite rate or one of 1000 Hz or less runs as 48000 Hz
// (as the engine does), anything above is rounded to the nearest hertz and limited to
// maxTidalHostRate.
constexpr int32_t maxTidalHostRate = 3072000;
int32_t clampHostRate (double rate) noexcept;

// rate is a value from clampHostRate. At 44100 Hz both factors are 1 and no converter is needed.
RateConversionPlan makeRateConversionPlan (int32_t rate) noexcept;

// Modified Bessel function of order zero, 40 terms of its power series.
double besselI0 (double x) noexcept;

// A rational polyphase resampler in double precision over a Kaiser-windowed sinc (beta 6, cut-off
// at 0.9 of the lower Nyquist frequency, unity gain at DC). Every read covers a window of `taps`
// consecutive input samples stored twice in a power-of-two ring, so the dot product runs without
// wrap tests. Neither clamps nor flushes. Only configure allocates.
class RateConverter
{
public:
    // 69632 floats, one side of the prototype at 4096 entries per input sample; built once per
    // process on first use (thread-safe), read-only afterwards.
    static const std::vector<float>& sharedPrototype();

    // phases P: outputs per Q inputs; advance Q; delay in 1/P input samples. Allocates, and takes
    // the dot products' path (simd::activePath()); configured again with the same P, Q and
    // rounding, it keeps the phase table it has.
    void configure (int32_t phases, int32_t advance, int64_t delay, int32_t roundingSign, int32_t extraHistory);
    void reset() noexcept;        // history to zero and back to the start position
    void clearHistory() noexcept; // history to zero, position unchanged

    void push (double left, double right) noexcept
    {
        const uint64_t i = static_cast<uint64_t> (written) & (historySize - 1);
        historyLeft[i] = historyLeft[i + historySize] = left;
        historyRight[i] = historyRight[i + historySize] = right;
        ++written;
    }

    bool canPull() const noexcept { return written > readBase + halfLength; }
    void pull (double& left, double& right) noexcept;

    // count pulls made at once, with the bits of count calls of pull: the one-at-a-time run would
    // have made pull j with writtenAt[j] samples written (at most samplesWritten()), and the
    // history must still hold its window now. With a table of phases, four windows run side by side.
    void pullBlock (double* left, double* right, const int64_t* writtenAt, size_t count) noexcept;

    // The bookkeeping of up to `rounds` rounds of "push until a pull can run, then pull", without
    // touching anything: pushesThrough[n] is the number of pushes in rounds 0..n. Stops before a
    // round that would take the pushes past maxPushes; returns the rounds planned.
    size_t planRounds (size_t rounds, size_t maxPushes, uint32_t* pushesThrough) const noexcept;

    void skip() noexcept { step (phase, readBase); }

    // Counts one input sample without storing it: only while the history holds zeros.
    void skipInput() noexcept { ++written; }

    // count calls of skipInput and of skip, in closed form: the read position is the integer
    // readBase x phases + phase, which each skip moves on by advance. count x advance must fit in
    // 63 bits (the tidal network passes at most 2^20).
    void skipInputs (uint64_t count) noexcept { written += static_cast<int64_t> (count); }
    void skip (uint64_t count) noexcept
    {
        const uint64_t position = static_cast<uint64_t> (phase) + count * static_cast<uint64_t> (advance);
        readBase += static_cast<int64_t> (position / static_cast<uint64_t> (phases));
        phase = static_cast<int32_t> (position % static_cast<uint64_t> (phases));
    }

    // How many inputs `pulls` pulls take in when each is preceded by as many inputs as canPull
    // asks for (as the tidal network's loop does). The read position never falls, so the last pull
    // asks for the most: the count that lets it through is the count for them all.
    uint64_t inputsForPulls (uint64_t pulls) const noexcept
    {
        if (pulls == 0)
            return 0;
        const uint64_t lastPosition = static_cast<uint64_t> (phase) + (pulls - 1) * static_cast<uint64_t> (advance);
        const int64_t lastBase = readBase + static_cast<int64_t> (lastPosition / static_cast<uint64_t> (phases));
        const int64_t missing = lastBase + halfLength + 1 - written;
        return missing > 0 ? static_cast<uint64_t> (missing) : 0u;
    }

    // Pulls whose window reached a sample not yet written or already overwritten; the plan's
    // delays keep this at 0 (two compares a pull, kept so tests can watch a running network).
    uint64_t readsOutsideHistory() const noexcept { return outsideReads; }

    // For tests.
    int64_t samplesWritten() const noexcept { return written; }
    uint64_t historyLength() const noexcept { return historySize; }
    uint64_t tapCount() const noexcept { return taps; }
    int32_t getHalfLength() const noexcept { return halfLength; }
    bool hasPhaseTable() const noexcept { return ! phaseTable.empty(); }

private:
    static constexpr int prototypeLength = 69632;
    static constexpr double entriesPerSample = 4096.0;

    void step (int32_t& p, int64_t& base) const noexcept
    {
        p += advance;
        if (p >= phases)
        {
            // Common ratios step by less than two input samples: a subtraction saves the division.
            if (p < 2 * phases)
            {
                p -= phases;
                ++base;
            }
            else
            {
                base += p / phases;
                p %= phases;
            }
        }
    }

    int64_t readAdjust() const noexcept { return (roundingSign < 0 && phase == 0) ? 0 : 1; }
    const double* coefficientsNow() noexcept;
    void computePhase (int32_t phaseIndex, double* coefficients) const noexcept;
    bool windowIsInHistory (int64_t first) const noexcept;
    void restart() noexcept;

    int32_t phases = 1;
    int32_t advance = 1;
    int64_t delay = 0;
    int32_t roundingSign = 0;
    bool decimating = false;
    // The dot products of `windows` pulls: window i reads coefficients[i] and both histories
    // from start[i]; the results go to left[i], right[i].
    using DotProducts = void (*) (const double* const* coefficients, const uint64_t* start, const double* historyLeft,
                                  const double* historyRight, uint64_t taps, double* left, double* right) noexcept;
    DotProducts dotProduct = nullptr;   // one window
    DotProducts dotProducts4 = nullptr; // four
    double tableStep = entriesPerSample;
    double gain = 1.0;
    int32_t halfLength = 0;
    uint64_t taps = 0;
    int64_t readBase = 0;
    int32_t phase = 0;
    int64_t written = 0;
    bool configured = false; // phaseTable was built for phases, advance and roundingSign
    std::vector<double> phaseTable;
    std::vector<double> scratch;
    const float* prototype = nullptr;
    std::vector<double> historyLeft, historyRight;
    uint64_t historySize = 1;
    uint64_t outsideReads = 0;
};

} // namespace quenor::dsp
