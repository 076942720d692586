#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in as a host sees it: the built "Quenor Nimbra.vst3" bundle, loaded through JUCE's VST3
// hosting code. The path is the one this build tree produced.
namespace vst3host
{
inline constexpr const char* bundlePath = QN_VST3_BUNDLE;
inline constexpr const char* modulePath = QN_VST3_MODULE;

// The plug-in's description as the format's scan finds it (one entry per class it can instantiate).
juce::OwnedArray<juce::PluginDescription> scanBundle();

// A fresh instance, its buses enabled and prepared; fails the calling test (returns null) on error.
std::unique_ptr<juce::AudioPluginInstance> createInstance(double sampleRate = 48000.0, int blockSize = 512);

// The plug-in's own VST3 component behind an instance, for what JUCE's host hides (the tail in
// samples). Owned by the instance.
Steinberg::Vst::IComponent* componentOf(juce::AudioPluginInstance& instance);
} // namespace vst3host
