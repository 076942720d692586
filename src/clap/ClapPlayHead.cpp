/*
 * Turns the host's transport into a JUCE PositionInfo and moves it on between transport updates.
 * setTransport rebuilds the position from the flags the host set and keeps the tempo ramp aside;
 * advance adds elapsed seconds, samples and beats while playing; getPosition returns nothing until
 * a transport has arrived.
 */
#include "clap/ClapPlayHead.h"

#include <cmath>

namespace quenor::clap
{

void ClapPlayHead::setTransport(const clap_event_transport_t* transport)
{
    // Each call starts from an empty position, so fields the host stopped sending do not linger.
    position = PositionInfo();
    hasTransport = transport != nullptr;
    playing = false;
    tempoIncrementPerSample = 0.0;

    if (! hasTransport)
        return;

    const auto flags = transport->flags;
    playing = (flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    position.setIsPlaying(playing);
    position.setIsRecording((flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
    position.setIsLooping((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);

    if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0 && std::isfinite(transport->tempo))
    {
        position.setBpm(transport->tempo);

        // The tempo ramp is taken only when a finite tempo came with it.
        if (std::isfinite(transport->tempo_inc))
            tempoIncrementPerSample = transport->tempo_inc;
    }

    if ((flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
    {
        position.setPpqPosition(beatsFromFixed(transport->song_pos_beats));
        position.setPpqPositionOfLastBarStart(beatsFromFixed(transport->bar_start));
        position.setBarCount(transport->bar_number);

        if ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0)
            position.setLoopPoints(LoopPoints { beatsFromFixed(transport->loop_start_beats),
                                                beatsFromFixed(transport->loop_end_beats) });
    }

    if ((flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
    {
        const auto seconds = secondsFromFixed(transport->song_pos_seconds);
        position.setTimeInSeconds(seconds);
        // At 48000 Hz, 2.5 seconds becomes sample 120000.
        position.setTimeInSamples((int64_t) std::llround(seconds * sampleRate));
    }

    // A zero numerator or denominator is ignored and leaves no time signature.
    if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0 && transport->tsig_num > 0 && transport->tsig_denom > 0)
        position.setTimeSignature(TimeSignature { transport->tsig_num, transport->tsig_denom });
}

void ClapPlayHead::advance(uint32_t frames)
{
    // A stopped transport stays put, and a zero rate would divide by zero.
    if (! hasTransport || ! playing || frames == 0 || ! (sampleRate > 0.0))
        return;

    const auto seconds = (double) frames / sampleRate;

    if (auto time = position.getTimeInSeconds())
        position.setTimeInSeconds(*time + seconds);

    if (auto samples = position.getTimeInSamples())
        position.setTimeInSamples(*samples + (int64_t) frames);

    if (auto bpm = position.getBpm())
    {
        // The tempo ramps linearly across the frames, so the beats covered use its mean.
        const auto endBpm = *bpm + tempoIncrementPerSample * (double) frames;

        // At 120 BPM with no ramp, 480 frames at 48000 Hz are 0.01 s and move the position by 0.02
        // beats.
        if (auto ppq = position.getPpqPosition())
            position.setPpqPosition(*ppq + seconds * 0.5 * (*bpm + endBpm) / 60.0);

        // The ramp's end becomes the tempo for the next sub-block only if it is finite and
        // positive.
        if (std::isfinite(endBpm) && endBpm > 0.0)
            position.setBpm(endBpm);
    }
    else if (auto ppq = position.getPpqPosition())
    {
        // Beats without a tempo: the processor then assumes its default tempo, so the position
        // runs at that tempo too. Held still, it would look to the processor like a jump back.
        position.setPpqPosition(*ppq + seconds * tempoWithoutHostTempo / 60.0);
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ClapPlayHead::getPosition() const
{
    if (! hasTransport)
        return {};

    return position;
}

}  // namespace quenor::clap
