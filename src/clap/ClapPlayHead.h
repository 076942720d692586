#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "clap/ClapAbi.h"

namespace quenor::clap
{

// The host's transport as JUCE's play head. The host describes the transport once per block (and
// again at a transport event inside it); between those the position is moved on by each sub-block
// the wrapper processes, so a processor that splits at parameter events still sees time run.
// Lives on the audio thread; never allocates.
class ClapPlayHead final : public juce::AudioPlayHead
{
public:
    void setSampleRate(double newSampleRate) { sampleRate = newSampleRate; }

    // Takes the host's transport; null means the host gives none.
    void setTransport(const clap_event_transport_t* transport);

    // Moves the position on by the frames just processed, at the running tempo (120 BPM when the
    // host gives beats but no tempo, as the processor then assumes). Call it only for frames the
    // processor has run: frames it skipped would move the host's time on without it.
    void advance(uint32_t frames);

    static constexpr double tempoWithoutHostTempo = 120.0;

    juce::Optional<PositionInfo> getPosition() const override;

private:
    static double beatsFromFixed(int64_t value) { return (double) value / (double) CLAP_BEATTIME_FACTOR; }
    static double secondsFromFixed(int64_t value) { return (double) value / (double) CLAP_SECTIME_FACTOR; }

    double sampleRate = 48000.0;
    bool hasTransport = false;
    bool playing = false;
    double tempoIncrementPerSample = 0.0;
    PositionInfo position;
};

}  // namespace quenor::clap
