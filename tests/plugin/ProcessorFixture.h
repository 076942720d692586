/*
 * Holds a processor created through createPluginFilter, the factory that hosts call, with owner
 * keeping it alive and processor as its typed reference, and adds helpers that read and set
 * parameters by id in real units.
 */
#pragma once

#include <memory>

#include "plugin/QuenorNimbraAudioProcessor.h"

// A processor as a host holds it: created through the factory, stereo, prepared at 48 kHz.
struct ProcessorFixture
{
    ProcessorFixture()
        : owner(createPluginFilter()), processor(dynamic_cast<QuenorNimbraAudioProcessor&>(*owner))
    {
        // The rate and block size are set before prepareToPlay, so the processor already reports
        // 48 kHz inside it.
        processor.setRateAndBufferSizeDetails(48000.0, 512);
        processor.prepareToPlay(48000.0, 512);
    }

    juce::RangedAudioParameter& parameter(const char* id)
    {
        return *processor.getValueTreeState().getParameter(id);
    }

    float rawValue(const char* id) { return processor.getValueTreeState().getRawParameterValue(id)->load(); }

    void setRawValue(const char* id, float value)
    {
        auto& p = parameter(id);
        // Each value is normalised first, so values between steps snap to the range's interval.
        p.setValueNotifyingHost(p.convertTo0to1(value));
    }

    juce::MemoryBlock saveState()
    {
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        return block;
    }

    std::unique_ptr<juce::AudioProcessor> owner;
    // Declared after owner so the cast in the initialiser sees a created object; a wrong type
    // would throw std::bad_cast.
    QuenorNimbraAudioProcessor& processor;
};
