#include "clap/ClapPluginInstance.h"

namespace quenor::clap
{

// The host's timers and the display connection's descriptor drive JUCE's message loop (HostEventLoop).
const clap_plugin_timer_support_t ClapPluginInstance::timerSupportExtension {
    [](const clap_plugin_t* p, clap_id id) {
        if (auto& loop = from(p)->eventLoop)
            loop->onTimer(id);
    },
};

const clap_plugin_posix_fd_support_t ClapPluginInstance::posixFdSupportExtension {
    [](const clap_plugin_t* p, int fd, uint32_t) {
        if (auto& loop = from(p)->eventLoop)
            loop->onFd(fd);
    },
};

}  // namespace quenor::clap
