#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/engine/ReverbEngine.h"

// The conversions from host-side values (parameter values, the play head) to what the engine takes.
namespace quenor
{
// The character index of an "algorithm" value: the nearest integer (halves away from zero) when it is
// 1..7, otherwise 0 (Default), a non-finite value included.
int characterIndexForValue(float algorithmValue) noexcept;

// "size" percent to the engine's size factor: linear (percent / 100) from 50 % up, a quadratic below
// that meets it at 0.5 with a floor of 0.15 at 0 %; a non-finite percent gives 1.
float sizeFactorForPercent(float sizePercent) noexcept;

// The transport the engine sees: the tempo only when finite and above 0, the position and play state
// only with a finite position; anything missing keeps TransportInfo's defaults.
dsp::TransportInfo transportFromPosition(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept;

// The tempo the tail length assumes: the block's tempo held to 20..999 BPM, 120 without one.
float rememberedTempo(const dsp::TransportInfo& transport) noexcept;
} // namespace quenor
