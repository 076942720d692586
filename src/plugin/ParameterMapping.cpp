/*
 * Converts host-side values to engine inputs; each function replaces non-finite or out-of-range
 * input with a fixed default or a clamp.
 */
#include "plugin/ParameterMapping.h"

#include <cmath>

namespace quenor
{
using dsp::TransportInfo;

int characterIndexForValue(float algorithmValue) noexcept
{
    if (! std::isfinite(algorithmValue))
        return 0;

    // Halves round away from zero: 0.5 gives 1, and 7.5 gives 8, which falls back to 0.
    const auto n = std::lroundf(algorithmValue);
    return (n >= 1 && n <= 7) ? static_cast<int>(n) : 0;
}

float sizeFactorForPercent(float sizePercent) noexcept
{
    if (! std::isfinite(sizePercent))
        return 1.0f;

    const auto c = juce::jlimit(0.0f, 200.0f, sizePercent);
    if (c >= 50.0f)
        return c * 0.01f;

    // One float below 0.2 (bits 0x3E4CCCCC): saved projects were made with this slope, keep it.
    constexpr float slopeBelowHalf = 0.199999988f;
    // At 25 %, b = 0.5, so the factor is 0.0375 + 0.1 + 0.15 ≈ 0.2875; at 50 % it reaches about
    // 0.5.
    const auto b = c / 50.0f;
    return (0.15f * b) * b + (slopeBelowHalf * b + 0.15f);
}

TransportInfo transportFromPosition(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
{
    TransportInfo transport;
    if (! position.hasValue())
        return transport;

    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite(*bpm) && *bpm > 0.0)
    {
        transport.bpm = *bpm;
        transport.hasBpm = true;
    }

    if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite(*ppq))
    {
        transport.ppq = *ppq;
        // Without a finite position, isPlaying keeps its default.
        transport.isPlaying = position->getIsPlaying();
    }

    return transport;
}

float rememberedTempo(const TransportInfo& transport) noexcept
{
    return transport.hasBpm ? static_cast<float>(juce::jlimit(20.0, 999.0, transport.bpm)) : 120.0f;
}
} // namespace quenor
