#include "clap/ClapPluginInstance.h"

namespace quenor::clap
{

// First entry reports no need for hard realtime; second accepts only the two known modes and tells
// the processor whether it renders offline.
const clap_plugin_render_t ClapPluginInstance::renderExtension {
    [](const clap_plugin_t*) { return false; },
    [](const clap_plugin_t* p, int32_t mode) {
        if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE)
            return false;

        auto& self = *from(p);
        self.offlineRendering = mode == CLAP_RENDER_OFFLINE;
        self.processor->setNonRealtime(self.offlineRendering);
        return true;
    },
};

}  // namespace quenor::clap
