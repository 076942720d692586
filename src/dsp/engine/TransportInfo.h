#pragma once

namespace quenor::dsp
{

// The host's transport for one block: play position in quarter notes, tempo, and whether the
// host is playing and gave a tempo at all.
struct TransportInfo
{
    double ppq = 0.0;
    double bpm = 120.0;
    bool isPlaying = false;
    bool hasBpm = false;
};

} // namespace quenor::dsp
