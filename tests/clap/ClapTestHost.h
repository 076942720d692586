#pragma once

// A small CLAP host for tests: loads a module, offers the host side of the extensions the plug-in
// asks for (params, gui, posix-fd-support, timer-support, thread-check, track-info), records what
// the plug-in tells it, and runs the plug-in's main-thread callbacks in a loop of its own.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clap/ClapAbi.h"

namespace quenor::clap::test
{

// The built module, loaded with dlopen; the entry is initialised for as long as this lives.
class ClapModule
{
public:
    explicit ClapModule(const std::string& path);
    ~ClapModule();

    bool isLoaded() const { return entry != nullptr; }
    const clap_plugin_entry_t* getEntry() const { return entry; }
    const clap_plugin_factory_t* getFactory() const;
    void* getLibrary() const { return library; }

private:
    void* library = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    bool entryInitialised = false;
};

struct RecordedResize
{
    uint32_t width;
    uint32_t height;
};

class TestHost
{
public:
    TestHost();

    const clap_host_t* getHost() const { return &host; }

    // What the host offers; change before the plug-in's init.
    bool offerFdSupport = true;
    bool offerTimerSupport = true;
    bool acceptResizeRequests = true;

    // What the plug-in asked of the host.
    std::vector<uint32_t> rescans;
    int flushRequests = 0;
    int callbackRequests = 0;
    std::vector<RecordedResize> resizeRequests;
    std::map<int, uint32_t> fds;
    struct Timer { uint32_t periodMs; std::chrono::steady_clock::time_point due; };
    std::map<clap_id, Timer> timers;

    // Runs the plug-in's fd, timer and main-thread callbacks for the given time.
    void runMainLoop(const clap_plugin_t* plugin, std::chrono::milliseconds duration);

private:
    static TestHost& from(const clap_host_t* host) { return *static_cast<TestHost*>(host->host_data); }

    clap_host_t host {};
    clap_host_params_t params {};
    clap_host_gui_t gui {};
    clap_host_posix_fd_support_t fdSupport {};
    clap_host_timer_support_t timerSupport {};
    clap_host_thread_check_t threadCheck {};
    clap_host_track_info_t trackInfo {};
    clap_id nextTimerId = 1;
    bool callbackPending = false;
};

// An input event list that owns its events.
class InputEvents
{
public:
    InputEvents();

    void addParameterValue(uint32_t time, clap_id id, double value);
    void addTransport(const clap_event_transport_t& transport);
    void addRaw(const std::vector<uint8_t>& bytes);  // any header, for malformed events

    const clap_input_events_t* get() const { return &list; }

private:
    std::vector<std::vector<uint8_t>> storage;
    clap_input_events_t list {};
};

// An output event list that keeps a copy of everything pushed.
class OutputEvents
{
public:
    OutputEvents();

    struct Event
    {
        uint16_t type;
        uint32_t time;
        clap_id parameterId;
        double value;
    };

    std::vector<Event> events;
    size_t capacity = 1u << 20;  // pushes beyond it fail, as a full host list would

    const clap_output_events_t* get() const { return &list; }

private:
    clap_output_events_t list {};
};

// A stereo block of frames, as separate input and output buffers or one buffer in place.
class StereoBlock
{
public:
    StereoBlock(uint32_t frames, bool inPlace);

    std::vector<float> inLeft, inRight, outLeft, outRight;
    float* inputChannels[2] {};
    float* outputChannels[2] {};
    clap_audio_buffer_t input {};
    clap_audio_buffer_t output {};

    void fillInput(uint32_t seed);
    clap_process_t makeProcess(const InputEvents* in, const OutputEvents* out,
                               const clap_event_transport_t* transport = nullptr);

private:
    uint32_t frames;
    bool inPlace;
};

// Streams over byte vectors, with the failures a host's stream may show.
struct MemoryInputStream
{
    explicit MemoryInputStream(std::vector<uint8_t> bytes, size_t chunkLimit = SIZE_MAX, int64_t failAfter = -1);

    std::vector<uint8_t> bytes;
    size_t position = 0;
    size_t chunkLimit;
    int64_t failAfter;  // bytes delivered before every read returns -1; negative: never fails
    clap_istream_t stream {};
};

struct MemoryOutputStream
{
    explicit MemoryOutputStream(size_t chunkLimit = SIZE_MAX, int64_t failAfter = -1);

    std::vector<uint8_t> bytes;
    size_t chunkLimit;
    int64_t failAfter;
    clap_ostream_t stream {};
};

clap_event_transport_t makePlayingTransport(double bpm, double beats, double seconds);

}  // namespace quenor::clap::test
