#pragma once

#include <array>

// The parameter IDs name the parameters everywhere: the processor's layout, its per-block snapshot,
// the editor's attachments and the hosts' projects (both formats hash these strings into the IDs
// hosts store, so they must never change).
namespace quenor::parameterIds
{
inline constexpr const char* algorithm = "algorithm";
inline constexpr const char* mix = "mix";
inline constexpr const char* decay = "decay";
inline constexpr const char* size = "size";
inline constexpr const char* preDelay = "preDelay";
inline constexpr const char* lowCut = "lowCut";
inline constexpr const char* highDamping = "highDamping";
inline constexpr const char* evolution = "evolution";
inline constexpr const char* width = "width";
inline constexpr const char* focus = "focus";
inline constexpr const char* freeze = "freeze";
inline constexpr const char* harmony = "harmony";
inline constexpr const char* monoSafe = "monoSafe";

// In creation order, which is the order hosts list them in.
inline constexpr std::array<const char*, 13> all { algorithm, mix,       decay, size,    preDelay,
                                                   lowCut,    highDamping, evolution, width, focus,
                                                   freeze,    harmony,   monoSafe };
} // namespace quenor::parameterIds

namespace quenor
{
// The "algorithm" choices, in ReverbCharacter order (index 0 = Default ... 7 = Spume).
inline constexpr std::array<const char*, 8> characterNames { "Default", "Bloom",  "Drift",    "Veil",
                                                             "Current", "Fathom", "Undertow", "Spume" };

inline constexpr int undertowCharacter = 6;
inline constexpr int spumeCharacter = 7;
} // namespace quenor
