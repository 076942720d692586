/*
 * Implements a small in-process CLAP host for tests. ClapModule loads a shared library, resolves
 * clap_entry and hands out its plug-in factory. TestHost fills the clap_host_t callbacks and
 * extension tables with lambdas that record what the plug-in asks for: rescans, flushes, resize
 * requests, file descriptors and timers. runMainLoop then drives the plug-in's fd, timer and
 * main-thread callbacks for a set time. InputEvents, OutputEvents, StereoBlock and the memory
 * streams put owned storage behind CLAP's C structs through ctx or self pointers, so each object
 * must stay alive and unmoved while the plug-in uses the struct it hands out.
 */
#include "ClapTestHost.h"
#include "Noise.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace quenor::clap::test
{

//==================================================================================================
ClapModule::ClapModule(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here and not partway
    // through a test. RTLD_LOCAL keeps the module's symbols out of the global namespace.
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return;

    entry = static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry"));

    // The entry is kept only if it exists, has init and init accepts the path. Otherwise entry is
    // cleared, so getFactory yields null and the destructor skips deinit.
    if (entry != nullptr && entry->init != nullptr && entry->init(path.c_str()))
        entryInitialised = true;
    else
        entry = nullptr;
}

ClapModule::~ClapModule()
{
    // deinit only follows a successful init, and runs before dlclose because its code lives in the
    // library.
    if (entryInitialised && entry->deinit != nullptr)
        entry->deinit();

    if (library != nullptr)
        dlclose(library);
}

const clap_plugin_factory_t* ClapModule::getFactory() const
{
    return entry != nullptr ? static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID))
                            : nullptr;
}

//==================================================================================================
TestHost::TestHost()
{
    host.clap_version = CLAP_VERSION_1_2_7;
    // The callbacks are captureless lambdas so they convert to C function pointers. host_data is
    // how each one gets back to this TestHost through from(h).
    host.host_data = this;
    host.name = "Quenor Nimbra test host";
    host.vendor = "Quenor Nimbra";
    host.url = "";
    host.version = "1.0";
    host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
        auto& self = from(h);

        if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self.params;
        if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &self.gui;
        // Tests can withhold fd or timer support through these flags. A null answer tells the
        // plug-in the extension is absent.
        if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return self.offerFdSupport ? &self.fdSupport : nullptr;
        if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return self.offerTimerSupport ? &self.timerSupport : nullptr;
        if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &self.threadCheck;
        if (std::strcmp(id, CLAP_EXT_TRACK_INFO) == 0) return &self.trackInfo;
        return nullptr;
    };
    host.request_restart = [](const clap_host_t*) {};
    host.request_process = [](const clap_host_t*) {};
    // This only counts the request and marks it pending. on_main_thread is called later, by
    // runMainLoop, not from inside the request.
    host.request_callback = [](const clap_host_t* h) {
        ++from(h).callbackRequests;
        from(h).callbackPending = true;
    };

    params.rescan = [](const clap_host_t* h, uint32_t flags) { from(h).rescans.push_back(flags); };
    params.clear = [](const clap_host_t*, clap_id, uint32_t) {};
    params.request_flush = [](const clap_host_t* h) { ++from(h).flushRequests; };

    gui.resize_hints_changed = [](const clap_host_t*) {};
    // Every request is recorded, and the answer is whatever acceptResizeRequests currently says.
    gui.request_resize = [](const clap_host_t* h, uint32_t width, uint32_t height) {
        from(h).resizeRequests.push_back({ width, height });
        return from(h).acceptResizeRequests;
    };
    gui.request_show = [](const clap_host_t*) { return false; };
    gui.request_hide = [](const clap_host_t*) { return false; };
    gui.closed = [](const clap_host_t*, bool) {};

    fdSupport.register_fd = [](const clap_host_t* h, int fd, uint32_t flags) {
        // emplace fails for an fd already registered, so a duplicate registration returns false
        // and keeps the first flags.
        return from(h).fds.emplace(fd, flags).second;
    };
    fdSupport.modify_fd = [](const clap_host_t* h, int fd, uint32_t flags) {
        auto it = from(h).fds.find(fd);

        if (it == from(h).fds.end())
            return false;

        it->second = flags;
        return true;
    };
    fdSupport.unregister_fd = [](const clap_host_t* h, int fd) { return from(h).fds.erase(fd) == 1; };

    timerSupport.register_timer = [](const clap_host_t* h, uint32_t periodMs, clap_id* id) {
        auto& self = from(h);
        *id = self.nextTimerId++;
        // The period is clamped to at least 1 ms. The first due time is the registration time, so
        // a new timer fires on the next pass of runMainLoop.
        self.timers[*id] = { std::max<uint32_t>(periodMs, 1), std::chrono::steady_clock::now() };
        return true;
    };
    timerSupport.unregister_timer = [](const clap_host_t* h, clap_id id) { return from(h).timers.erase(id) == 1; };

    // Both checks always answer true, so any thread assertion in the plug-in passes whichever
    // thread calls it.
    threadCheck.is_main_thread = [](const clap_host_t*) { return true; };
    threadCheck.is_audio_thread = [](const clap_host_t*) { return true; };

    trackInfo.get = [](const clap_host_t*, clap_track_info_t* info) {
        *info = {};
        info->flags = CLAP_TRACK_INFO_HAS_TRACK_NAME | CLAP_TRACK_INFO_HAS_TRACK_COLOR;
        // A fixed name and colour, with both flags set, give tests known values to look for in the
        // plug-in.
        std::strcpy(info->name, "Reverb bus");
        info->color = { 255, 40, 80, 200 };
        return true;
    };
}

void TestHost::runMainLoop(const clap_plugin_t* plugin, std::chrono::milliseconds duration)
{
    const auto* fdExtension = static_cast<const clap_plugin_posix_fd_support_t*>(
        plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT));
    const auto* timerExtension = static_cast<const clap_plugin_timer_support_t*>(
        plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    const auto end = std::chrono::steady_clock::now() + duration;

    // Each pass polls the fds for up to 2 ms, dispatches ready fds, then due timers, then any
    // pending callback, until the duration runs out.
    while (std::chrono::steady_clock::now() < end)
    {
        // The poll list is rebuilt every pass because the plug-in may register or unregister fds
        // from inside its callbacks.
        std::vector<pollfd> polled;

        for (const auto& [fd, flags] : fds)
            polled.push_back({ fd, (short) (((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0)
                                            | ((flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0)), 0 });

        // The 2 ms timeout also paces the loop. With no fds registered, poll simply waits that
        // long.
        poll(polled.data(), polled.size(), 2);

        // The fd is checked again because an earlier on_fd in this pass may have unregistered it.
        // The plug-in is told CLAP_POSIX_FD_READ whatever poll reported.
        for (const auto& p : polled)
            if (p.revents != 0 && fds.count(p.fd) != 0 && fdExtension != nullptr)
                fdExtension->on_fd(plugin, p.fd, CLAP_POSIX_FD_READ);

        const auto now = std::chrono::steady_clock::now();
        std::vector<clap_id> dueTimers;

        // A due timer is rescheduled from now, not from its old due time. A late pass therefore
        // fires it once, with no catch-up burst.
        for (auto& [id, timer] : timers)
        {
            if (timer.due <= now)
            {
                timer.due = now + std::chrono::milliseconds(timer.periodMs);
                dueTimers.push_back(id);
            }
        }

        // on_timer runs outside the map iteration because the plug-in may unregister timers inside
        // it. The count check skips a timer removed by an earlier call.
        for (auto id : dueTimers)
            if (timerExtension != nullptr && timers.count(id) != 0)
                timerExtension->on_timer(plugin, id);

        if (callbackPending)
        {
            // The flag is cleared before the call, so a request made inside on_main_thread sets it
            // again and is served on the next pass.
            callbackPending = false;
            plugin->on_main_thread(plugin);
        }
    }
}

//==================================================================================================
InputEvents::InputEvents()
{
    // size and get read storage through ctx. Each stored block begins with a clap_event_header_t,
    // so it can be returned as one.
    list.ctx = this;
    list.size = [](const clap_input_events_t* l) {
        return (uint32_t) static_cast<const InputEvents*>(l->ctx)->storage.size();
    };
    list.get = [](const clap_input_events_t* l, uint32_t index) -> const clap_event_header_t* {
        const auto& events = static_cast<const InputEvents*>(l->ctx)->storage;
        // An index past the end yields null rather than reading outside storage.
        return index < events.size() ? reinterpret_cast<const clap_event_header_t*>(events[index].data()) : nullptr;
    };
}

void InputEvents::addParameterValue(uint32_t time, clap_id id, double value)
{
    clap_event_param_value_t event {};
    // The header holds size, time in frames, the core event space, the type and flags 0. The -1
    // fields are CLAP's wildcards, so the value is not tied to any note, port, channel or key.
    event.header = { sizeof(event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.param_id = id;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    std::vector<uint8_t> bytes(sizeof(event));
    std::memcpy(bytes.data(), &event, sizeof(event));
    addRaw(bytes);
}

void InputEvents::addTransport(const clap_event_transport_t& transport)
{
    std::vector<uint8_t> bytes(sizeof(transport));
    std::memcpy(bytes.data(), &transport, sizeof(transport));
    addRaw(bytes);
}

void InputEvents::addRaw(const std::vector<uint8_t>& bytes)
{
    // Never shorter than a header, so a list of malformed events is still safe to walk.
    std::vector<uint8_t> block(std::max(bytes.size(), sizeof(clap_event_header_t)));
    // Only the given bytes are copied, and the rest of the block stays zero. A 4-byte event is
    // padded with zeros up to a full header.
    std::memcpy(block.data(), bytes.data(), bytes.size());
    storage.push_back(std::move(block));
}

//==================================================================================================
OutputEvents::OutputEvents()
{
    list.ctx = this;
    list.try_push = [](const clap_output_events_t* l, const clap_event_header_t* header) {
        auto& self = *static_cast<OutputEvents*>(l->ctx);

        // At capacity, try_push fails as a full host queue would, and the event is not stored.
        if (self.events.size() >= self.capacity)
            return false;

        // Only type, time, parameter id and value are kept. Any type other than a value or gesture
        // is recorded with CLAP_INVALID_ID and 0.0.
        Event event { header->type, header->time, CLAP_INVALID_ID, 0.0 };

        if (header->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto* value = reinterpret_cast<const clap_event_param_value_t*>(header);
            event.parameterId = value->param_id;
            event.value = value->value;
        }
        else if (header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END)
        {
            event.parameterId = reinterpret_cast<const clap_event_param_gesture_t*>(header)->param_id;
        }

        self.events.push_back(event);
        return true;
    };
}

//==================================================================================================
StereoBlock::StereoBlock(uint32_t framesIn, bool inPlaceIn)
    : inLeft(framesIn), inRight(framesIn), outLeft(framesIn), outRight(framesIn), frames(framesIn), inPlace(inPlaceIn)
{
    inputChannels[0] = inLeft.data();
    inputChannels[1] = inRight.data();
    // In place, the outputs point at the input buffers, so the plug-in reads and writes the same
    // memory.
    outputChannels[0] = inPlace ? inLeft.data() : outLeft.data();
    outputChannels[1] = inPlace ? inRight.data() : outRight.data();
    // Two channels, zero latency and no constant-channel mask.
    input = { inputChannels, nullptr, 2, 0, 0 };
    output = { outputChannels, nullptr, 2, 0, 0 };
}

void StereoBlock::fillInput(uint32_t seed)
{
    quenor::test::HashedNoise noise(seed);
    for (uint32_t i = 0; i < frames; ++i)
    {
        inLeft[i] = noise.next();
        inRight[i] = noise.next();
    }

    // In place the output is the input itself, so only separate output buffers get the stale fill.
    if (! inPlace)
    {
        std::fill(outLeft.begin(), outLeft.end(), 123.0f);  // stale data the plug-in must overwrite
        std::fill(outRight.begin(), outRight.end(), 123.0f);
    }
}

clap_process_t StereoBlock::makeProcess(const InputEvents* in, const OutputEvents* out,
                                        const clap_event_transport_t* transport)
{
    clap_process_t process {};
    // -1 tells the plug-in that no steady sample counter is available.
    process.steady_time = -1;
    process.frames_count = frames;
    process.transport = transport;
    process.audio_inputs = &input;
    process.audio_outputs = &output;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    // A null event list is passed to the plug-in as null, with no empty list in its place.
    process.in_events = in != nullptr ? in->get() : nullptr;
    process.out_events = out != nullptr ? out->get() : nullptr;
    return process;
}

//==================================================================================================
MemoryInputStream::MemoryInputStream(std::vector<uint8_t> bytesIn, size_t chunkLimitIn, int64_t failAfterIn)
    : bytes(std::move(bytesIn)), chunkLimit(chunkLimitIn), failAfter(failAfterIn)
{
    stream.ctx = this;
    stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        auto& self = *static_cast<MemoryInputStream*>(s->ctx);

        // A negative failAfter disables failure. Otherwise every read from position failAfter on
        // returns -1.
        if (self.failAfter >= 0 && (int64_t) self.position >= self.failAfter)
            return -1;

        // A read is capped by the request, the bytes left and chunkLimit, then by the distance to
        // failAfter. With 10 bytes, chunkLimit 4 and failAfter 6, reads return 4, then 2, then -1.
        // At the end of the data a read returns 0.
        auto count = std::min<uint64_t>({ size, self.bytes.size() - self.position, self.chunkLimit });

        if (self.failAfter >= 0)
            count = std::min<uint64_t>(count, (uint64_t) self.failAfter - self.position);

        std::memcpy(buffer, self.bytes.data() + self.position, count);
        self.position += count;
        return (int64_t) count;
    };
}

MemoryOutputStream::MemoryOutputStream(size_t chunkLimitIn, int64_t failAfterIn)
    : chunkLimit(chunkLimitIn), failAfter(failAfterIn)
{
    stream.ctx = this;
    stream.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
        auto& self = *static_cast<MemoryOutputStream*>(s->ctx);

        // A write fails once failAfter bytes are stored. A write that starts below that limit is
        // not cut at it, so stored bytes can exceed failAfter.
        if (self.failAfter >= 0 && (int64_t) self.bytes.size() >= self.failAfter)
            return -1;

        // Only up to chunkLimit bytes are taken per call. With chunkLimit 3, writing 5 bytes
        // stores 3 and returns 3, and the caller must write the rest.
        const auto count = std::min<uint64_t>(size, self.chunkLimit);
        const auto* data = static_cast<const uint8_t*>(buffer);
        self.bytes.insert(self.bytes.end(), data, data + count);
        return (int64_t) count;
    };
}

clap_event_transport_t makePlayingTransport(double bpm, double beats, double seconds)
{
    clap_event_transport_t transport {};
    transport.header = { sizeof(transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE
                      | CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING;
    // Positions are converted to CLAP's fixed-point beat and second units by their factors and
    // truncated.
    transport.song_pos_beats = (clap_beattime) (beats * (double) CLAP_BEATTIME_FACTOR);
    transport.song_pos_seconds = (clap_sectime) (seconds * (double) CLAP_SECTIME_FACTOR);
    transport.tempo = bpm;
    // Bar start and number stay at 0, with a 4/4 time signature.
    transport.bar_start = 0;
    transport.bar_number = 0;
    transport.tsig_num = 4;
    transport.tsig_denom = 4;
    return transport;
}

}  // namespace quenor::clap::test
