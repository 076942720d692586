#include "dsp/focus/FocusStage.h"

#include "dsp/blocks/Sanitisers.h"
#include "dsp/simd/Stamp.h"

#include <algorithm>
#include <cmath>

QN_SIMD_KERNEL_FILE

// The kernel's header after the line above: its helpers take and give lanes of eight.
#include "dsp/focus/FocusRun.h"

namespace quenor::dsp
{

namespace
{
// exp(-1 / (rate x ms / 1000)), the rate in samples limited to at least 1; double, stored as float.
float onePoleCoefficient (double sampleRate, double milliseconds) noexcept
{
    return static_cast<float> (std::exp (-1.0 / std::max (1.0, sampleRate * milliseconds * 0.001)));
}

using FocusKernel = simd::StampEach<&FocusRun::process<false>, &FocusRun::process<true>, &FocusRun::process<true>>;
} // namespace

FocusStage::Kernel FocusStage::kernelFor (simd::Path path) noexcept
{
    // The AVX-512 path takes the AVX2 stamp: its 32 registers and mask registers measured no
    // faster here (a few per cent slower with Focus at work, a few per cent faster at 0).
    return FocusKernel::of (path == simd::Path::avx512 ? simd::Path::avx2 : path);
}

void FocusStage::prepare (double newSampleRate, float focus) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 1000.0) ? newSampleRate : 48000.0;

    dryBandAttack = onePoleCoefficient (sampleRate, 4.0);
    dryBandRelease = onePoleCoefficient (sampleRate, 75.0);
    wetBandAttack = onePoleCoefficient (sampleRate, 12.0);
    wetBandRelease = onePoleCoefficient (sampleRate, 180.0);
    cutAttack = onePoleCoefficient (sampleRate, 9.0);
    cutReleaseShort = onePoleCoefficient (sampleRate, 120.0);
    cutReleaseLong = onePoleCoefficient (sampleRate, 220.0);
    quickRelease = onePoleCoefficient (sampleRate, 35.0);
    peakAttack = onePoleCoefficient (sampleRate, 1.5);
    peakRelease = onePoleCoefficient (sampleRate, 20.0);
    meanAttack = onePoleCoefficient (sampleRate, 50.0);
    meanRelease = onePoleCoefficient (sampleRate, 120.0);
    transientAttack = onePoleCoefficient (sampleRate, 2.0);
    transientRelease = onePoleCoefficient (sampleRate, 72.0);
    stereoCoefficient = onePoleCoefficient (sampleRate, 40.0);

    for (size_t side = 0; side < 2; ++side)
    {
        for (size_t band = 0; band < numBands; ++band)
        {
            FocusBandFilter filter;
            filter.design (sampleRate, bandCentresHz[band], analysisQ[band]);
            analysis.setLane (laneOf (0, side, band), filter);
            analysis.setLane (laneOf (1, side, band), filter);
            FocusBandFilter shaping;
            shaping.design (sampleRate, bandCentresHz[band], shaperQ[band]);
            shaper.setLane (band * 2 + side, shaping);

            envelopeAttack[laneOf (0, side, band)] = dryBandAttack;
            envelopeRelease[laneOf (0, side, band)] = dryBandRelease;
            envelopeAttack[laneOf (1, side, band)] = wetBandAttack;
            envelopeRelease[laneOf (1, side, band)] = wetBandRelease;
        }
    }

    peakAndMeanAttack = { peakAttack, peakAttack, meanAttack, meanAttack };
    peakAndMeanRelease = { peakRelease, peakRelease, meanRelease, meanRelease };

    focusSmoother.reset (sampleRate, 0.05, clamp01 (focus));
    clearState();
    // The path is read here and kept until the next prepare (the same bits on every path).
    run = kernelFor (simd::activePath());
    prepared = true;
}

void FocusStage::setFocus (float focus) noexcept
{
    if (! std::isfinite (focus))
        return;

    const float v = clampRange (focus, 0.0f, 1.0f);
    if (! prepared)
    {
        focusSmoother.target = v;
        focusSmoother.current = v;
        return;
    }
    focusSmoother.setTarget (v);
}

void FocusStage::reset() noexcept
{
    clearState();
    focusSmoother.current = focusSmoother.target;
    focusSmoother.step = 0.0f;
    focusSmoother.countdown = 0;
}

void FocusStage::clearState() noexcept
{
    analysis.clear();
    bandEnvelope.fill (0.0f);
    shaper.clear();
    bandCut.fill (0.0f);
    peakAndMeanEnvelope.fill (0.0f);
    transientCut.fill (0.0f);
    stereoPower.fill (0.0f);
}

} // namespace quenor::dsp
