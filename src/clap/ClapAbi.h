/*
 * Declares, with C linkage, the CLAP structures, function-pointer tables, flag values and
 * identifier strings that a host and this plug-in pass across the shared-library boundary. Control
 * runs from the entry (init, then get_factory with CLAP_PLUGIN_FACTORY_ID) to the factory's
 * create_plugin, then through the plugin table's lifecycle calls, while optional features are
 * looked up by id string through get_extension and come back as const void* to be cast to the
 * matching table. Every callback takes the table it belongs to as its first argument, and
 * per-instance state travels in plugin_data or host_data. The static_asserts check the layout only
 * when building for x86-64; on any other target nothing is checked.
 */
#pragma once

// The part of the CLAP 1.2 C ABI that this plug-in and its test host use, declared here so the
// project needs no third-party headers. Layouts must match the ABI bit for bit; the static_asserts
// at the end pin sizes and offsets for x86-64 (LP64), the only target built.

#include <cstddef>
#include <cstdint>

extern "C" {

//==================================================================================================
// Basic types

struct clap_version_t
{
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

using clap_id = uint32_t;
// All bits set, 4294967295, marks "no id", for example an audio port with no in-place partner.
constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// Fixed sizes of the inline char arrays; a name must end with its terminating zero inside them, so
// it holds at most 255 characters.
constexpr uint32_t CLAP_NAME_SIZE = 256;
constexpr uint32_t CLAP_PATH_SIZE = 1024;

// The version this plug-in declares in its entry and descriptor.
constexpr clap_version_t CLAP_VERSION_1_2_7 { 1, 2, 7 };

//==================================================================================================
// Entry, factory, descriptor, host and plug-in

struct clap_plugin_entry_t
{
    // clap_version_t is 12 bytes with 4-byte alignment, so the first pointer after it lands at
    // offset 16, not 12; the asserts below pin those four bytes of padding in each struct that
    // starts with a version.
    clap_version_t clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    // Returns an untyped pointer that the caller casts according to the id string it asked for; an
    // unknown id gives null.
    const void* (*get_factory)(const char* factory_id);
};

struct clap_plugin_descriptor_t
{
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // Each string here is owned by the plug-in and has to stay valid as long as the descriptor is
    // used; features is a list of strings ending with a null pointer.
    const char* const* features;
};

struct clap_host_t
{
    clap_version_t clap_version;
    // Belongs to the host and is never read by the plug-in; the host finds its own state through
    // it when a callback passes the host table back.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension)(const clap_host_t* host, const char* extension_id);
    void (*request_restart)(const clap_host_t* host);
    void (*request_process)(const clap_host_t* host);
    void (*request_callback)(const clap_host_t* host);
};

// Declared ahead so that clap_plugin_t::process can name it; only a pointer to it is needed there.
struct clap_process_t;

struct clap_plugin_t
{
    const clap_plugin_descriptor_t* desc;
    // The plug-in's own per-instance state; every callback below receives the table and reaches
    // that state through this field.
    void* plugin_data;
    bool (*init)(const clap_plugin_t* plugin);
    void (*destroy)(const clap_plugin_t* plugin);
    // The min and max frame counts bound frames_count in every later process call, so buffers
    // sized here are large enough for any block.
    bool (*activate)(const clap_plugin_t* plugin, double sample_rate, uint32_t min_frames_count,
                     uint32_t max_frames_count);
    void (*deactivate)(const clap_plugin_t* plugin);
    bool (*start_processing)(const clap_plugin_t* plugin);
    void (*stop_processing)(const clap_plugin_t* plugin);
    void (*reset)(const clap_plugin_t* plugin);
    // Returns one of the CLAP_PROCESS_* values declared further down.
    int32_t (*process)(const clap_plugin_t* plugin, const clap_process_t* process);
    const void* (*get_extension)(const clap_plugin_t* plugin, const char* id);
    void (*on_main_thread)(const clap_plugin_t* plugin);
};

// Ids are matched by string content, since the host passes its own copy of the text and a pointer
// comparison would fail.
constexpr const char* CLAP_PLUGIN_FACTORY_ID = "clap.plugin-factory";

struct clap_plugin_factory_t
{
    uint32_t (*get_plugin_count)(const clap_plugin_factory_t* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const clap_plugin_factory_t* factory,
                                                             uint32_t index);
    // Returns null when plugin_id matches no descriptor; the returned table still needs its init
    // call before any other use.
    const clap_plugin_t* (*create_plugin)(const clap_plugin_factory_t* factory, const clap_host_t* host,
                                          const char* plugin_id);
};

//==================================================================================================
// Events

constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// Bit flags for clap_event_header_t::flags, so several can be combined with bitwise or.
enum : uint32_t
{
    CLAP_EVENT_IS_LIVE = 1u << 0,
    CLAP_EVENT_DONT_RECORD = 1u << 1,
};

// Type numbers are only meaningful when space_id is CLAP_CORE_EVENT_SPACE_ID; an event from
// another space can reuse the same numbers for other things.
enum : uint16_t
{
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

struct clap_event_header_t
{
    // Total size of the event in bytes, header included, which lets a reader skip a type it does
    // not know; time is the sample offset within the current block.
    uint32_t size;
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

struct clap_event_param_value_t
{
    clap_event_header_t header;
    clap_id param_id;
    // The cookie is pointer-aligned, so after the 4-byte param_id at 16 it sits at 24; the three
    // int16 fields end at 42 and value is padded to 48, giving 56 bytes in all.
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

struct clap_event_param_gesture_t
{
    clap_event_header_t header;
    // All fields are 4-byte, so no padding: 16 + 4 = 20 bytes.
    clap_id param_id;
};

// Fixed-point time: beats and seconds are both scaled by 2^31.
using clap_beattime = int64_t;
using clap_sectime = int64_t;
// A position of 1.5 beats is stored as 1.5 * 2147483648 = 3221225472; dividing by the factor gives
// the beats back.
constexpr int64_t CLAP_BEATTIME_FACTOR = int64_t { 1 } << 31;
constexpr int64_t CLAP_SECTIME_FACTOR = int64_t { 1 } << 31;

enum : uint32_t
{
    CLAP_TRANSPORT_HAS_TEMPO = 1u << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1u << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1u << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1u << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1u << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1u << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1u << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1u << 7,
};

struct clap_event_transport_t
{
    clap_event_header_t header;
    // Only the fields whose CLAP_TRANSPORT_HAS_* bit is set here carry meaning; the others hold
    // whatever the host left in them.
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;
    double tempo_inc;  // per sample, until the next transport event
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    // The two uint16 fields at 100 and 102 end at 104, which is already a multiple of 8, so the
    // struct has no tail padding.
    uint16_t tsig_denom;
};

struct clap_input_events_t
{
    void* ctx;
    // get takes an index from 0 to size-1; the host's own list state is reached through ctx.
    uint32_t (*size)(const clap_input_events_t* list);
    const clap_event_header_t* (*get)(const clap_input_events_t* list, uint32_t index);
};

struct clap_output_events_t
{
    void* ctx;
    // Returns false when the host cannot take the event, so a caller has to check the result
    // before counting the event as sent.
    bool (*try_push)(const clap_output_events_t* list, const clap_event_header_t* event);
};

//==================================================================================================
// Processing

enum : int32_t
{
    // Zero is the error value, so a process function returning a zero-initialised status reports
    // failure.
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

struct clap_audio_buffer_t
{
    // For each port one of the two pointer arrays is used, chosen by the sample size, and indexed
    // by channel from 0 to channel_count-1.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit i set means channel i holds one value for the whole block; with 64 bits only the first
    // 64 channels can be flagged.
    uint64_t constant_mask;
};

struct clap_process_t
{
    int64_t steady_time;
    // frames_count sits at 8 right after steady_time; the 4 bytes of padding after it push
    // transport to 16.
    uint32_t frames_count;
    // Null when the host has no transport to report for this block.
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};

//==================================================================================================
// Streams

struct clap_istream_t
{
    void* ctx;
    // A read can return fewer bytes than asked for, so a loader has to keep reading until it gets
    // 0 or -1.
    int64_t (*read)(const clap_istream_t* stream, void* buffer, uint64_t size);  // 0: end, -1: error
};

struct clap_ostream_t
{
    void* ctx;
    // A write can also take fewer bytes than given, so a saver has to loop over the rest until all
    // are written or -1 comes back.
    int64_t (*write)(const clap_ostream_t* stream, const void* buffer, uint64_t size);  // -1: error
};

//==================================================================================================
// Extensions

constexpr const char* CLAP_EXT_AUDIO_PORTS = "clap.audio-ports";
constexpr const char* CLAP_EXT_NOTE_PORTS = "clap.note-ports";
constexpr const char* CLAP_EXT_NOTE_NAME = "clap.note-name";
constexpr const char* CLAP_EXT_PARAMS = "clap.params";
constexpr const char* CLAP_EXT_STATE = "clap.state";
constexpr const char* CLAP_EXT_LATENCY = "clap.latency";
constexpr const char* CLAP_EXT_TAIL = "clap.tail";
constexpr const char* CLAP_EXT_RENDER = "clap.render";
constexpr const char* CLAP_EXT_TRACK_INFO = "clap.track-info";
// Track-info has two ids; a get_extension that compares against both answers hosts asking by
// either name.
constexpr const char* CLAP_EXT_TRACK_INFO_COMPAT = "clap.track-info.draft/1";
constexpr const char* CLAP_EXT_TIMER_SUPPORT = "clap.timer-support";
constexpr const char* CLAP_EXT_POSIX_FD_SUPPORT = "clap.posix-fd-support";
constexpr const char* CLAP_EXT_GUI = "clap.gui";
constexpr const char* CLAP_EXT_THREAD_CHECK = "clap.thread-check";

// audio-ports
constexpr const char* CLAP_PORT_MONO = "mono";
// Port type strings are compared by content, like extension ids.
constexpr const char* CLAP_PORT_STEREO = "stereo";

enum : uint32_t
{
    // Flag bits for clap_audio_port_info_t::flags; several can be set together.
    CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

struct clap_audio_port_info_t
{
    clap_id id;
    // name starts at 4 and runs 256 bytes to 260, then flags and channel_count take 260 and 264,
    // port_type is padded to 272, and in_place_pair at 280 plus 4 bytes of padding gives 288.
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports_t
{
    uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
};

// note-ports
struct clap_note_port_info_t
{
    // Only 4-byte fields and chars, so 12 + 256 = 268 bytes with no padding.
    clap_id id;
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
};

struct clap_plugin_note_ports_t
{
    uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_note_port_info_t* info);
};

// note-name
struct clap_note_name_t
{
    // The widest field is 2 bytes, so 256 + 3 * 2 = 262 bytes with no tail padding.
    char name[CLAP_NAME_SIZE];
    int16_t port;
    int16_t key;
    int16_t channel;
};

struct clap_plugin_note_name_t
{
    uint32_t (*count)(const clap_plugin_t* plugin);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, clap_note_name_t* note_name);
};

// params
enum : uint32_t
{
    // Bit flags for clap_param_info_t::flags.
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1u << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1u << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1u << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1u << 9,
    CLAP_PARAM_IS_MODULATABLE = 1u << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1u << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1u << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1u << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1u << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
    CLAP_PARAM_IS_ENUM = 1u << 16,
};

enum : uint32_t
{
    // Passed to clap_host_params_t::rescan to say what the host has to read again.
    CLAP_PARAM_RESCAN_VALUES = 1u << 0,
    CLAP_PARAM_RESCAN_TEXT = 1u << 1,
    CLAP_PARAM_RESCAN_INFO = 1u << 2,
    CLAP_PARAM_RESCAN_ALL = 1u << 3,
};

struct clap_param_info_t
{
    clap_id id;
    uint32_t flags;
    // The pointer-aligned cookie at 8 puts name at 16; name (256) and module (1024) then reach
    // 1296, and the three doubles end at 1320.
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params_t
{
    uint32_t (*count)(const clap_plugin_t* plugin);
    // get_info takes an index from 0 to count-1, while get_value and the text calls take the
    // clap_id from that info, so index and id must not be mixed.
    bool (*get_info)(const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value)(const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    bool (*value_to_text)(const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer,
                          uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text,
                          double* out_value);
    // Carries parameter events in and out at times when no process call is running.
    void (*flush)(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};

struct clap_host_params_t
{
    void (*rescan)(const clap_host_t* host, uint32_t flags);
    void (*clear)(const clap_host_t* host, clap_id param_id, uint32_t flags);
    void (*request_flush)(const clap_host_t* host);
};

// state
struct clap_plugin_state_t
{
    bool (*save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
    // Both calls work through the stream tables above and return false on failure.
    bool (*load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
};

// latency
struct clap_plugin_latency_t
{
    // Reports the plug-in's latency in samples.
    uint32_t (*get)(const clap_plugin_t* plugin);
};

// tail
struct clap_plugin_tail_t
{
    // Reports in samples how long output continues after the input falls silent.
    uint32_t (*get)(const clap_plugin_t* plugin);
};

// render
enum : int32_t
{
    CLAP_RENDER_REALTIME = 0,
    // The two values accepted by clap_plugin_render_t::set.
    CLAP_RENDER_OFFLINE = 1,
};

struct clap_plugin_render_t
{
    bool (*has_hard_realtime_requirement)(const clap_plugin_t* plugin);
    bool (*set)(const clap_plugin_t* plugin, int32_t mode);
};

// track-info
struct clap_color_t
{
    // Four single bytes, alpha first, with no padding.
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

enum : uint64_t
{
    // The enum is 64 bits wide to match the uint64_t flags field of clap_track_info_t.
    CLAP_TRACK_INFO_HAS_TRACK_NAME = 1u << 0,
    CLAP_TRACK_INFO_HAS_TRACK_COLOR = 1u << 1,
    CLAP_TRACK_INFO_HAS_AUDIO_CHANNEL = 1u << 2,
    CLAP_TRACK_INFO_IS_FOR_RETURN_TRACK = 1u << 3,
    CLAP_TRACK_INFO_IS_FOR_BUS = 1u << 4,
    CLAP_TRACK_INFO_IS_FOR_MASTER = 1u << 5,
};

struct clap_track_info_t
{
    uint64_t flags;
    char name[CLAP_NAME_SIZE];
    // name ends at 264 after the 8-byte flags, color takes 4 bytes to 268, the int32 count to 272,
    // and the pointer ends the struct at 280.
    clap_color_t color;
    int32_t audio_channel_count;
    const char* audio_port_type;
};

struct clap_plugin_track_info_t
{
    void (*changed)(const clap_plugin_t* plugin);
};

struct clap_host_track_info_t
{
    bool (*get)(const clap_host_t* host, clap_track_info_t* info);
};

// timer-support
struct clap_plugin_timer_support_t
{
    void (*on_timer)(const clap_plugin_t* plugin, clap_id timer_id);
};

struct clap_host_timer_support_t
{
    // On success the new timer's id is written through timer_id; that id comes back in on_timer.
    bool (*register_timer)(const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host_t* host, clap_id timer_id);
};

// posix-fd-support
enum : uint32_t
{
    // Bit flags, combined for register_fd and modify_fd and reported back in on_fd.
    CLAP_POSIX_FD_READ = 1u << 0,
    CLAP_POSIX_FD_WRITE = 1u << 1,
    CLAP_POSIX_FD_ERROR = 1u << 2,
};

struct clap_plugin_posix_fd_support_t
{
    void (*on_fd)(const clap_plugin_t* plugin, int fd, uint32_t flags);
};

struct clap_host_posix_fd_support_t
{
    bool (*register_fd)(const clap_host_t* host, int fd, uint32_t flags);
    bool (*modify_fd)(const clap_host_t* host, int fd, uint32_t flags);
    bool (*unregister_fd)(const clap_host_t* host, int fd);
};

// thread-check
struct clap_host_thread_check_t
{
    // Lets the plug-in ask the host which thread it is running on.
    bool (*is_main_thread)(const clap_host_t* host);
    bool (*is_audio_thread)(const clap_host_t* host);
};

// gui
constexpr const char* CLAP_WINDOW_API_WIN32 = "win32";
// api is compared by content against these strings to choose which union member below holds the
// handle.
constexpr const char* CLAP_WINDOW_API_COCOA = "cocoa";
constexpr const char* CLAP_WINDOW_API_X11 = "x11";
constexpr const char* CLAP_WINDOW_API_WAYLAND = "wayland";

using clap_xwnd = unsigned long;

struct clap_window_t
{
    const char* api;
    union
    {
        void* cocoa;
        // clap_xwnd is unsigned long, which is 8 bytes on LP64 as asserted below, so every union
        // member is 8 bytes and the union sits at offset 8.
        clap_xwnd x11;
        void* win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints_t
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    // Three bools take bytes 0 to 2 and one byte of padding puts the first uint32 at 4, giving 12
    // bytes.
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

struct clap_plugin_gui_t
{
    bool (*is_api_supported)(const clap_plugin_t* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin_t* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin_t* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin_t* plugin);
    bool (*set_scale)(const clap_plugin_t* plugin, double scale);
    bool (*get_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const clap_plugin_t* plugin);
    bool (*get_resize_hints)(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    bool (*adjust_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(const clap_plugin_t* plugin, const clap_window_t* window);
    bool (*set_transient)(const clap_plugin_t* plugin, const clap_window_t* window);
    void (*suggest_title)(const clap_plugin_t* plugin, const char* title);
    bool (*show)(const clap_plugin_t* plugin);
    bool (*hide)(const clap_plugin_t* plugin);
};

struct clap_host_gui_t
{
    void (*resize_hints_changed)(const clap_host_t* host);
    bool (*request_resize)(const clap_host_t* host, uint32_t width, uint32_t height);
    bool (*request_show)(const clap_host_t* host);
    bool (*request_hide)(const clap_host_t* host);
    void (*closed)(const clap_host_t* host, bool was_destroyed);
};

}  // extern "C"

//==================================================================================================
// The layout on x86-64, from the ABI's C declarations.

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(void*) == 8 && sizeof(unsigned long) == 8 && sizeof(bool) == 1);

// Three 4-byte fields, 12 bytes, with no padding.
static_assert(sizeof(clap_version_t) == 12);

// 12 bytes of version, 4 of padding, then three 8-byte pointers: 16 + 24 = 40.
static_assert(sizeof(clap_plugin_entry_t) == 40);
static_assert(offsetof(clap_plugin_entry_t, init) == 16);
static_assert(offsetof(clap_plugin_entry_t, deinit) == 24);
static_assert(offsetof(clap_plugin_entry_t, get_factory) == 32);

// 16 bytes before id, then nine 8-byte pointers: 16 + 72 = 88.
static_assert(sizeof(clap_plugin_descriptor_t) == 88);
static_assert(offsetof(clap_plugin_descriptor_t, id) == 16);
static_assert(offsetof(clap_plugin_descriptor_t, version) == 64);
static_assert(offsetof(clap_plugin_descriptor_t, description) == 72);
static_assert(offsetof(clap_plugin_descriptor_t, features) == 80);

// host_data at 16, four string pointers from 24 to 56, then four function pointers end at 88.
static_assert(sizeof(clap_host_t) == 88);
static_assert(offsetof(clap_host_t, host_data) == 16);
static_assert(offsetof(clap_host_t, get_extension) == 56);
static_assert(offsetof(clap_host_t, request_callback) == 80);

// Twelve 8-byte pointers with no version in front: 96 bytes.
static_assert(sizeof(clap_plugin_t) == 96);
static_assert(offsetof(clap_plugin_t, plugin_data) == 8);
static_assert(offsetof(clap_plugin_t, init) == 16);
static_assert(offsetof(clap_plugin_t, activate) == 32);
static_assert(offsetof(clap_plugin_t, process) == 72);
static_assert(offsetof(clap_plugin_t, get_extension) == 80);
static_assert(offsetof(clap_plugin_t, on_main_thread) == 88);

static_assert(sizeof(clap_plugin_factory_t) == 24);

// 4 + 4 + 2 + 2 + 4 = 16 bytes, so every event body starts at offset 16.
static_assert(sizeof(clap_event_header_t) == 16);
static_assert(offsetof(clap_event_header_t, time) == 4);
static_assert(offsetof(clap_event_header_t, space_id) == 8);
static_assert(offsetof(clap_event_header_t, type) == 10);
static_assert(offsetof(clap_event_header_t, flags) == 12);

static_assert(sizeof(clap_event_param_value_t) == 56);
static_assert(offsetof(clap_event_param_value_t, param_id) == 16);
static_assert(offsetof(clap_event_param_value_t, cookie) == 24);
static_assert(offsetof(clap_event_param_value_t, note_id) == 32);
static_assert(offsetof(clap_event_param_value_t, port_index) == 36);
static_assert(offsetof(clap_event_param_value_t, channel) == 38);
static_assert(offsetof(clap_event_param_value_t, key) == 40);
static_assert(offsetof(clap_event_param_value_t, value) == 48);

static_assert(sizeof(clap_event_param_gesture_t) == 20);
static_assert(offsetof(clap_event_param_gesture_t, param_id) == 16);

// header 16, flags 4 plus 4 padding to 24, eight 8-byte fields to 88, bar_start to 96, then 4 + 2
// + 2 ends at 104.
static_assert(sizeof(clap_event_transport_t) == 104);
static_assert(offsetof(clap_event_transport_t, flags) == 16);
static_assert(offsetof(clap_event_transport_t, song_pos_beats) == 24);
static_assert(offsetof(clap_event_transport_t, song_pos_seconds) == 32);
static_assert(offsetof(clap_event_transport_t, tempo) == 40);
static_assert(offsetof(clap_event_transport_t, tempo_inc) == 48);
static_assert(offsetof(clap_event_transport_t, loop_start_beats) == 56);
static_assert(offsetof(clap_event_transport_t, loop_end_seconds) == 80);
static_assert(offsetof(clap_event_transport_t, bar_start) == 88);
static_assert(offsetof(clap_event_transport_t, bar_number) == 96);
static_assert(offsetof(clap_event_transport_t, tsig_num) == 100);
static_assert(offsetof(clap_event_transport_t, tsig_denom) == 102);

static_assert(sizeof(clap_input_events_t) == 24);
static_assert(sizeof(clap_output_events_t) == 16);

static_assert(sizeof(clap_audio_buffer_t) == 32);
static_assert(offsetof(clap_audio_buffer_t, data64) == 8);
static_assert(offsetof(clap_audio_buffer_t, channel_count) == 16);
static_assert(offsetof(clap_audio_buffer_t, latency) == 20);
static_assert(offsetof(clap_audio_buffer_t, constant_mask) == 24);

// 8 + 4 + 4 padding, three pointers to 40, two uint32 to 48, two pointers to 64.
static_assert(sizeof(clap_process_t) == 64);
static_assert(offsetof(clap_process_t, frames_count) == 8);
static_assert(offsetof(clap_process_t, transport) == 16);
static_assert(offsetof(clap_process_t, audio_inputs) == 24);
static_assert(offsetof(clap_process_t, audio_outputs) == 32);
static_assert(offsetof(clap_process_t, audio_inputs_count) == 40);
static_assert(offsetof(clap_process_t, audio_outputs_count) == 44);
static_assert(offsetof(clap_process_t, in_events) == 48);
static_assert(offsetof(clap_process_t, out_events) == 56);

static_assert(sizeof(clap_istream_t) == 16);
static_assert(sizeof(clap_ostream_t) == 16);

static_assert(sizeof(clap_audio_port_info_t) == 288);
static_assert(offsetof(clap_audio_port_info_t, name) == 4);
static_assert(offsetof(clap_audio_port_info_t, flags) == 260);
static_assert(offsetof(clap_audio_port_info_t, channel_count) == 264);
static_assert(offsetof(clap_audio_port_info_t, port_type) == 272);
static_assert(offsetof(clap_audio_port_info_t, in_place_pair) == 280);

static_assert(sizeof(clap_note_port_info_t) == 268);
static_assert(offsetof(clap_note_port_info_t, name) == 12);
static_assert(sizeof(clap_note_name_t) == 262);

// 4 + 4 + 8 + 256 + 1024 = 1296, then three doubles add 24 for 1320.
static_assert(sizeof(clap_param_info_t) == 1320);
static_assert(offsetof(clap_param_info_t, flags) == 4);
static_assert(offsetof(clap_param_info_t, cookie) == 8);
static_assert(offsetof(clap_param_info_t, name) == 16);
static_assert(offsetof(clap_param_info_t, module) == 272);
static_assert(offsetof(clap_param_info_t, min_value) == 1296);
static_assert(offsetof(clap_param_info_t, max_value) == 1304);
static_assert(offsetof(clap_param_info_t, default_value) == 1312);

static_assert(sizeof(clap_plugin_params_t) == 48);
static_assert(sizeof(clap_host_params_t) == 24);

static_assert(sizeof(clap_track_info_t) == 280);
static_assert(offsetof(clap_track_info_t, name) == 8);
static_assert(offsetof(clap_track_info_t, color) == 264);
static_assert(offsetof(clap_track_info_t, audio_channel_count) == 268);
static_assert(offsetof(clap_track_info_t, audio_port_type) == 272);

static_assert(sizeof(clap_window_t) == 16);
static_assert(offsetof(clap_window_t, x11) == 8);

static_assert(sizeof(clap_gui_resize_hints_t) == 12);
static_assert(offsetof(clap_gui_resize_hints_t, aspect_ratio_width) == 4);
static_assert(offsetof(clap_gui_resize_hints_t, aspect_ratio_height) == 8);

// Fifteen function pointers and nothing else, so the size is a plain multiple of the pointer size.
static_assert(sizeof(clap_plugin_gui_t) == 15 * sizeof(void*));
static_assert(sizeof(clap_host_gui_t) == 5 * sizeof(void*));
static_assert(sizeof(clap_host_timer_support_t) == 16);
static_assert(sizeof(clap_host_posix_fd_support_t) == 24);
#endif
