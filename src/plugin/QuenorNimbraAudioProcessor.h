#pragma once

#include <atomic>
#include <cstdint>

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/engine/ReverbEngine.h"
#include "plugin/ParameterIds.h"

// The Current character's flow after the last processed block: the flow vector (each -1..1) and the
// character's strength (0..1), as the editor's backdrop reads them.
struct CurrentTelemetry
{
    float flowX = 0.0f;
    float flowY = 0.0f;
    float strength = 0.0f;
};

// The plug-in object a host's wrapper creates: stereo in, stereo out, thirteen parameters driving one
// ReverbEngine, the saved state, the tail length and the lock-free telemetry for the editor.
class QuenorNimbraAudioProcessor : public juce::AudioProcessor
{
public:
    QuenorNimbraAudioProcessor();
    ~QuenorNimbraAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    // Hosts call this to silence the plug-in (a transport jump, a stop, before a render), possibly
    // on the audio thread: never allocates, locks or waits. Harmless before prepareToPlay.
    void reset() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return valueTreeState; }

    // Safe on any thread while blocks are processed; spins (without sleeping) only while a block is
    // publishing, which takes three stores.
    CurrentTelemetry readTelemetry() const noexcept;

    // The seed this instance gave the engine's random tides; differs between instances of one process.
    std::uint64_t getInstanceSeed() const noexcept { return instanceSeed; }

private:
    quenor::dsp::EngineParameters makeEngineParameters() const noexcept;
    quenor::dsp::TransportInfo readTransport() const;
    void publishTelemetry() noexcept;

    quenor::dsp::ReverbEngine engine;
    juce::AudioProcessorValueTreeState valueTreeState;
    std::uint64_t instanceSeed = 0;

    std::atomic<float>* algorithmParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* decayParam = nullptr;
    std::atomic<float>* sizeParam = nullptr;
    std::atomic<float>* preDelayParam = nullptr;
    std::atomic<float>* lowCutParam = nullptr;
    std::atomic<float>* highDampingParam = nullptr;
    std::atomic<float>* evolutionParam = nullptr;
    std::atomic<float>* widthParam = nullptr;
    std::atomic<float>* focusParam = nullptr;
    std::atomic<float>* freezeParam = nullptr;
    std::atomic<float>* harmonyParam = nullptr;
    std::atomic<float>* monoSafeParam = nullptr;

    // A sequence counter: odd exactly while processBlock stores the three values.
    std::atomic<std::int32_t> telemetrySequence { 0 };
    struct
    {
        std::atomic<float> flowX { 0.0f };
        std::atomic<float> flowY { 0.0f };
        std::atomic<float> strength { 0.0f };
    } telemetry;

    // Written by processBlock, read by tail-length queries from the host's other threads.
    std::atomic<float> hostBpm { 120.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuenorNimbraAudioProcessor)
};
