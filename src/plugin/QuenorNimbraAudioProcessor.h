#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "dsp/ReverbEngine.h"

// Placeholder processor; the processor proper replaces this file.
class QuenorNimbraAudioProcessor : public juce::AudioProcessor
{
public:
    QuenorNimbraAudioProcessor();
    ~QuenorNimbraAudioProcessor() override;

    const juce::String getName() const override { return "Quenor Nimbra"; }
    void prepareToPlay(double sampleRate, int) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 5.5; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

private:
    ReverbEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuenorNimbraAudioProcessor)
};
