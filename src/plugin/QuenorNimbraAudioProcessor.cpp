#include "plugin/QuenorNimbraAudioProcessor.h"

QuenorNimbraAudioProcessor::QuenorNimbraAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

QuenorNimbraAudioProcessor::~QuenorNimbraAudioProcessor() = default;

void QuenorNimbraAudioProcessor::prepareToPlay(double sampleRate, int) { engine.prepare(sampleRate); }
void QuenorNimbraAudioProcessor::releaseResources() { engine.reset(); }

void QuenorNimbraAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    if (buffer.getNumChannels() < 2)
    {
        buffer.clear();
        return;
    }
    engine.process(buffer.getWritePointer(0), buffer.getWritePointer(1), buffer.getNumSamples());
}

juce::AudioProcessorEditor* QuenorNimbraAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

bool QuenorNimbraAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuenorNimbraAudioProcessor();
}
