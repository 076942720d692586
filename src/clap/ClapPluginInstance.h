#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "clap/ClapAbi.h"
#include "clap/ClapPlayHead.h"
#include "clap/EditorWrapper.h"
#include "clap/HostEventLoop.h"
#include "clap/ParameterEventQueue.h"
#include "clap/ThreadMarks.h"

namespace quenor::clap
{

using ProcessorFactory = juce::AudioProcessor* (*) ();

// One CLAP plug-in instance around one juce::AudioProcessor. It knows the processor only through
// JUCE's AudioProcessor API, so any processor that createPluginFilter makes can sit inside it.
//
// Threads, as CLAP names them: the main thread (the creating thread, which is also JUCE's message
// thread) runs everything but process, reset and an active flush, which run on the audio thread.
// The audio thread never locks, waits or allocates here.
//
// The definitions sit a concern a file: ClapPluginInstance.cpp the creation, the lifecycle calls and
// the extension lookup; ClapAudio.cpp process; ClapParams.cpp, ClapState.cpp, ClapGui.cpp and the
// other Clap*.cpp each one extension (ClapNotes.cpp and ClapEventLoopSupport.cpp a pair of them).
class ClapPluginInstance final : private juce::AudioProcessorListener
{
public:
    // Returns null when the processor cannot be made. Ownership passes to the host's destroy call.
    static const clap_plugin_t* create(const clap_host_t* host, const clap_plugin_descriptor_t* descriptor,
                                       ProcessorFactory makeProcessor);

    ~ClapPluginInstance() override;

private:
    ClapPluginInstance(const clap_host_t& host, const clap_plugin_descriptor_t& descriptor);

    struct ParameterSlot
    {
        clap_id id = 0;
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::RangedAudioParameter* ranged = nullptr;  // null: the host sees the normalised 0..1 value
    };

    static ClapPluginInstance* from(const clap_plugin_t* plugin);

    // clap_plugin_t
    bool init();
    bool activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    int32_t process(const clap_process_t& process);
    const void* getExtension(const char* id) const;
    void onMainThread();

    // Audio
    void processSubBlock(const clap_process_t& process, bool inputUsable, uint32_t start, uint32_t frames);
    bool outputIsUsable(const clap_process_t& process) const;
    bool inputIsUsable(const clap_process_t& process) const;

    // Parameters
    void buildParameterTable();
    const ParameterSlot* findParameter(clap_id id) const;
    double toHostValue(const ParameterSlot&, float normalised) const;
    float toNormalised(const ParameterSlot&, double hostValue) const;
    void applyHostEvent(const clap_event_header_t& event);
    void applyHostValue(const ParameterSlot&, double hostValue);
    void pushQueuedEvents(const clap_output_events_t* out);
    void requestFlushFromHost();
    bool getParameterInfo(uint32_t index, clap_param_info_t& info) const;
    bool getParameterValue(clap_id id, double& value) const;
    bool valueToText(clap_id id, double value, char* buffer, uint32_t capacity) const;
    bool textToValue(clap_id id, const char* text, double& value) const;
    void flush(const clap_input_events_t* in, const clap_output_events_t* out);

    // State
    bool saveState(const clap_ostream_t& stream) const;
    bool loadState(const clap_istream_t& stream);

    // GUI
    bool isGuiApiSupported(const char* api, bool isFloating) const;
    bool createGui(const char* api, bool isFloating);
    void destroyGui();
    bool setGuiScale(double scale);
    bool getGuiSize(uint32_t& width, uint32_t& height) const;
    bool getGuiResizeHints(clap_gui_resize_hints_t& hints) const;
    bool adjustGuiSize(uint32_t& width, uint32_t& height) const;
    bool setGuiSize(uint32_t width, uint32_t height);
    bool setGuiParent(const clap_window_t* window);
    bool setGuiVisible(bool visible);

    // juce::AudioProcessorListener
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override;

    static const clap_plugin_audio_ports_t audioPortsExtension;
    static const clap_plugin_note_ports_t notePortsExtension;
    static const clap_plugin_note_name_t noteNameExtension;
    static const clap_plugin_params_t paramsExtension;
    static const clap_plugin_state_t stateExtension;
    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_tail_t tailExtension;
    static const clap_plugin_render_t renderExtension;
    static const clap_plugin_track_info_t trackInfoExtension;
    static const clap_plugin_timer_support_t timerSupportExtension;
    static const clap_plugin_posix_fd_support_t posixFdSupportExtension;
    static const clap_plugin_gui_t guiExtension;

    // JUCE comes up before the processor and goes down after it, so this member stays first.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const clap_host_t& host;
    clap_plugin_t plugin {};
    std::unique_ptr<juce::AudioProcessor> processor;

    const clap_host_params_t* hostParams = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_track_info_t* hostTrackInfo = nullptr;
    std::unique_ptr<HostEventLoop> eventLoop;

    std::vector<ParameterSlot> parametersInOrder;
    std::vector<ParameterSlot> parametersById;  // sorted by id for lookups on the audio thread

    ParameterEventQueue outgoingEvents;

    // Threads writing parameters on the host's behalf (its events, a flush, a state load): their
    // changes are not echoed back to the host as if the user had made them.
    ThreadMarks hostWriters;

    // Threads inside process: edits made there leave with the block's output events instead of
    // through a flush request, which the audio thread may not make.
    ThreadMarks processingThreads;
    std::atomic<bool> rescanValuesPending { false };

    ClapPlayHead playHead;
    juce::MidiBuffer midi;
    double sampleRate = 0.0;
    uint32_t maxFramesPerBlock = 0;
    bool active = false;
    bool processing = false;
    bool offlineRendering = false;

    std::unique_ptr<EditorWrapper> editorWrapper;
    float guiScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClapPluginInstance)
};

}  // namespace quenor::clap
