#pragma once

#include "dsp/engine/PitchClassProfile.h"

#include <cstdint>

namespace quenor::dsp
{

// The reverb characters, in the order of the "algorithm" choice.
enum class ReverbCharacter : int32_t
{
    Default = 0,
    Bloom,
    Drift,
    Veil,
    Current,
    Fathom,
    Undertow,
    Spume
};

constexpr int32_t numReverbCharacters = 8;

// The per-block parameter snapshot. The defaults are the engine's own, in force until the first
// snapshot arrives.
struct EngineParameters
{
    int32_t character = 0;       // ReverbCharacter; anything outside 0..7 runs as Default
    float mix = 0.35f;           // wet share, 0 dry .. 1 wet
    float decay = 5.0f;          // RT60 in seconds, 0.2..30
    float sizeFactor = 1.0f;     // scale of the delay network's line lengths, 0.15..2
    float preDelay = 20.0f;      // milliseconds, 0..250
    float lowCut = 80.0f;        // feedback low-cut corner in Hz, 20..1000
    float highDamping = 9000.0f; // feedback damping corner in Hz, 1000..20000
    float evolution = 0.35f;     // amount of each character's own motion, 0..1
    float width = 1.0f;          // stereo width, 1 = unchanged, 0..2
    float focus = 0.0f;          // 0..1
    float harmony = 0.0f;        // resonator level, 0..1
    PitchClassProfile manualProfile {}; // Harmony tuning while autoHarmony is off
    bool autoHarmony = false;    // tune Harmony from the analysed input
    bool freeze = false;
    bool monoSafe = false;
};

} // namespace quenor::dsp
