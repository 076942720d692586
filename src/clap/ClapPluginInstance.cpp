/*
 * Builds a CLAP plug-in object around a processor from a factory, routes the C callbacks of
 * clap_plugin_t to member functions, and tracks the lifecycle. create hooks the processor to the
 * play head and listener, builds the parameter table and reserves MIDI space, then hands the host
 * the embedded clap_plugin_t, whose plugin_data points back to the instance. init fetches host
 * extensions and creates the event loop; activate prepares the processor; the active and
 * processing flags gate later calls; getExtension maps extension ids to the static extension
 * tables.
 */
#include "clap/ClapPluginInstance.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace quenor::clap
{

//==================================================================================================
// Creation

const clap_plugin_t* ClapPluginInstance::create(const clap_host_t* host, const clap_plugin_descriptor_t* descriptor,
                                                ProcessorFactory makeProcessor)
{
    // Hosts whose CLAP major version is below 1 are refused.
    if (host == nullptr || descriptor == nullptr || makeProcessor == nullptr || host->clap_version.major < 1)
        return nullptr;

    // Held in a unique_ptr so the failure return below deletes it.
    auto instance = std::unique_ptr<ClapPluginInstance>(new ClapPluginInstance(*host, *descriptor));
    instance->processor.reset(makeProcessor());

    if (instance->processor == nullptr)
        return nullptr;

    instance->processor->setPlayHead(&instance->playHead);
    // The listener is added before the table exists; until then the index checks in the callbacks
    // drop any change.
    instance->processor->addListener(instance.get());
    instance->buildParameterTable();
    // Reserves 256 bytes of MIDI storage now, outside the audio thread.
    instance->midi.ensureSize(256);

    // From here the host owns the instance; its destroy call deletes it through from.
    return &instance.release()->plugin;
}

ClapPluginInstance::ClapPluginInstance(const clap_host_t& hostIn, const clap_plugin_descriptor_t& descriptor)
    : host(hostIn)
{
    // plugin_data lets from recover the instance from the host's pointer.
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [](const clap_plugin_t* p) { return from(p)->init(); };
    plugin.destroy = [](const clap_plugin_t* p) { delete from(p); };
    plugin.activate = [](const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
        return from(p)->activate(rate, minFrames, maxFrames);
    };
    plugin.deactivate = [](const clap_plugin_t* p) { from(p)->deactivate(); };
    plugin.start_processing = [](const clap_plugin_t* p) { return from(p)->startProcessing(); };
    plugin.stop_processing = [](const clap_plugin_t* p) { from(p)->stopProcessing(); };
    plugin.reset = [](const clap_plugin_t* p) { from(p)->reset(); };
    plugin.process = [](const clap_plugin_t* p, const clap_process_t* process) {
        // A null process block is answered with an error.
        return process != nullptr ? from(p)->process(*process) : CLAP_PROCESS_ERROR;
    };
    plugin.get_extension = [](const clap_plugin_t* p, const char* id) { return from(p)->getExtension(id); };
    plugin.on_main_thread = [](const clap_plugin_t* p) { from(p)->onMainThread(); };
}

ClapPluginInstance::~ClapPluginInstance()
{
    // The editor goes first, while the processor it shows still exists, and the listener is
    // removed before the processor is destroyed.
    editorWrapper.reset();

    if (processor != nullptr)
    {
        processor->removeListener(this);
        processor->setPlayHead(nullptr);
    }

    eventLoop.reset();
    processor.reset();
}

ClapPluginInstance* ClapPluginInstance::from(const clap_plugin_t* p)
{
    return static_cast<ClapPluginInstance*>(p->plugin_data);
}

//==================================================================================================
// Lifecycle

bool ClapPluginInstance::init()
{
    if (host.get_extension != nullptr)
    {
        // Any of these may be null; their users check before calling.
        hostParams = static_cast<const clap_host_params_t*>(host.get_extension(&host, CLAP_EXT_PARAMS));
        hostGui = static_cast<const clap_host_gui_t*>(host.get_extension(&host, CLAP_EXT_GUI));
        hostTrackInfo = static_cast<const clap_host_track_info_t*>(host.get_extension(&host, CLAP_EXT_TRACK_INFO));

        // Falls back to the compatibility id when the host lacks the standard track-info
        // extension.
        if (hostTrackInfo == nullptr)
            hostTrackInfo = static_cast<const clap_host_track_info_t*>(
                host.get_extension(&host, CLAP_EXT_TRACK_INFO_COMPAT));
    }

    eventLoop = std::make_unique<HostEventLoop>(host);
    return true;
}

bool ClapPluginInstance::activate(double rate, uint32_t minFrames, uint32_t maxFrames)
{
    // Rejects a second activation, non-finite or non-positive rates, and frame counts that would
    // not fit the int JUCE takes.
    if (active || ! std::isfinite(rate) || rate <= 0.0 || maxFrames == 0
        || maxFrames > (uint32_t) std::numeric_limits<int>::max() || minFrames > maxFrames)
        return false;

    sampleRate = rate;
    maxFramesPerBlock = maxFrames;
    playHead.setSampleRate(rate);
    processor->setRateAndBufferSizeDetails(rate, (int) maxFrames);
    processor->prepareToPlay(rate, (int) maxFrames);
    active = true;
    return true;
}

void ClapPluginInstance::deactivate()
{
    // The processor keeps its resources: releaseResources would clear what the next activation
    // prepares again anyway, and hosts deactivate only to reconfigure.
    active = false;
    processing = false;
}

bool ClapPluginInstance::startProcessing()
{
    // Processing can start only after a successful activate.
    processing = active;
    return processing;
}

void ClapPluginInstance::stopProcessing() { processing = false; }

void ClapPluginInstance::reset()
{
    // The processor is reset only once activate has prepared it.
    if (active)
        processor->reset();
}

void ClapPluginInstance::onMainThread()
{
    // exchange clears the flag in the same step it reads it, so a request raised afterwards waits
    // for the next callback.
    if (rescanValuesPending.exchange(false) && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan(&host, CLAP_PARAM_RESCAN_VALUES);

    if (eventLoop != nullptr)
        eventLoop->onMainThread();
}

//==================================================================================================
// Extensions

const void* ClapPluginInstance::getExtension(const char* id) const
{
    if (id == nullptr)
        return nullptr;

    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };

    if (is(CLAP_EXT_AUDIO_PORTS)) return &audioPortsExtension;
    if (is(CLAP_EXT_NOTE_PORTS)) return &notePortsExtension;
    if (is(CLAP_EXT_NOTE_NAME)) return &noteNameExtension;
    if (is(CLAP_EXT_PARAMS)) return &paramsExtension;
    if (is(CLAP_EXT_STATE)) return &stateExtension;
    if (is(CLAP_EXT_LATENCY)) return &latencyExtension;
    if (is(CLAP_EXT_TAIL)) return &tailExtension;
    if (is(CLAP_EXT_RENDER)) return &renderExtension;
    // Both track-info ids get the same table.
    if (is(CLAP_EXT_TRACK_INFO) || is(CLAP_EXT_TRACK_INFO_COMPAT)) return &trackInfoExtension;
    if (is(CLAP_EXT_TIMER_SUPPORT)) return &timerSupportExtension;
    if (is(CLAP_EXT_POSIX_FD_SUPPORT)) return &posixFdSupportExtension;
    // The GUI extension is offered only when the processor has an editor.
    if (is(CLAP_EXT_GUI) && processor->hasEditor()) return &guiExtension;
    return nullptr;
}

}  // namespace quenor::clap
