// The module's one export: the CLAP entry, its plug-in factory and the plug-in's descriptor.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

#include "clap/ClapAbi.h"
#include "clap/ClapPluginInstance.h"

// Passed to ClapPluginInstance::create for every new instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// The null entry marks the end of the feature list.
constexpr const char* pluginFeatures[] { "audio-effect", "reverb", "stereo", nullptr };

// Hosts find the plug-in by this id in their projects; it never changes.
constexpr clap_plugin_descriptor_t pluginDescriptor {
    CLAP_VERSION_1_2_7,
    "audio.quenornimbra.reverb",
    "Quenor Nimbra",
    "Quenor Nimbra",
    "",
    "",
    "",
    "0.24.0",
    "Experimental evolving algorithmic reverb",
    pluginFeatures,
};

const clap_plugin_factory_t pluginFactory {
    [](const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [](const clap_plugin_factory_t*, uint32_t index) -> const clap_plugin_descriptor_t* {
        // Index 0 is the only plug-in, matching the count of 1 above; any other index gets null.
        return index == 0 ? &pluginDescriptor : nullptr;
    },
    [](const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) -> const clap_plugin_t* {
        // Only this descriptor's id creates an instance; a null or unknown id gets null.
        if (pluginId == nullptr || std::strcmp(pluginId, pluginDescriptor.id) != 0)
            return nullptr;

        return quenor::clap::ClapPluginInstance::create(host, &pluginDescriptor, &createPluginFilter);
    },
};
}  // namespace

// Given default visibility so that the symbol stays exported even when other symbols are hidden;
// the host looks it up by this name.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry;

extern "C" const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_1_2_7,
    [](const char*) { return true; },
    [] {},
    [](const char* factoryId) -> const void* {
        // Only the plug-in factory is offered; any other factory id, or null, gets null.
        return factoryId != nullptr && std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &pluginFactory : nullptr;
    },
};
