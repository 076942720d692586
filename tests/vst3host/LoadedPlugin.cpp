/*
 * Wraps JUCE's VST3 hosting for the tests: scanBundle asks a VST3PluginFormat for the descriptions
 * in the bundle, createInstance rescans and instantiates the first one, ready to process, and
 * componentOf reaches through the instance's extensions to the plug-in's IComponent.
 */
#include "LoadedPlugin.h"

#include <gtest/gtest.h>

namespace vst3host
{
juce::OwnedArray<juce::PluginDescription> scanBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundlePath);
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance(double sampleRate, int blockSize)
{
    const auto found = scanBundle();
    if (found.isEmpty())
    {
        // ADD_FAILURE marks the test failed without leaving it, so callers must still check for
        // null.
        ADD_FAILURE() << "no plug-in found in " << bundlePath;
        return {};
    }

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << "could not create the plug-in: " << error;
        return {};
    }

    // Buses are enabled before prepareToPlay so the plug-in is prepared with every bus active.
    instance->enableAllBuses();
    instance->prepareToPlay(sampleRate, blockSize);
    return instance;
}

Steinberg::Vst::IComponent* componentOf(juce::AudioPluginInstance& instance)
{
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    // visitVST3Client is called only for a VST3 instance; any other kind leaves the component
    // null.
    ComponentFinder finder;
    instance.getExtensions(finder);
    return finder.component;
}
} // namespace vst3host
