/*
 * Reports the processor's latency to the host in samples, with negative values reported as 0.
 */
#include "clap/ClapPluginInstance.h"

#include <algorithm>

namespace quenor::clap
{

const clap_plugin_latency_t ClapPluginInstance::latencyExtension {
    [](const clap_plugin_t* p) { return (uint32_t) std::max(0, from(p)->processor->getLatencySamples()); },
};

}  // namespace quenor::clap
