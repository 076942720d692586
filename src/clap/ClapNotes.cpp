#include "clap/ClapPluginInstance.h"

namespace quenor::clap
{

// No notes go in or out: the processor hears none, so there are no note ports and no note names.
const clap_plugin_note_ports_t ClapPluginInstance::notePortsExtension {
    [](const clap_plugin_t*, bool) -> uint32_t { return 0; },
    [](const clap_plugin_t*, uint32_t, bool, clap_note_port_info_t*) { return false; },
};

const clap_plugin_note_name_t ClapPluginInstance::noteNameExtension {
    [](const clap_plugin_t*) -> uint32_t { return 0; },
    [](const clap_plugin_t*, uint32_t, clap_note_name_t*) { return false; },
};

}  // namespace quenor::clap
