/*
 * Tells the host about audio ports. Each direction has one main port with id 0 when the processor
 * has a bus there, and that port is described from bus 0's name and channel count.
 */
#include "clap/ClapPluginInstance.h"

#include "clap/ClapHelpers.h"

namespace quenor::clap
{

const clap_plugin_audio_ports_t ClapPluginInstance::audioPortsExtension {
    // Only the main buses are offered: they are the ones process() connects.
    [](const clap_plugin_t* p, bool isInput) -> uint32_t { return from(p)->processor->getBusCount(isInput) > 0 ? 1u : 0u; },
    [](const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info) -> bool {
        auto& wrapped = *from(p)->processor;
        const auto* bus = index == 0 ? wrapped.getBus(isInput, 0) : nullptr;

        if (bus == nullptr || info == nullptr)
            return false;

        *info = {};
        info->id = 0;
        copyText(info->name, sizeof(info->name), bus->getName());
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->channel_count = (uint32_t) bus->getNumberOfChannels();
        // Any channel count other than one or two leaves the port type null.
        info->port_type = info->channel_count == 2 ? CLAP_PORT_STEREO
                          : info->channel_count == 1 ? CLAP_PORT_MONO
                                                     : nullptr;
        // The port is paired with the opposite direction's port for in-place processing only when
        // that bus exists.
        info->in_place_pair = wrapped.getBus(! isInput, 0) != nullptr ? 0 : CLAP_INVALID_ID;
        return true;
    },
};

}  // namespace quenor::clap
