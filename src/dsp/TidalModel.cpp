/*
 * Runs a stereo reverb at 44100 Hz built from 32 feedback delay lines in two groups of 16, one
 * group per output channel. prepare allocates the line memory and ramp lengths and then calls
 * reset, which seeds the tide and clears all state. setParameters turns parameters into ramp
 * targets through update, snapping them while nothing has been processed since the last clear.
 * Each tick runs the input through an equaliser, a swept comb and a 44-sample delay. It then reads
 * modulated taps, sums them through two tide filters for the output, and mixes them back through a
 * Hadamard matrix, shelves and optional freeze, low-cut and damping stages. advance is the idle
 * path: it clears once, then keeps the sample count, tide and LFO phases moving.
 */
#include "dsp/TidalModel.h"

#include "dsp/LaneSine.h"
#include "dsp/PackedLanes.h"
#include "dsp/PhaseJump.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double internalRate = 44100.0;
// Used as a wrap mask, so positions index correctly only while lineLength is a power of two.
constexpr uint64_t lineMask = TidalModel::lineLength - 1;

// Line lengths in samples at 44100 Hz, index 16 g + j.
constexpr int32_t tidalLineLengths[32] {
    // Entries 8 to 15 are the same in both groups; entries 0 to 7 differ by a few samples between
    // the groups.
    1031, 1097, 1187, 1289, 1423, 1583, 1783, 2027, 2333, 2699, 3163, 3719, 4409, 5261, 6299, 7589,
    1039, 1109, 1193, 1301, 1429, 1597, 1787, 2039, 2333, 2707, 3163, 3719, 4409, 5261, 6299, 7589,
};

// Weight of a group's own channel and of the other channel at each line's input.
constexpr double tidalInjectionOwn[16] {
    // Line j of either group takes tidalInjectionOwn[j] of its own channel's delayed input.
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
    // Coefficients are normalised so a0 is 1; a1 and a2 are subtracted in the recursion.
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
    // Zeroing states below 1e-30 lets a decaying tail settle to exact zero instead of lingering at
    // tiny magnitudes.
    if (std::fabs (s1) < 1.0e-30 && std::fabs (s2) < 1.0e-30)
        s1 = s2 = 0.0;
    return y;
}

// The scalar flush used on every state of the input comb.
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
    // The other three stages run across the eight pairs at distances 1, 2 and 4.
    pair (0, 1), pair (2, 1), pair (4, 1), pair (6, 1);
    pair (0, 2), pair (1, 2), pair (4, 2), pair (5, 2);
    pair (0, 4), pair (1, 4), pair (2, 4), pair (3, 4);
    const Double2 quarter = Double2::fill (0.25);
    // Output lane m reads transform lane 15 - m, because pairs are reversed and each pair's lanes
    // are swapped. The factor 1/4 is 1/sqrt 16, so the matrix preserves energy and only the line
    // gains set the decay.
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
    // The flush test runs per lane, so each lane zeroes both of its states together, as the scalar
    // biquad does.
    const Double2 flush = (abs (n1) < tiny) & (abs (n2) < tiny);
    clearWhere (flush, n1).store (s1);
    clearWhere (flush, n2).store (s2);
    return y;
}

inline Double2 flushTinyLanes (Double2 x) noexcept
{
    // The lane form of flushTiny, used on the low-cut and damping states.
    return clearWhere (abs (x) < Double2::fill (1.0e-30), x);
}

constexpr float twoPiF = 6.2831855f;
constexpr float phaseStep = 8.548552e-5f; // 2 pi x 0.6 Hz / 44100
// The peak swing of each modulated delay in samples, scaling a sine in [-1, 1].
constexpr float modulationDepthSamples = 38.808f;

// Steps the group's 16 phases: each is read (wrapped) before it advances.
inline void stepPhases (float* phases, float* used) noexcept
{
    const Float4 period = Float4::fill (twoPiF);
    const Float4 step = Float4::fill (phaseStep);
    for (int j = 0; j < 16; j += 4)
    {
        const Float4 q = Float4::load (phases + j);
        // The comparison mask is all ones where q >= period, so at most one period is removed per
        // call. The wrapped value is used for this sample, and the stored phase is that value plus
        // one step.
        const Float4 p = q - ((q >= period) & period); // q - 0 is q
        p.store (used + j);
        (p + step).store (phases + j);
    }
}

} // namespace

void TidalModel::prepare (uint64_t seed)
{
    // Every line holds lineLength floats, laid out line after line, group 0 first.
    lineMemory.assign (static_cast<size_t> (lineCount) * lineLength, 0.0f);
    delayRamp.steps = gainRamp.steps = weightRamp.steps = 11025; // 0.25 s
    filterRamp.steps = 2205;                                     // 50 ms
    evolutionRamp.steps = 8820;                                  // 0.2 s
    prepared = true;
    // reset does nothing until prepared is set, so the flag must come first.
    reset (seed);
}

// Does nothing before prepare, because the line memory and ramp lengths do not exist yet.
void TidalModel::reset (uint64_t seed) noexcept
{
    if (! prepared)
        return;
    sampleCount = 0;
    idleSteps = 0;
    for (int j = 0; j < linesPerGroup; ++j)
    {
        // Group 1's phases sit halfway between group 0's, offset by half the 22.5 spacing.
        lfoPhases[j] = 22.5f * static_cast<float> (j);
        lfoPhases[linesPerGroup + j] = 11.25f + 22.5f * static_cast<float> (j);
    }
    tide.seed (seed);
    setTideNeutral();
    // clear also snaps every ramp to the current parameters through update(true).
    clear();
}

// Zeroes every filter and comb state but not the line memory. Setting written to 0 makes tick
// treat any tap older than the samples written since then as silence.
void TidalModel::clear() noexcept
{
    for (auto& channel : inputEqStates)
        for (auto& stage : channel)
            stage[0] = stage[1] = 0.0;
    for (auto& ring : inputDelayRing)
        std::fill (std::begin (ring), std::end (ring), 0.0);
    for (auto& group : shelfStates)
        for (auto& stage : group)
            for (auto& state : stage)
                std::fill (std::begin (state), std::end (state), 0.0);
    for (int g = 0; g < 2; ++g)
    {
        std::fill (std::begin (lowCutStates[g]), std::end (lowCutStates[g]), 0.0);
        std::fill (std::begin (dampingStates[g]), std::end (dampingStates[g]), 0.0);
        inputCombs[g] = InputComb {};
        for (auto& f : tideFilters[g])
            f.ic1eq = f.ic2eq = 0.0;
    }
    written = 0;
    cleared = true;
    // Snapping here means the first tick after a clear starts at the target values with no glide.
    update (true);
}

// Before prepare the parameters are only stored. Afterwards they snap if no tick has run since the
// last clear, and ramp otherwise.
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
        // Rounded in float. For example, length 1031 at size 1.5 gives floor(1546.5 + 0.5), which
        // is 1547 samples.
        delays[i] = static_cast<double> (std::floor (static_cast<float> (length) * parameters.sizeFactor + 0.5f));
        // 60 dB down in `decay` seconds over the unrounded length.
        gains[i] = std::pow (10.0, -3.0 * static_cast<double> (length) * size / (decay * internalRate));
    }

    // Rises from g0 at line 0 to 1 at line 8, falls to h at line 15; longer decays spread it.
    const double d = std::clamp (decay, 0.5, 6.0);
    // Decays of 0.5 s and 6 s map f to 0 and 1. g0 then runs from 0.46 down to 0.228, and h from
    // 0.336 up to 0.428.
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
    // Layout: [0] freeze amount, [1] low cut on, [2] low-cut pole, [3] damping on, [4] damping
    // pole. The on/off values are ramped, so switching a stage crossfades over 50 ms. A 100 Hz low
    // cut gives a pole of exp(-2 pi 100 / 44100), about 0.986.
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
        // The extra filter path runs only while freeze, low cut or damping is non-zero.
        filtersActive = filterValues[0] > 0.0 || filterValues[1] > 0.0 || filterValues[3] > 0.0;
    }
    else
    {
        // Only targets change here; advanceRamps then moves the current values one step per tick.
        delayRamp.setTargets (delays);
        gainRamp.setTargets (gains);
        weightRamp.setTargets (weights);
        filterRamp.setTargets (filterValues);
        evolutionRamp.setTargets (evolution);
    }
}

// The cos/sin pair is an equal-power crossfade for the input delay's feed: e = 0 passes the plain
// input, and e = 1 passes the comb output. tideDepth reaches 1 once e reaches 0.05 / 0.88, about
// 0.057.
void TidalModel::updateEvolution() noexcept
{
    const double e = evolutionRamp.current[0];
    evolutionActive = e > 0.0;
    evolutionCos = std::cos (e * (pi / 2.0));
    evolutionSin = std::sin (e * (pi / 2.0));
    tideDepth = std::min (e * 0.88 / 0.05, 1.0);
}

// The delays are kept as floats because tick computes its taps in float lanes.
void TidalModel::refreshDelaySamples() noexcept
{
    for (int i = 0; i < lineCount; ++i)
        delaySamples[i] = static_cast<float> (delayRamp.current[i]);
}

// Ramps whose derived values cost work are advanced only while running. The filters' on/off state
// is re-checked each step.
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
        // When every filter stage has faded fully out, tick stops updating their states. Zeroing
        // them here makes a later re-enable start from silence rather than from stale values.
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

// Returns one minus the freeze amount one ramp step ahead: the settled value, the target when one
// step remains, or current plus one step otherwise.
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
    // These are the trapezoidal state-variable coefficients at q = 1, the same formula
    // controlUpdate uses, so neutral filters match a converged tide. The gains are left as they
    // are.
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

void TidalModel::controlUpdate() noexcept
{
    // In double: an integer division here would move the tide once a second, in audible steps.
    const double t = static_cast<double> (tide.controlSteps) * 44.0 / internalRate;
    double s[2];
    for (int i = 0; i < 2; ++i)
    {
        // sin squared of pi s plus sin squared of pi (s + 0.5) equals sin squared plus cos
        // squared, so the halves crossfade as s moves.
        s[i] = tide.curveValue (i, t) + tide.drift;
        const double sa = std::sin (pi * s[i]);
        const double sb = std::sin (pi * (s[i] + 0.5));
        // The two halves of a group always sum to sqrt 2.
        tideFilters[i][0].gain = 1.4142135623730951 * sa * sa;
        tideFilters[i][1].gain = 1.4142135623730951 * sb * sb;
    }

    const double e = evolutionRamp.current[0];
    // The step count and drift advance even when the early return below is taken, so the tide
    // keeps its place while idle.
    ++tide.controlSteps;
    // Larger evolution values slightly speed up the drift.
    tide.drift += (0.0502375 + 0.006186300000000006 * std::expm1 (0.63 * e) / std::expm1 (0.63)) * 0.000997732426303855;

    // With evolution off and the filters already neutral, there are no coefficients to change.
    if (! evolutionActive && tideNeutral)
        return;

    const double span = tide::spanHz (e);
    const double depth = tide::resonanceDepth (e);
    bool converging = ! evolutionActive;

    for (int i = 0; i < 2; ++i)
    {
        for (int half = 0; half < 2; ++half)
        {
            TideFilter& filter = tideFilters[i][half];
            const double fc = tide::cutoffHz (s[i] + (half == 0 ? 0.0 : 0.5), span);
            double q = tide::resonance (fc, depth);
            // Scales the resonance boost by tideDepth, so q is 1 when the depth is 0.
            q = 1.0 + (q - 1.0) * tideDepth;
            if (sampleCount != 0)
                q = filter.q + (q - filter.q) * 0.09516258196404048; // 1 - e^-0.1 per step
            filter.q = q;

            const double g = std::tan (pi * fc / internalRate);
            // Damping is 1/q, so a higher q gives a sharper resonance at fc.
            filter.a1 = 1.0 / (1.0 + g * (g + 1.0 / q));
            filter.a2 = g * filter.a1;
            filter.a3 = g * filter.a2;

            // Only with evolution off, and once every q has settled within 1e-9 of 1, do the
            // filters return exactly to neutral.
            converging = converging && std::fabs (q - 1.0) <= 1.0e-9;
        }
    }

    tideNeutral = false;
    if (converging)
        setTideNeutral();
}

void TidalModel::catchUpPhases() noexcept
{
    // Applies all steps counted since the last catch-up in one jump per phase.
    for (float& phase : lfoPhases)
        phase = phasejump::advance (phase, idleSteps, twoPiF, phaseStep);
    idleSteps = 0;
}

void TidalModel::advance() noexcept
{
    // The first idle call after any tick wipes all state and snaps the ramps. The lines then read
    // as silent, and later calls only keep the counters, tide and phases moving.
    if (! cleared)
        clear();
    if (sampleCount % controlInterval == 0)
        controlUpdate();
    // The phases jump in closed form, a few thousand steps at a time: far cheaper than stepping.
    if (++idleSteps == 4096)
        catchUpPhases();
    ++sampleCount;
}

TidalModel::Output TidalModel::tick (double left, double right) noexcept
{
    // Marks state as dirty, so the next advance clears it and setParameters ramps rather than
    // snaps.
    cleared = false;
    // The phases must be caught up before this tick steps and reads them.
    if (idleSteps != 0)
        catchUpPhases();
    // Ramps advance first, so the control update and everything below see this sample's values.
    advanceRamps();
    if (sampleCount % controlInterval == 0)
        controlUpdate();

    // The freeze amount: 1 - fr scales the new input into the comb and the lines.
    const double fr = filterRamp.current[0];
    const uint64_t n = sampleCount;

    // Input equaliser.
    double x[2] { left, right };
    for (int c = 0; c < 2; ++c)
        for (int stage = 0; stage < 2; ++stage)
            x[c] = biquad (inputEq[stage], x[c], inputEqStates[c][stage][0], inputEqStates[c][stage][1]);

    // Input comb (a triangle-swept negative-feedback comb, 200 s period, the right channel a
    // quarter period ahead) and the one-millisecond input delay.
    double z[2];
    for (int c = 0; c < 2; ++c)
    {
        InputComb& comb = inputCombs[c];
        // Converts n to a position within a 200 s period. tri then goes 0, 1, 0, -1, 0 as f runs
        // from 0 to 1, so the delay d sweeps from about 195.2 to 667.2 samples, inside the
        // 1024-sample ring.
        double f = (static_cast<double> (n) - 85.7) / 8820000.0 + 0.25 * c;
        f -= std::floor (f);
        const double tri = f < 0.25 ? 4.0 * f : (f < 0.75 ? 2.0 - 4.0 * f : 4.0 * f - 4.0);
        const float d = static_cast<float> (tri) * 236.036f + 431.2075f;
        const auto i = static_cast<int64_t> (d);
        const double phi = static_cast<double> (d) - static_cast<double> (i);
        // First-order allpass interpolation covers the fractional part of d; phi = 0.5 gives eta =
        // 1/3.
        const double eta = (1.0 - phi) / (1.0 + phi);

        // Masked on a 64-bit value: n - i is negative in the first samples after a reset.
        const auto ringAt = [&comb] (int64_t index) { return comb.ring[static_cast<uint64_t> (index) & 1023u]; };
        const auto sn = static_cast<int64_t> (n);
        const double y1 = flushTiny (eta * (ringAt (sn - i) - comb.interpolated) + ringAt (sn - i - 1));
        // A one-pole high-pass with unity gain at Nyquist and a zero at DC.
        const double y2 = flushTiny (0.9978674165185535 * (y1 - comb.highPassIn) + 0.995734833037107 * comb.highPassOut);
        // A low-pass with unity gain at DC and a zero at Nyquist.
        const double y3 = flushTiny (0.8717750754522837 * (y2 + comb.lowPassIn) - 0.7435501509045674 * comb.lowPassOut);
        comb.interpolated = comb.highPassIn = y1;
        comb.highPassOut = comb.lowPassIn = y2;
        comb.lowPassOut = y3;
        // The filtered comb output is subtracted at 0.4 from the new input, which is scaled down
        // by freeze.
        comb.ring[n & 1023u] = flushTiny (x[c] * (1.0 - fr) - 0.4 * y3);

        // Reading the slot before overwriting it delays each channel by the ring's 44 samples.
        z[c] = inputDelayRing[c][inputDelayIndex];
        inputDelayRing[c][inputDelayIndex] = evolutionActive ? evolutionCos * x[c] + evolutionSin * y3 : x[c];
    }
    if (++inputDelayIndex >= 44)
        inputDelayIndex = 0;

    const uint64_t pos = n & lineMask;
    const Double2 tiny = Double2::fill (1.0e-30);
    // The modulated delays of both groups: sin over the phase, in the period of the float phase wrap.
    float usedPhases[lineCount];
    stepPhases (lfoPhases, usedPhases);
    stepPhases (lfoPhases + linesPerGroup, usedPhases + linesPerGroup);
    double arguments[lineCount];
    for (int j = 0; j < lineCount; j += 2)
    {
        const Double2 pj = Double2::fromFloats (usedPhases + j);
        // Each pair of float phases widens to double before the sine.
        const Double2 nj = (pj / Double2::fill (pi / 2.0) + Double2::fill (6755399441055744.0)) - Double2::fill (6755399441055744.0); // nearbyint
        (pj - nj * Double2::fill (4.371139006309477e-8)).store (arguments + j);
    }
    float allSines[lineCount];
    lanesine::sineToFloat (arguments, allSines, lineCount);

    double out[2];
    for (int g = 0; g < 2; ++g)
    {
        const float* sines = allSines + linesPerGroup * g;
        float* lines = lineMemory.data() + static_cast<size_t> (linesPerGroup * g) * lineLength;
        const float* delays = delaySamples + linesPerGroup * g;
        const double* gains = gainRamp.current + linesPerGroup * g;

        // Delay d = k + fraction: in float, d - k is exact, so it equals the double difference.
        float fraction[16], newer[16], older[16];
        int32_t whole[16];
        const Float4 depth = Float4::fill (modulationDepthSamples);
        for (int j = 0; j < 16; j += 4)
        {
            // For example, a base delay of 1547 with a sine of 0.5 gives 1566.404: whole 1566,
            // fraction 0.404.
            const Float4 d = Float4::load (sines + j) * depth + Float4::load (delays + j);
            d.storeTruncated (whole + j);
            (d - Float4::fromInts (whole + j)).store (fraction + j);
        }
        int32_t longest = whole[0];
        for (int j = 1; j < 16; ++j)
            longest = std::max (longest, whole[j]);
        // Each tap also reads one sample further back. It is therefore only guaranteed written
        // when the longest whole delay is below written.
        if (longest < written)
        {
            // Both samples of every tap have been written: the usual case, a few ticks after a clear.
            for (int j = 0; j < 16; ++j)
            {
                const float* line = lines + static_cast<size_t> (j) * lineLength;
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
                const float* line = lines + static_cast<size_t> (j) * lineLength;
                // Samples not written since the last clear read as zero. The newer sample needs k
                // <= written; the older one, one step further back, needs k < written.
                newer[j] = k <= written ? line[(pos - static_cast<uint64_t> (k)) & lineMask] : 0.0f;
                older[j] = k < written ? line[(pos - static_cast<uint64_t> (k) - 1u) & lineMask] : 0.0f;
            }
        }

        double tap[16], s[16], weighted[16];
        const Double2 one = Double2::fill (1.0);
        for (int j = 0; j < 16; j += 2)
        {
            const Double2 phi = Double2::fromFloats (fraction + j);
            // Linear interpolation over a delay of k + phi samples: phi = 0 takes the newer
            // sample, and phi near 1 takes the older.
            const Double2 t = (one - phi) * Double2::fromFloats (newer + j) + phi * Double2::fromFloats (older + j);
            t.store (tap + j);
            // s, the gained taps, feeds back into the lines; weighted feeds only the output.
            const Double2 sj = t * Double2::load (gains + j);
            sj.store (s + j);
            (sj * Double2::load (weightRamp.current + j)).store (weighted + j);
        }

        // In index order.
        double sumA = 0.0, sumB = 0.0;
        for (int j = 0; j < 8; ++j)
            sumA += weighted[j];
        for (int j = 8; j < 16; ++j)
            sumB += weighted[j];

        TideFilter& fa = tideFilters[g][0];
        TideFilter& fb = tideFilters[g][1];
        const double ya = fa.process (sumA);
        const double yb = fb.process (sumB);
        // Each half is scaled by gain x depth + 1 - depth: unity at depth 0 and the tide gain at
        // depth 1.
        if (evolutionActive)
            out[g] = (fa.gain * tideDepth + 1.0 - tideDepth) * ya + (fb.gain * tideDepth + 1.0 - tideDepth) * yb;
        else
            out[g] = ya + yb;

        // z holds the input after the 44-sample delay; g picks the own channel and 1 - g the
        // other.
        const Double2 own = Double2::fill (z[g]);
        const Double2 cross = Double2::fill (z[1 - g]);
        double input[16];
        auto& shelf = shelfStates[g];
        // The plain path: gained taps go through the Hadamard mix and two shelves, plus the
        // injected input.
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
                // A one-pole low-pass with pole lc. Its state updates even while low cut is off,
                // and subtracting it from the shelf output forms the low cut.
                const Double2 lp = flushTinyLanes (lcRest * sh + lc * Double2::load (lowCutStates[g] + j));
                lp.store (lowCutStates[g] + j);
                const Double2 hp = sh - lowCutOn * lp;
                const Double2 dp = flushTinyLanes (dcRest * hp + dc * Double2::load (dampingStates[g] + j));
                dp.store (dampingStates[g] + j);
                // Crossfades from the low-cut output to the damped output as damping fades in.
                const Double2 y = hp + (dp - hp) * dampingOn;
                // At full freeze w is the raw mix, bypassing the shelves and filters, and the
                // input term below is scaled to zero.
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
            // A NaN fails both comparisons and infinity exceeds the largest double, so the mask is
            // zero for both.
            const Double2 keep = (tiny <= magnitude) & (magnitude <= Double2::fill (1.79769313486231570815e+308));
            (keep & clampLanes (v, Double2::fill (-1.0e6), largest)).storeFloats (stored + j);
        }
        // Writing comes after every read of this tick, so a delay of 1 reads the previous sample
        // rather than this one.
        for (int j = 0; j < 16; ++j)
            lines[static_cast<size_t> (j) * lineLength + pos] = stored[j];
    }

    ++sampleCount;
    // written saturates at lineLength, after which every slot holds a written sample and the fast
    // tap path applies whenever the taps fit.
    written = std::min<int32_t> (written + 1, static_cast<int32_t> (lineLength));
    return { out[0], out[1] };
}
