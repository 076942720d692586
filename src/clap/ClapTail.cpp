/*
 * Reports the processor's tail to the host in samples, rounding seconds times the sample rate.
 */
#include "clap/ClapPluginInstance.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quenor::clap
{

const clap_plugin_tail_t ClapPluginInstance::tailExtension {
    [](const clap_plugin_t* p) -> uint32_t {
        const auto& self = *from(p);
        const auto seconds = self.processor->getTailLengthSeconds();
        constexpr auto infinite = (uint32_t) std::numeric_limits<int32_t>::max();

        if (std::isinf(seconds) && seconds > 0.0)
            return infinite;

        // The negated tests also send NaN and an unset rate to zero.
        if (! (seconds > 0.0) || ! (self.sampleRate > 0.0))
            return 0;

        const auto samples = std::round(seconds * self.sampleRate);  // as JUCE's VST3 client rounds it
        // E.g. 1.5 s at 48000 Hz gives 72000; longer tails saturate.
        return samples >= (double) infinite ? infinite : (uint32_t) samples;
    },
};

}  // namespace quenor::clap
