/*
 * When the host signals a track change, fetches its track name and colour and hands them to the
 * processor as JUCE track properties; a missing host extension or a failed query leaves the
 * processor untouched.
 */
#include "clap/ClapPluginInstance.h"

namespace quenor::clap
{

const clap_plugin_track_info_t ClapPluginInstance::trackInfoExtension {
    [](const clap_plugin_t* p) {
        auto& self = *from(p);
        clap_track_info_t info {};

        if (self.hostTrackInfo == nullptr || self.hostTrackInfo->get == nullptr
            || ! self.hostTrackInfo->get(&self.host, &info))
            return;

        juce::AudioProcessor::TrackProperties properties;

        if ((info.flags & CLAP_TRACK_INFO_HAS_TRACK_NAME) != 0)
        {
            // Forces termination so a name filling the whole array cannot overrun.
            info.name[sizeof(info.name) - 1] = '\0';
            properties.name = juce::String::fromUTF8(info.name);
        }

        if ((info.flags & CLAP_TRACK_INFO_HAS_TRACK_COLOR) != 0)
            properties.colour = juce::Colour(info.color.red, info.color.green, info.color.blue, info.color.alpha);

        self.processor->updateTrackProperties(properties);
    },
};

}  // namespace quenor::clap
