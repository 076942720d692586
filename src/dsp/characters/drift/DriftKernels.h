#pragma once

#include "dsp/blocks/Blend.h"
#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/FloatLanes.h"
#include "dsp/simd/Path.h"
#include "dsp/simd/WideLanes.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace quenor::dsp
{

// The Drift character's spectral feedback kernels, applied in place to the eight feedback values.
// Both kernels work on four orthogonal combinations u_k of the lines and add their change d_k back
// along the same combinations, so the lines outside those four directions pass untouched:
// - the tilt kernel moves each combination between its 600 Hz and 18 kHz low-passed versions with
//   slow LFOs;
// - the band kernel cuts a 360 Hz band and a 3.1 kHz band in a see-saw steered by faster LFOs.
// The shaped Evolution fades from the tilt result (0) to the band result (1).
//
// Costs per sample eight one-pole and eight biquad steps, always; the eight sines and the
// write-back only while the amount is positive. Filters and LFOs run whatever the character, so
// Drift fades in on filters that already follow the feedback. Every stored state and every value
// written back is finite and within +-16; unprepared, it runs as at 48 kHz.
class DriftKernels;

namespace drift
{
constexpr int numLines = 8;
constexpr int numCombinations = 4;
constexpr float twoPi = 6.2831855f;
constexpr float combinationScale = 0.35355338f; // 1 / sqrt 8: each scaled row is a unit vector

// The four mutually orthogonal combinations both kernels work on.
constexpr float combinationRows[numCombinations][numLines] {
    { 1, 1, -1, -1, 1, 1, -1, -1 },
    { 1, 1, -1, -1, -1, -1, 1, 1 },
    { 1, -1, -1, 1, 1, -1, -1, 1 },
    { 1, -1, -1, 1, -1, 1, 1, -1 },
};

// Non-finite and tiny (below 1e-20) values become 0, the rest is limited to +-16. Written as
// selects, not branches, so that the loops over lanes vectorise (a NaN fails both tests).
inline float flushClamp16 (float x) noexcept
{
    const float magnitude = std::fabs (x);
    const bool keep = (magnitude >= 1.0e-20f) & (magnitude <= 3.40282347e38f);
    const float limited = x > 16.0f ? 16.0f : (x < -16.0f ? -16.0f : x);
    return keep ? limited : 0.0f;
}

// v_k = the lines' component along combination k, sanitised. Each sum runs over the lines in
// order; the four sums advance side by side, one lane each.
inline void combine (const float lines[numLines], float v[numCombinations]) noexcept
{
    static_assert (numCombinations == 4, "one lane per combination");
    Float4 sum = splat4 (0.0f);
    for (int i = 0; i < numLines; ++i)
    {
        const float column[numCombinations] { combinationRows[0][i] * combinationScale, combinationRows[1][i] * combinationScale,
                                              combinationRows[2][i] * combinationScale, combinationRows[3][i] * combinationScale };
        sum = sum + load4 (column) * splat4 (lines[i]);
    }
    store4 (v, flushClampLanes (sum, 16.0f));
}

// Adds the combinations' changes back to the lines: for each line the four terms summed in
// combination order, then added to the line.
inline void spread (float lines[numLines], const float d[numCombinations]) noexcept
{
    for (int h = 0; h < numLines; h += 4)
    {
        Float4 sum = splat4 (0.0f);
        for (int k = 0; k < numCombinations; ++k)
        {
            const float row[4] { combinationRows[k][h] * combinationScale, combinationRows[k][h + 1] * combinationScale,
                                 combinationRows[k][h + 2] * combinationScale, combinationRows[k][h + 3] * combinationScale };
            sum = sum + load4 (row) * splat4 (d[k]);
        }
        store4 (lines + h, flushClampLanes (load4 (lines + h) + sum, 16.0f));
    }
}

// The rate as a float; not finite or not above 1 kHz runs as 48 kHz.
inline float usableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 1000.0 ? static_cast<float> (sampleRate) : 48000.0f;
}

// The LFO phases, in cycles within [0, 1). Accumulated in double: at audio rates the slowest
// increments (3.6e-8 cycles at 384 kHz) are a few float ulps of the phase, which would put the
// rates off by up to a fifth.
struct LfoBank
{
    double phase[numCombinations] {};
    double increment[numCombinations] {};

    void setRates (const double ratesHz[numCombinations], double sampleRate) noexcept
    {
        for (int k = 0; k < numCombinations; ++k)
            increment[k] = ratesHz[k] / sampleRate;
    }

    void setPhases (const double phases[numCombinations]) noexcept
    {
        for (int k = 0; k < numCombinations; ++k)
            phase[k] = phases[k];
    }

    float sine (int k) const noexcept { return std::sin (twoPi * static_cast<float> (phase[k])); }

    // All four sines at once, each exactly as sine (k).
    void sines (float out[numCombinations]) const noexcept
    {
        float turns[numCombinations];
        for (int k = 0; k < numCombinations; ++k)
            turns[k] = twoPi * static_cast<float> (phase[k]);
        for (int k = 0; k < numCombinations; ++k)
            out[k] = std::sin (turns[k]);
    }

    // The four sines worked out ahead where given (the same values), else sines (out).
    void sinesOr (const float* ahead, float out[numCombinations]) const noexcept
    {
        if (ahead == nullptr)
            return sines (out);
        for (int k = 0; k < numCombinations; ++k)
            out[k] = ahead[k];
    }

    void advance() noexcept { advancePhases (phase, increment, numCombinations); }

};

// Band-pass of the audio EQ cookbook with 0 dB at its centre, transposed direct form II.
struct Biquad
{
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    // The centre is kept within 20 Hz .. 0.45 fs and Q above 0.05. Leaves the states alone.
    void setBandPass (float fs, float centre, float q) noexcept
    {
        float f = centre;
        if (f < 20.0f)
            f = 20.0f;
        if (f > 0.45f * fs)
            f = 0.45f * fs;
        const float w = twoPi * f / fs;
        const float alpha = std::sin (w) / (2.0f * (q > 0.05f ? q : 0.05f));
        const float n = 1.0f / (1.0f + alpha);
        b0 = alpha * n;
        b1 = 0.0f;
        b2 = -alpha * n;
        a1 = -2.0f * std::cos (w) * n;
        a2 = (1.0f - alpha) * n;
    }

    float process (float x) noexcept
    {
        const float y = flushClamp16 (x * b0 + z1);
        z1 = flushClamp16 (x * b1 - y * a1 + z2);
        z2 = flushClamp16 (x * b2 - y * a2);
        return y;
    }
};

// Eight band-passes side by side (structure of arrays), each stepped exactly as Biquad::process.
struct BiquadLanes
{
    static constexpr int numLanes = 8; // a multiple of 4
    float b0[numLanes] {}, b1[numLanes] {}, b2[numLanes] {}, a1[numLanes] {}, a2[numLanes] {};
    float z1[numLanes] {}, z2[numLanes] {};

    void setLane (int lane, const Biquad& design) noexcept
    {
        b0[lane] = design.b0;
        b1[lane] = design.b1;
        b2[lane] = design.b2;
        a1[lane] = design.a1;
        a2[lane] = design.a2;
    }

    void clearStates() noexcept
    {
        for (int j = 0; j < numLanes; ++j)
            z1[j] = z2[j] = 0.0f;
    }

    void process (const float x[numLanes], float y[numLanes]) noexcept
    {
        for (int j = 0; j < numLanes; j += 4)
        {
            const Float4 xj = load4 (x + j);
            const Float4 yj = flushClampLanes (xj * load4 (b0 + j) + load4 (z1 + j), 16.0f);
            store4 (y + j, yj);
            store4 (z1 + j, flushClampLanes (xj * load4 (b1 + j) - yj * load4 (a1 + j) + load4 (z2 + j), 16.0f));
            store4 (z2 + j, flushClampLanes (xj * load4 (b2 + j) - yj * load4 (a2 + j), 16.0f));
        }
    }

};

// Slow tilt of each combination between its dark (600 Hz) and bright (18 kHz) one-pole version.
class TiltKernel
{
public:
    TiltKernel() noexcept { prepare (48000.0); }

    void prepare (double sampleRate) noexcept
    {
        const float fs = usableRate (sampleRate);
        coefLow = std::exp (-twoPi * std::fmin (600.0f, 0.45f * fs) / fs);
        coefHigh = std::exp (-twoPi * std::fmin (18000.0f, 0.45f * fs) / fs);
        lfos.setRates (ratesHz, static_cast<double> (fs));
        reset();
    }

    void reset() noexcept
    {
        for (int k = 0; k < numCombinations; ++k)
            low[k] = high[k] = 0.0f;
        lfos.setPhases (initialPhases);
    }

    void process (float lines[numLines], float amount, float evolution) noexcept
    {
        float v[numCombinations];
        combine (lines, v);
        process (lines, v, amount, evolution);
    }

    // Only the filters and LFOs step, as they do in process.
    void stepIdle (const float v[numCombinations]) noexcept
    {
        stepFilters (v);
        lfos.advance();
    }

    // The same with the combinations of these lines already made; sines, where given, are this
    // step's LFO sines (as getLfos().sines gives them now), and steering, where given, this step's
    // t0 and t1 under this evolution (as DriftKernels::steeringAhead gives them).
    void process (float lines[numLines], const float v[numCombinations], float amount, float evolution,
                  const float* sines = nullptr, const float* steering = nullptr) noexcept
    {
        stepFilters (v);

        if (std::isfinite (amount) && clampRange (amount, 0.0f, 1.0f) != 0.0f)
        {
            const float level = clampRange (amount, 0.0f, 1.0f);
            const float e = clamp01 (evolution);
            const float g = (0.7f * e + 0.15f) * level;
            const float depth = (0.75f * e + 0.25f) * 0.5f;

            float t0 = 0.0f, t1 = 0.0f;
            if (steering != nullptr)
            {
                t0 = steering[0];
                t1 = steering[1];
            }
            else
            {
                float sn[numCombinations];
                lfos.sinesOr (sines, sn);
                t0 = clampRange (0.5f + depth * (0.72f * sn[0] + 0.28f * sn[1]), 0.0f, 1.0f);
                t1 = clampRange (0.5f + depth * (0.69f * sn[2] + 0.31f * sn[3]), 0.0f, 1.0f);
            }
            const float tilt[numCombinations] { t0, t0, t1, t1 };

            float d[numCombinations];
            for (int k = 0; k < numCombinations; ++k)
            {
                const float mixed = low[k] + (high[k] - low[k]) * tilt[k];
                const float target = v[k] + (mixed - v[k]) * g;
                d[k] = target - v[k];
            }
            spread (lines, d);
        }

        lfos.advance();
    }

    const LfoBank& getLfos() const noexcept { return lfos; }

    static constexpr double ratesHz[numCombinations] { 0.0137, 0.0311, 0.0179, 0.0373 };
    static constexpr double initialPhases[numCombinations] { 0.11, 0.67, 0.43, 0.89 };

private:
    friend class quenor::dsp::DriftKernels; // steps the idle filters of both kernels side by side

    void stepFilters (const float v[numCombinations]) noexcept
    {
        const Float4 vk = load4 (v);
        store4 (low, flushClampLanes (splat4 (coefLow) * load4 (low) + splat4 (1.0f - coefLow) * vk, 16.0f));
        store4 (high, flushClampLanes (splat4 (coefHigh) * load4 (high) + splat4 (1.0f - coefHigh) * vk, 16.0f));
    }

    // One 600 Hz and one 18 kHz low-pass state per combination.
    float low[numCombinations] {};
    float high[numCombinations] {};
    LfoBank lfos;
    float coefLow = 0.0f;
    float coefHigh = 0.0f;
};

// See-saw of a 360 Hz cut against a 3.1 kHz cut, the two halves of the network moving apart.
class BandKernel
{
public:
    BandKernel() noexcept { prepare (48000.0); }

    void prepare (double sampleRate) noexcept
    {
        const float fs = usableRate (sampleRate);
        Biquad low, high;
        low.setBandPass (fs, 360.0f, 0.9f);
        high.setBandPass (fs, 3100.0f, 0.48f);
        for (int k = 0; k < numCombinations; ++k)
        {
            filters.setLane (k, low);
            filters.setLane (numCombinations + k, high);
        }
        lfos.setRates (ratesHz, static_cast<double> (fs));
        reset();
    }

    void reset() noexcept
    {
        filters.clearStates();
        lfos.setPhases (initialPhases);
    }

    void process (float lines[numLines], float amount, float evolution) noexcept
    {
        float v[numCombinations];
        combine (lines, v);
        process (lines, v, amount, evolution);
    }

    // Only the filters and LFOs step, as they do in process.
    void stepIdle (const float v[numCombinations]) noexcept
    {
        float y[BiquadLanes::numLanes];
        stepFilters (v, y);
        lfos.advance();
    }

    // The same with the combinations of these lines already made; sines, where given, are this
    // step's LFO sines (as getLfos().sines gives them now), and steering, where given, this step's
    // low and high cuts under this evolution at steering[2 .. 5] (as DriftKernels::steeringAhead
    // gives them).
    void process (float lines[numLines], const float v[numCombinations], float amount, float evolution,
                  const float* sines = nullptr, const float* steering = nullptr) noexcept
    {
        float y[BiquadLanes::numLanes];
        stepFilters (v, y);
        const float* yLow = y;
        const float* yHigh = y + numCombinations;

        if (std::isfinite (amount) && clampRange (amount, 0.0f, 1.0f) != 0.0f)
        {
            const float level = clampRange (amount, 0.0f, 1.0f);
            const float e = clamp01 (evolution);
            float lowCut[2], highCut[2];
            if (steering != nullptr)
            {
                lowCut[0] = steering[2];
                lowCut[1] = steering[3];
                highCut[0] = steering[4];
                highCut[1] = steering[5];
            }
            else
            {
                const float depth = (0.65f * e + 0.35f) * 0.5f;
                float sn[numCombinations];
                lfos.sinesOr (sines, sn);
                const float common = 0.86f * (0.62f * sn[0] + 0.38f * sn[1]);
                const float u0 = clampRange (0.5f + depth * (common + 0.14f * sn[2]), 0.0f, 1.0f);
                const float u1 = clampRange (0.5f + depth * (0.14f * sn[3] - common), 0.0f, 1.0f);

                const float steer[2] { u0, u1 };
                for (int h = 0; h < 2; ++h)
                {
                    const float u = steer[h];
                    // Evolution sharpens the steering towards 0 and 1.
                    const float w = u + (smoothstep (smoothstep (u)) - u) * e;
                    const float l = clampRange (0.5f + (w - 0.5f) * (1.0f + 0.2f * e), 0.0f, 1.0f);
                    lowCut[h] = (0.15f + 0.27f * e) * w;
                    highCut[h] = (0.22f + 0.36f * e) * (1.0f - l);
                }
            }

            float d[numCombinations];
            for (int k = 0; k < numCombinations; ++k)
            {
                const int h = k / 2; // u0 steers combinations 0 and 1, u1 combinations 2 and 3
                const float target = v[k] + (-lowCut[h] * yLow[k] - highCut[h] * yHigh[k]) * level;
                d[k] = target - v[k];
            }
            spread (lines, d);
        }

        lfos.advance();
    }

    const LfoBank& getLfos() const noexcept { return lfos; }

    static constexpr double ratesHz[numCombinations] { 0.1813, 0.0917, 0.0209, 0.0147 };
    static constexpr double initialPhases[numCombinations] { 0.07, 0.41, 0.19, 0.61 };

private:
    friend class quenor::dsp::DriftKernels;

    // Lanes 0-3 the 360 Hz band of each combination, lanes 4-7 the 3.1 kHz band.
    void stepFilters (const float v[numCombinations], float y[BiquadLanes::numLanes]) noexcept
    {
        float x[BiquadLanes::numLanes];
        for (int j = 0; j < BiquadLanes::numLanes; ++j)
            x[j] = v[j % numCombinations];
        filters.process (x, y);
    }

    BiquadLanes filters; // per combination a 360 Hz (Q 0.9) and a 3.1 kHz (Q 0.48) band-pass
    LfoBank lfos;
};
} // namespace drift

class DriftKernels
{
public:
    void prepare (double sampleRate) noexcept
    {
        tilt.prepare (sampleRate);
        band.prepare (sampleRate);
#if QN_HAVE_WIDE_LANES
        // The active step and idle blocks take their AVX2 forms (the bits of the baseline) on
        // any path above the baseline; the path is read here and kept until the next prepare.
        wide = simd::activePath() != simd::Path::baseline;
#endif
    }

    // Clears the filters and restores the LFOs' starting phases; the rate stays.
    void reset() noexcept
    {
        tilt.reset();
        band.reset();
    }

    // amount 0..1 scales both kernels' change (a non-finite amount changes nothing), evolution 0..1
    // fades from the tilt to the band kernel (non-finite counts as 0). Inactive, the lines pass
    // exactly as they came while the filters and LFOs still step.
    void process (float lines[drift::numLines], float amount, float evolution, bool active) noexcept
    {
        process (lines, amount, evolution, active, nullptr);
    }

    // The LFO sines process takes at each of the next count steps, step n's at out[8 n .. 8 n + 7]
    // (the tilt kernel's four, then the band kernel's): the same library calls on the same
    // arguments, found ahead.
    void lfoSinesAhead (float* out, size_t count) const noexcept
    {
#if defined(__SSE2__)
        // The eight phases kept in registers, two a register, each stepped as advancePhases
        // steps it and narrowed to float as static_cast narrows it (round to nearest).
        static_assert (drift::numCombinations == 4, "two pairs of phases a kernel");
        const __m128d one = _mm_set1_pd (1.0);
        const __m128 turn = _mm_set1_ps (drift::twoPi);
        __m128d phase[4] { _mm_loadu_pd (tilt.lfos.phase), _mm_loadu_pd (tilt.lfos.phase + 2), _mm_loadu_pd (band.lfos.phase),
                           _mm_loadu_pd (band.lfos.phase + 2) };
        const __m128d increment[4] { _mm_loadu_pd (tilt.lfos.increment), _mm_loadu_pd (tilt.lfos.increment + 2),
                                     _mm_loadu_pd (band.lfos.increment), _mm_loadu_pd (band.lfos.increment + 2) };
        for (size_t n = 0; n < count; ++n)
        {
            float* step = out + drift::numLines * n;
            _mm_storeu_ps (step, _mm_mul_ps (turn, _mm_movelh_ps (_mm_cvtpd_ps (phase[0]), _mm_cvtpd_ps (phase[1]))));
            _mm_storeu_ps (step + 4, _mm_mul_ps (turn, _mm_movelh_ps (_mm_cvtpd_ps (phase[2]), _mm_cvtpd_ps (phase[3]))));
            for (int j = 0; j < 4; ++j)
            {
                const __m128d p = _mm_add_pd (phase[j], increment[j]);
                phase[j] = _mm_sub_pd (p, _mm_and_pd (_mm_cmpge_pd (p, one), one));
            }
        }
#else
        double tiltPhase[drift::numCombinations], bandPhase[drift::numCombinations];
        for (int k = 0; k < drift::numCombinations; ++k)
        {
            tiltPhase[k] = tilt.lfos.phase[k];
            bandPhase[k] = band.lfos.phase[k];
        }
        for (size_t n = 0; n < count; ++n)
        {
            for (int k = 0; k < drift::numCombinations; ++k)
            {
                out[drift::numLines * n + static_cast<size_t> (k)] = drift::twoPi * static_cast<float> (tiltPhase[k]);
                out[drift::numLines * n + static_cast<size_t> (k + drift::numCombinations)] = drift::twoPi * static_cast<float> (bandPhase[k]);
            }
            advancePhases (tiltPhase, tilt.lfos.increment, drift::numCombinations);
            advancePhases (bandPhase, band.lfos.increment, drift::numCombinations);
        }
#endif
        for (size_t j = 0; j < count * drift::numLines; ++j)
            out[j] = std::sin (out[j]);
    }

    // What the kernels steer by at each of count steps under one evolution, from those
    // steps' LFO sines (as lfoSinesAhead lays them out): step n's tilt t0 and t1, then the band
    // kernel's low cuts and high cuts, at out[8 n .. 8 n + 5]. Four steps at a time, one a lane,
    // each with the kernels' own operations in their order; sines and out hold a multiple of four
    // steps' room (the lanes past count are worked out but not stored).
    static void steeringAhead (const float* sines, size_t count, float evolution, float* out) noexcept
    {
        const float e = clamp01 (evolution);
        const Float4 half = splat4 (0.5f);
        const Float4 tiltDepth = splat4 ((0.75f * e + 0.25f) * 0.5f);
        const Float4 bandDepth = splat4 ((0.65f * e + 0.35f) * 0.5f);
        const Float4 ev = splat4 (e), sharpen = splat4 (1.0f + 0.2f * e);
        const Float4 lowScale = splat4 (0.15f + 0.27f * e), highScale = splat4 (0.22f + 0.36f * e);
        const auto smooth = [] (Float4 x) { return (splat4 (3.0f) - splat4 (2.0f) * x) * (x * x); };
        for (size_t from = 0; from < count; from += 4)
        {
            // sn[k] holds sine k of steps from .. from + 3, the tilt's at 0-3, the band's at 4-7.
            Float4 sn[drift::numLines];
#if defined(__SSE2__)
            // The four steps' rows turned into columns.
            for (int h = 0; h < drift::numLines; h += 4)
            {
                __m128 r0 = _mm_loadu_ps (sines + drift::numLines * from + h), r1 = _mm_loadu_ps (sines + drift::numLines * (from + 1) + h);
                __m128 r2 = _mm_loadu_ps (sines + drift::numLines * (from + 2) + h), r3 = _mm_loadu_ps (sines + drift::numLines * (from + 3) + h);
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                sn[h] = Float4 { r0 };
                sn[h + 1] = Float4 { r1 };
                sn[h + 2] = Float4 { r2 };
                sn[h + 3] = Float4 { r3 };
            }
#else
            for (int k = 0; k < drift::numLines; ++k)
            {
                float lanes[4];
                for (size_t j = 0; j < 4; ++j)
                    lanes[j] = sines[drift::numLines * (from + j) + static_cast<size_t> (k)];
                sn[k] = load4 (lanes);
            }
#endif
            Float4 result[6];
            result[0] = clampRange4 (half + tiltDepth * (splat4 (0.72f) * sn[0] + splat4 (0.28f) * sn[1]), 0.0f, 1.0f);
            result[1] = clampRange4 (half + tiltDepth * (splat4 (0.69f) * sn[2] + splat4 (0.31f) * sn[3]), 0.0f, 1.0f);
            const Float4 common = splat4 (0.86f) * (splat4 (0.62f) * sn[4] + splat4 (0.38f) * sn[5]);
            const Float4 steer[2] { clampRange4 (half + bandDepth * (common + splat4 (0.14f) * sn[6]), 0.0f, 1.0f),
                                    clampRange4 (half + bandDepth * (splat4 (0.14f) * sn[7] - common), 0.0f, 1.0f) };
            for (int h = 0; h < 2; ++h)
            {
                const Float4 u = steer[h];
                const Float4 w = u + (smooth (smooth (u)) - u) * ev;
                const Float4 l = clampRange4 (half + (w - half) * sharpen, 0.0f, 1.0f);
                result[2 + h] = lowScale * w;
                result[4 + h] = highScale * (splat4 (1.0f) - l);
            }
#if defined(__SSE2__)
            if (from + 4 <= count)
            {
                // Columns back into the four steps' rows; of the second half only the two
                // band cuts' pairs are stored.
                __m128 c0 = result[0].v, c1 = result[1].v, c2 = result[2].v, c3 = result[3].v;
                _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
                __m128 c4 = result[4].v, c5 = result[5].v, c6 = _mm_setzero_ps(), c7 = _mm_setzero_ps();
                _MM_TRANSPOSE4_PS (c4, c5, c6, c7);
                const __m128 rows[4] { c0, c1, c2, c3 };
                const __m128 rest[4] { c4, c5, c6, c7 };
                for (size_t j = 0; j < 4; ++j)
                {
                    float* step = out + drift::numLines * (from + j);
                    _mm_storeu_ps (step, rows[j]);
                    _mm_storel_pi (reinterpret_cast<__m64*> (step + 4), rest[j]);
                }
                continue;
            }
#endif
            for (int q = 0; q < 6; ++q)
            {
                float lanes[4];
                store4 (lanes, result[q]);
                for (size_t j = 0; j < 4 && from + j < count; ++j)
                    out[drift::numLines * (from + j) + static_cast<size_t> (q)] = lanes[j];
            }
        }
    }

    // process with this step's LFO sines given (eight, as lfoSinesAhead lays them out), or
    // found here where sines is null; and with this step's steering given (as steeringAhead
    // lays it out, for this evolution), or found here where steering is null.
    void process (float lines[drift::numLines], float amount, float evolution, bool active, const float* sines,
                  const float* steering = nullptr) noexcept
    {
        if (! active)
        {
            // The kernels' results would go unused: only their filters and LFOs step.
            float v[drift::numCombinations];
            drift::combine (lines, v);
            tilt.stepIdle (v);
            band.stepIdle (v);
            return;
        }

#if QN_HAVE_WIDE_LANES
        if (wide && steering != nullptr)
        {
            processActiveWide (lines, amount, evolution, steering);
            return;
        }
#endif
        processActive (lines, amount, evolution, sines, steering);
    }

    // count inactive steps in turn: step n as process (lines + 8 n, ..., false), the lines read
    // only. Each filter and LFO goes through the same steps in the same order; the tilt's two
    // one-poles, the two halves of the band-passes and the LFOs are independent recursions, so
    // they advance side by side. Any count: the steps run maxIdleBlock at a time (their
    // combinations are held on the stack), each run going on from the states the last one left.
    static constexpr size_t maxIdleBlock = 256;
    void idleBlock (const float* lines, size_t count) noexcept
    {
        for (; count > maxIdleBlock; count -= maxIdleBlock, lines += drift::numLines * maxIdleBlock)
            idleRun (lines, maxIdleBlock);
        idleRun (lines, count);
    }

    // Whether the last idle run, and the last active step, on the wide paths ran without their
    // limits (tests).
    bool lastIdleBlockPlain() const noexcept { return idlePlain; }
    bool lastActiveStepPlain() const noexcept { return activePlain; }

    const drift::TiltKernel& getTiltKernel() const noexcept { return tilt; }
    const drift::BandKernel& getBandKernel() const noexcept { return band; }

private:
    // idleBlock's steps for count <= maxIdleBlock.
    void idleRun (const float* lines, size_t count) noexcept
    {
        float v[maxIdleBlock * drift::numCombinations];
#if QN_HAVE_WIDE_LANES
        if (wide)
        {
            combineWide (lines, count, v);
            bool noB1 = true;
            for (int j = 0; j < drift::BiquadLanes::numLanes; ++j)
                noB1 = noB1 && band.filters.b1[j] == 0.0f;
            if (noB1)
                idleFiltersWide<true> (v, count);
            else
                idleFiltersWide<false> (v, count);
            return;
        }
#endif
        for (size_t n = 0; n < count; ++n)
            drift::combine (lines + drift::numLines * n, v + drift::numCombinations * n);

        const Float4 keepLow = splat4 (tilt.coefLow), takeLow = splat4 (1.0f - tilt.coefLow);
        const Float4 keepHigh = splat4 (tilt.coefHigh), takeHigh = splat4 (1.0f - tilt.coefHigh);
        Float4 low = load4 (tilt.low), high = load4 (tilt.high);

        const drift::BiquadLanes& f = band.filters;
        const Float4 b0a = load4 (f.b0), b1a = load4 (f.b1), b2a = load4 (f.b2), a1a = load4 (f.a1), a2a = load4 (f.a2);
        const Float4 b0b = load4 (f.b0 + 4), b1b = load4 (f.b1 + 4), b2b = load4 (f.b2 + 4), a1b = load4 (f.a1 + 4), a2b = load4 (f.a2 + 4);
        Float4 z1a = load4 (f.z1), z2a = load4 (f.z2), z1b = load4 (f.z1 + 4), z2b = load4 (f.z2 + 4);

        double tiltPhase[drift::numCombinations], bandPhase[drift::numCombinations];
        for (int k = 0; k < drift::numCombinations; ++k)
        {
            tiltPhase[k] = tilt.lfos.phase[k];
            bandPhase[k] = band.lfos.phase[k];
        }

        for (size_t n = 0; n < count; ++n)
        {
            const Float4 vk = load4 (v + drift::numCombinations * n);
            low = flushClampLanes (keepLow * low + takeLow * vk, 16.0f);
            high = flushClampLanes (keepHigh * high + takeHigh * vk, 16.0f);

            // BiquadLanes::process with every lane fed its combination.
            const Float4 ya = flushClampLanes (vk * b0a + z1a, 16.0f);
            const Float4 yb = flushClampLanes (vk * b0b + z1b, 16.0f);
            z1a = flushClampLanes (vk * b1a - ya * a1a + z2a, 16.0f);
            z1b = flushClampLanes (vk * b1b - yb * a1b + z2b, 16.0f);
            z2a = flushClampLanes (vk * b2a - ya * a2a, 16.0f);
            z2b = flushClampLanes (vk * b2b - yb * a2b, 16.0f);

            advancePhases (tiltPhase, tilt.lfos.increment, drift::numCombinations);
            advancePhases (bandPhase, band.lfos.increment, drift::numCombinations);
        }

        store4 (tilt.low, low);
        store4 (tilt.high, high);
        drift::BiquadLanes& g = band.filters;
        store4 (g.z1, z1a);
        store4 (g.z2, z2a);
        store4 (g.z1 + 4, z1b);
        store4 (g.z2 + 4, z2b);
        for (int k = 0; k < drift::numCombinations; ++k)
        {
            tilt.lfos.phase[k] = tiltPhase[k];
            band.lfos.phase[k] = bandPhase[k];
        }
    }

    // Both kernels' process on copies of the lines, then the fade between their results, with
    // the two kernels' combination lanes side by side: per lane every value goes through the
    // kernels' own operations in their order (tilt: mixed, target, change; band: the two cuts,
    // target, change; then per line the four changes summed in combination order and added).
    // The combinations' k-th change is the same lane in both kernels, so spreading them is
    // one broadcast a combination for each half of the lines.
    void processActive (float lines[drift::numLines], float amount, float evolution, const float* sines,
                        const float* steering) noexcept
    {
        using namespace drift;
        // Both kernels start from the same eight values, so from the same combinations.
        float v[numCombinations];
        combine (lines, v);
        const Float4 vk = load4 (v);

        tilt.stepFilters (v);
        float y[BiquadLanes::numLanes];
        band.stepFilters (v, y);

        const Float4 lines0 = load4 (lines), lines1 = load4 (lines + 4);
        Float4 tilted0 = lines0, tilted1 = lines1, banded0 = lines0, banded1 = lines1;

        if (std::isfinite (amount) && clampRange (amount, 0.0f, 1.0f) != 0.0f)
        {
            const float level = clampRange (amount, 0.0f, 1.0f);
            const float e = clamp01 (evolution);

            float steer[6];
            if (steering != nullptr)
            {
                for (int q = 0; q < 6; ++q)
                    steer[q] = steering[q];
            }
            else
            {
                float sn[4 * numLines] {}; // steeringAhead works four steps at a time
                if (sines != nullptr)
                    for (int k = 0; k < numLines; ++k)
                        sn[k] = sines[k];
                else
                {
                    tilt.lfos.sines (sn);
                    band.lfos.sines (sn + numCombinations);
                }
                steeringAhead (sn, 1, e, steer);
            }

            // The tilt kernel's changes.
            const float g = (0.7f * e + 0.15f) * level;
            const float tiltBy[numCombinations] { steer[0], steer[0], steer[1], steer[1] };
            const Float4 low = load4 (tilt.low), high = load4 (tilt.high);
            const Float4 mixed = low + (high - low) * load4 (tiltBy);
            const Float4 dTilt = (vk + (mixed - vk) * splat4 (g)) - vk;

            // The band kernel's changes; -a * b is -(a * b) exactly.
            const float lowCut[numCombinations] { -steer[2], -steer[2], -steer[3], -steer[3] };
            const float highCut[numCombinations] { steer[4], steer[4], steer[5], steer[5] };
            const Float4 dBand
                = (vk + (load4 (lowCut) * load4 (y) - load4 (highCut) * load4 (y + numCombinations)) * splat4 (level)) - vk;

            float dt[numCombinations], db[numCombinations];
            store4 (dt, dTilt);
            store4 (db, dBand);
            Float4 sumT0 = splat4 (0.0f), sumT1 = splat4 (0.0f), sumB0 = splat4 (0.0f), sumB1 = splat4 (0.0f);
            for (int k = 0; k < numCombinations; ++k)
            {
                float row[numLines];
                for (int i = 0; i < numLines; ++i)
                    row[i] = combinationRows[k][i] * combinationScale;
                const Float4 row0 = load4 (row), row1 = load4 (row + 4);
                const Float4 t = splat4 (dt[k]), b = splat4 (db[k]);
                sumT0 = sumT0 + row0 * t;
                sumT1 = sumT1 + row1 * t;
                sumB0 = sumB0 + row0 * b;
                sumB1 = sumB1 + row1 * b;
            }
            tilted0 = flushClampLanes (lines0 + sumT0, 16.0f);
            tilted1 = flushClampLanes (lines1 + sumT1, 16.0f);
            banded0 = flushClampLanes (lines0 + sumB0, 16.0f);
            banded1 = flushClampLanes (lines1 + sumB1, 16.0f);
        }

        tilt.lfos.advance();
        band.lfos.advance();

        const Float4 f = splat4 (clamp01 (evolution));
        store4 (lines, tilted0 + (banded0 - tilted0) * f);
        store4 (lines + 4, tilted1 + (banded1 - tilted1) * f);
    }

#if QN_HAVE_WIDE_LANES
    // processActive with steering given, the eight lines, the tilt's two one-poles and the eight
    // band-passes each a lane of one AVX2 register: lane by lane the same IEEE operations in
    // the same order (no fused multiply-add), so the same bits.
    static QN_WIDE_INLINE __m256 flushClamp16Wide (__m256 x) noexcept
    {
        const __m256 magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
        const __m256 keep = _mm256_and_ps (_mm256_cmp_ps (magnitude, _mm256_set1_ps (1.0e-20f), _CMP_GE_OQ),
                                           _mm256_cmp_ps (magnitude, _mm256_set1_ps (3.40282347e38f), _CMP_LE_OQ));
        return _mm256_and_ps (keep, _mm256_max_ps (_mm256_min_ps (x, _mm256_set1_ps (16.0f)), _mm256_set1_ps (-16.0f)));
    }

    QN_WIDE_LANES void processActiveWide (float lines[drift::numLines], float amount, float evolution,
                                          const float* steering) noexcept
    {
        using namespace drift;
        float v[numCombinations];
        combine (lines, v);
        const __m128 v4 = _mm_loadu_ps (v);
        const __m256 vk = _mm256_insertf128_ps (_mm256_castps128_ps256 (v4), v4, 1);

        // The tilt's 600 Hz states in the low half, its 18 kHz states in the high half.
        const __m256 keep = _mm256_insertf128_ps (_mm256_set1_ps (tilt.coefLow), _mm_set1_ps (tilt.coefHigh), 1);
        const __m256 take
            = _mm256_insertf128_ps (_mm256_set1_ps (1.0f - tilt.coefLow), _mm_set1_ps (1.0f - tilt.coefHigh), 1);
        const __m256 lowHigh = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (tilt.low)), _mm_loadu_ps (tilt.high), 1);
        const __m256 filteredRaw = _mm256_add_ps (_mm256_mul_ps (keep, lowHigh), _mm256_mul_ps (take, vk));

        // BiquadLanes::process with every lane fed its combination.
        BiquadLanes& f = band.filters;
        const __m256 b1 = _mm256_loadu_ps (f.b1), a1 = _mm256_loadu_ps (f.a1), z2In = _mm256_loadu_ps (f.z2);
        const __m256 yRaw = _mm256_add_ps (_mm256_mul_ps (vk, _mm256_loadu_ps (f.b0)), _mm256_loadu_ps (f.z1));
        const __m256 z2Part = _mm256_mul_ps (vk, _mm256_loadu_ps (f.b2));
        const __m256 a2 = _mm256_loadu_ps (f.a2);

        // The steps first without their flushes and limits, which sit on the filters' recursions
        // (a sample's states wait on the last ones): where none of them would change a value,
        // each step worked on the same values as the limited one and the results stand. That is
        // nearly always so; otherwise the limited steps run from the start. With b1 = 0 (as
        // every band-pass design has it) the first state takes the short form the idle steps
        // take (see idleFiltersRun; a -0 it gives where the full form gives +0 is caught).
        const bool noB1 = _mm256_movemask_ps (_mm256_cmp_ps (b1, _mm256_setzero_ps(), _CMP_EQ_OQ)) == 0xff;
        const __m256 z1Raw = noB1 ? _mm256_sub_ps (z2In, _mm256_mul_ps (yRaw, a1))
                                  : _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (vk, b1), _mm256_mul_ps (yRaw, a1)), z2In);
        const __m256 z2Raw = _mm256_sub_ps (z2Part, _mm256_mul_ps (yRaw, a2));
        FlushWatch watch = FlushWatch::start();
        watch.note (filteredRaw);
        watch.note (yRaw);
        watch.note (z1Raw);
        watch.note (z2Raw);
        __m256 filtered = filteredRaw, y = yRaw;
        activePlain = watch.untouched();
        if (__builtin_expect (activePlain, 1))
        {
            _mm256_storeu_ps (f.z1, z1Raw);
            _mm256_storeu_ps (f.z2, z2Raw);
        }
        else
        {
            filtered = flushClamp16Wide (filteredRaw);
            y = flushClamp16Wide (yRaw);
            _mm256_storeu_ps (f.z1, flushClamp16Wide (_mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (vk, b1), _mm256_mul_ps (y, a1)), z2In)));
            _mm256_storeu_ps (f.z2, flushClamp16Wide (_mm256_sub_ps (z2Part, _mm256_mul_ps (y, a2))));
        }
        const __m128 low = _mm256_castps256_ps128 (filtered), high = _mm256_extractf128_ps (filtered, 1);
        _mm_storeu_ps (tilt.low, low);
        _mm_storeu_ps (tilt.high, high);

        const __m256 in = _mm256_loadu_ps (lines);
        __m256 tilted = in, banded = in;
        if (std::isfinite (amount) && clampRange (amount, 0.0f, 1.0f) != 0.0f)
        {
            const float level = clampRange (amount, 0.0f, 1.0f);
            const float e = clamp01 (evolution);

            const float g = (0.7f * e + 0.15f) * level;
            const __m128 tiltBy = _mm_setr_ps (steering[0], steering[0], steering[1], steering[1]);
            const __m128 mixed = _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (high, low), tiltBy));
            const __m128 dTilt = _mm_sub_ps (_mm_add_ps (v4, _mm_mul_ps (_mm_sub_ps (mixed, v4), _mm_set1_ps (g))), v4);

            const __m128 lowCut = _mm_setr_ps (-steering[2], -steering[2], -steering[3], -steering[3]);
            const __m128 highCut = _mm_setr_ps (steering[4], steering[4], steering[5], steering[5]);
            const __m128 cut = _mm_sub_ps (_mm_mul_ps (lowCut, _mm256_castps256_ps128 (y)), _mm_mul_ps (highCut, _mm256_extractf128_ps (y, 1)));
            const __m128 dBand = _mm_sub_ps (_mm_add_ps (v4, _mm_mul_ps (cut, _mm_set1_ps (level))), v4);

            float dt[numCombinations], db[numCombinations];
            _mm_storeu_ps (dt, dTilt);
            _mm_storeu_ps (db, dBand);
            __m256 sumT = _mm256_setzero_ps(), sumB = _mm256_setzero_ps();
            for (int k = 0; k < numCombinations; ++k)
            {
                float row[numLines];
                for (int i = 0; i < numLines; ++i)
                    row[i] = combinationRows[k][i] * combinationScale;
                const __m256 r = _mm256_loadu_ps (row);
                sumT = _mm256_add_ps (sumT, _mm256_mul_ps (r, _mm256_set1_ps (dt[k])));
                sumB = _mm256_add_ps (sumB, _mm256_mul_ps (r, _mm256_set1_ps (db[k])));
            }
            tilted = flushClamp16Wide (_mm256_add_ps (in, sumT));
            banded = flushClamp16Wide (_mm256_add_ps (in, sumB));
        }

        tilt.lfos.advance();
        band.lfos.advance();

        const __m256 fade = _mm256_set1_ps (clamp01 (evolution));
        _mm256_storeu_ps (lines, _mm256_add_ps (tilted, _mm256_mul_ps (_mm256_sub_ps (banded, tilted), fade)));
    }
#endif

#if QN_HAVE_WIDE_LANES
    // drift::combine of count steps' lines into v, two steps a register (the first in the low
    // half): per lane the same sum over the lines in order, from the same +0.
    static QN_WIDE_LANES void combineWide (const float* lines, size_t count, float* v) noexcept
    {
        using namespace drift;
        __m256 column[numLines];
        for (int i = 0; i < numLines; ++i)
        {
            const __m128 c = _mm_setr_ps (combinationRows[0][i] * combinationScale, combinationRows[1][i] * combinationScale,
                                          combinationRows[2][i] * combinationScale, combinationRows[3][i] * combinationScale);
            column[i] = _mm256_insertf128_ps (_mm256_castps128_ps256 (c), c, 1);
        }
        size_t n = 0;
        for (; n + 1 < count; n += 2)
        {
            const __m256 first = _mm256_loadu_ps (lines + numLines * n), second = _mm256_loadu_ps (lines + numLines * (n + 1));
            // Lines 0-3 of both steps, then lines 4-7, each step's in its own half.
            const __m256 lower = _mm256_permute2f128_ps (first, second, 0x20);
            const __m256 upper = _mm256_permute2f128_ps (first, second, 0x31);
            __m256 sum = _mm256_setzero_ps();
            sum = _mm256_add_ps (sum, _mm256_mul_ps (column[0], _mm256_permute_ps (lower, 0x00)));
            sum = _mm256_add_ps (sum, _mm256_mul_ps (column[1], _mm256_permute_ps (lower, 0x55)));
            sum = _mm256_add_ps (sum, _mm256_mul_ps (column[2], _mm256_permute_ps (lower, 0xaa)));
            sum = _mm256_add_ps (sum, _mm256_mul_ps (column[3], _mm256_permute_ps (lower, 0xff)));
            sum = _mm256_add_ps (sum, _mm256_mul_ps (column[4], _mm256_permute_ps (upper, 0x00)));
            sum = _mm256_add_ps (sum, _mm256_mul_ps (column[5], _mm256_permute_ps (upper, 0x55)));
            sum = _mm256_add_ps (sum, _mm256_mul_ps (column[6], _mm256_permute_ps (upper, 0xaa)));
            sum = _mm256_add_ps (sum, _mm256_mul_ps (column[7], _mm256_permute_ps (upper, 0xff)));
            _mm256_storeu_ps (v + numCombinations * n, flushClamp16Wide (sum));
        }
        if (n < count)
            combine (lines + numLines * n, v + numCombinations * n);
    }

    // flushClamp16Wide by integer compares on the bits (1-cycle compares where the float ones
    // take 4, for the recursions' latency): the magnitude's bits order as the magnitudes do, above
    // them the infinity's and then the NaNs'. Kept where 1e-20 <= |x| <= 16, 16 with x's sign
    // where 16 < |x| <= the largest float, else +0: the same bits as min, max and the keep mask.
    static QN_WIDE_INLINE __m256 flushClamp16Bits (__m256 x) noexcept
    {
        const __m256i bits = _mm256_castps_si256 (x);
        const __m256i magnitude = _mm256_and_si256 (bits, _mm256_set1_epi32 (0x7fffffff));
        const __m256i aboveTiny = _mm256_cmpgt_epi32 (magnitude, _mm256_set1_epi32 (bitsOf (1.0e-20f) - 1));
        const __m256i aboveLimit = _mm256_cmpgt_epi32 (magnitude, _mm256_set1_epi32 (bitsOf (16.0f)));
        const __m256i finite = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (bitsOf (3.40282347e38f) + 1), magnitude);
        const __m256i kept = _mm256_and_si256 (_mm256_andnot_si256 (aboveLimit, aboveTiny), bits);
        const __m256i limit = _mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi32 (bitsOf (-0.0f))),
                                               _mm256_set1_epi32 (bitsOf (16.0f)));
        return _mm256_castsi256_ps (_mm256_or_si256 (kept, _mm256_and_si256 (_mm256_and_si256 (aboveLimit, finite), limit)));
    }

    static int bitsOf (float x) noexcept
    {
        int bits = 0;
        std::memcpy (&bits, &x, sizeof bits);
        return bits;
    }

    // idleBlock's steps from the combinations v on, the tilt's 600 Hz and 18 kHz states in one
    // register, the eight band-passes in another, each kernel's four phases in a third and a
    // fourth: lane by lane the same IEEE operations in the same order (no fused multiply-add), so
    // the same bits. The four recursions are independent, so their steps overlap.
    template <bool noB1>
    QN_WIDE_LANES void idleFiltersWide (const float* v, size_t count) noexcept
    {
        idlePlain = idleFiltersRun<noB1, false> (v, count);
        if (! idlePlain)
            idleFiltersRun<noB1, true> (v, count);
    }

    // A value's bits turned one place to the left (the sign to the bottom): +0 gives 0, -0 gives
    // 1, and other values twice their magnitude's bits, plus 1 when negative; so, read as
    // unsigned integers, the values the flush and limit of flushClamp16Bits keep as they are
    // (+0 and 1e-20 <= |x| <= 16) are 0 and the range from 2 bits(1e-20) to 2 bits(16) + 1.
    static QN_WIDE_INLINE __m256i turnedBits (__m256 x) noexcept
    {
        const __m256i bits = _mm256_castps_si256 (x);
        return _mm256_or_si256 (_mm256_add_epi32 (bits, bits), _mm256_srli_epi32 (bits, 31));
    }

    // The extremes of the turned bits of every value a run of steps passes through its flushes:
    // the largest turned bits, and the smallest less 1 (wrapping, so +0 counts as the largest).
    struct FlushWatch
    {
        __m256i largest;
        __m256i smallestBelow;

        static QN_WIDE_INLINE FlushWatch start() noexcept { return { _mm256_setzero_si256(), _mm256_set1_epi32 (-1) }; }

        QN_WIDE_INLINE void note (__m256 x) noexcept
        {
            const __m256i turned = turnedBits (x);
            largest = _mm256_max_epu32 (largest, turned);
            smallestBelow = _mm256_min_epu32 (smallestBelow, _mm256_sub_epi32 (turned, _mm256_set1_epi32 (1)));
        }

        // True when every value noted is one flushClamp16Bits keeps as it is.
        QN_WIDE_INLINE bool untouched() const noexcept
        {
            const __m256i top = _mm256_set1_epi32 (static_cast<int> (2u * static_cast<uint32_t> (bitsOf (16.0f)) + 1u));
            const __m256i bottom = _mm256_set1_epi32 (static_cast<int> (2u * static_cast<uint32_t> (bitsOf (1.0e-20f)) - 1u));
            const __m256i ok = _mm256_and_si256 (_mm256_cmpeq_epi32 (_mm256_min_epu32 (largest, top), largest),
                                                 _mm256_cmpeq_epi32 (_mm256_max_epu32 (smallestBelow, bottom), smallestBelow));
            return _mm256_movemask_epi8 (ok) == -1;
        }
    };

    // A step's new value: flushed and limited, or, in the plain run, kept as it is and noted.
    template <bool limited>
    static QN_WIDE_INLINE __m256 settled (__m256 x, FlushWatch& watch) noexcept
    {
        if constexpr (limited)
            return flushClamp16Bits (x);
        watch.note (x);
        return x;
    }

    // The idle steps from the combinations v on, with their flushes and limits, or (the plain run)
    // without them, on copies of the states, watching every value a flush would take: where none
    // would change it, each step works on the same values as the limited one, so gives the same
    // bits (the noB1 form included: see below, and a zero it gives where the full form would give
    // the other zero is a -0, which the watch sees), and the states are kept. Otherwise the plain
    // run keeps nothing and returns false. The flushes sit on the recursions' paths; without them
    // a step waits for about half as long.
    template <bool noB1, bool limited>
    QN_WIDE_LANES bool idleFiltersRun (const float* v, size_t count) noexcept
    {
        const __m256 keep = _mm256_insertf128_ps (_mm256_set1_ps (tilt.coefLow), _mm_set1_ps (tilt.coefHigh), 1);
        const __m256 take
            = _mm256_insertf128_ps (_mm256_set1_ps (1.0f - tilt.coefLow), _mm_set1_ps (1.0f - tilt.coefHigh), 1);
        __m256 lowHigh = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (tilt.low)), _mm_loadu_ps (tilt.high), 1);

        drift::BiquadLanes& f = band.filters;
        const __m256 b0 = _mm256_loadu_ps (f.b0), b1 = _mm256_loadu_ps (f.b1), b2 = _mm256_loadu_ps (f.b2);
        const __m256 a1 = _mm256_loadu_ps (f.a1), a2 = _mm256_loadu_ps (f.a2);
        __m256 z1 = _mm256_loadu_ps (f.z1), z2 = _mm256_loadu_ps (f.z2);

        // As advancePhases: phase += increment, then less 1 once it reaches 1.
        const __m256d one = _mm256_set1_pd (1.0);
        const __m256d tiltStep = _mm256_loadu_pd (tilt.lfos.increment), bandStep = _mm256_loadu_pd (band.lfos.increment);
        __m256d tiltPhase = _mm256_loadu_pd (tilt.lfos.phase), bandPhase = _mm256_loadu_pd (band.lfos.phase);

        FlushWatch watch = FlushWatch::start();
        for (size_t n = 0; n < count; ++n)
        {
            // The four combinations in both halves.
            const __m256 vk = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (v + drift::numCombinations * n));
            lowHigh = settled<limited> (_mm256_add_ps (_mm256_mul_ps (keep, lowHigh), _mm256_mul_ps (take, vk)), watch);

            const __m256 y = settled<limited> (_mm256_add_ps (_mm256_mul_ps (vk, b0), z1), watch);
            if (noB1)
            {
                // With b1 = 0 (as every band-pass design has it) and vk finite, vk * b1 - p + z2 is
                // -p + z2 = z2 - p exactly where p = y * a1 is not 0; where it is, both forms give z2
                // or, with z2 a zero too, a zero, which the flush makes +0. One operation fewer on
                // the recursion's path.
                z1 = settled<limited> (_mm256_sub_ps (z2, _mm256_mul_ps (y, a1)), watch);
            }
            else
            {
                z1 = settled<limited> (_mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (vk, b1), _mm256_mul_ps (y, a1)), z2), watch);
            }
            z2 = settled<limited> (_mm256_sub_ps (_mm256_mul_ps (vk, b2), _mm256_mul_ps (y, a2)), watch);

            const __m256d t = _mm256_add_pd (tiltPhase, tiltStep);
            tiltPhase = _mm256_sub_pd (t, _mm256_and_pd (_mm256_cmp_pd (t, one, _CMP_GE_OS), one));
            const __m256d b = _mm256_add_pd (bandPhase, bandStep);
            bandPhase = _mm256_sub_pd (b, _mm256_and_pd (_mm256_cmp_pd (b, one, _CMP_GE_OS), one));
        }
        if (! limited && ! watch.untouched())
            return false;

        _mm_storeu_ps (tilt.low, _mm256_castps256_ps128 (lowHigh));
        _mm_storeu_ps (tilt.high, _mm256_extractf128_ps (lowHigh, 1));
        _mm256_storeu_ps (f.z1, z1);
        _mm256_storeu_ps (f.z2, z2);
        _mm256_storeu_pd (tilt.lfos.phase, tiltPhase);
        _mm256_storeu_pd (band.lfos.phase, bandPhase);
        return true;
    }
#endif

    drift::TiltKernel tilt;
    drift::BandKernel band;
    bool wide = false;
    bool idlePlain = false;
    bool activePlain = false;
};

} // namespace quenor::dsp
