/*
 * Describes the binary contract between host and plug-in as plain structs, function-pointer tables
 * and string ids. A host starts at clap_plugin_entry, asks it for the factory by id and gets a
 * clap_plugin from that factory; from there, both sides find optional features by passing an
 * extension id to get_extension and casting the returned pointer to the matching table. Extension
 * tables named clap_plugin_ are filled in by the plug-in and called by the host, those named
 * clap_host_ the other way round. Their functions take the owning object as first argument, so the
 * callee can find its own state without globals. Audio, events and saved state travel through
 * small host-provided structs handed in with a call.
 */
#pragma once

// The parts of the CLAP 1.2 C ABI that the Quorvel plug-in uses, declared by
// this project. Hosts are built against the official headers, so every layout,
// constant and id string here has to match them exactly; the static_asserts at
// the end pin the x86-64 layouts so that a slip shows at compile time.

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Version -----------------------------------------------------------------
struct clap_version
{
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
using clap_version_t = clap_version; // lets structs name their member clap_version

// Goes into both the descriptor and clap_entry, where a host reads it to judge compatibility
// before it relies on the rest of either struct.
inline constexpr clap_version quorvelClapVersion { 1, 2, 0 };

// Sizes the char arrays embedded in structs, terminator included, so it is part of the layout: in
// clap_audio_port_info, flags sits at 4 + 256 = 260.
inline constexpr uint32_t CLAP_NAME_SIZE = 256;
// Also baked into a layout: in clap_param_info, module starts at 272, so min_value lands at 272 +
// 1024 = 1296.
inline constexpr uint32_t CLAP_PATH_SIZE = 1024;

using clap_id = uint32_t;
// Marks "no id", for instance an audio port without an in-place partner, so no real port or
// parameter may use this value.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// ---- Events ------------------------------------------------------------------
struct clap_event_header
{
    uint32_t size;     // size of the whole event, this header included
    uint32_t time;     // sample offset within the block
    // A type number has meaning only within its space, so a reader has to check space_id before it
    // compares type.
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

// The event type numbers below belong to this space; the same number in another space is a
// different event.
inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// The numbers are fixed by the ABI and not consecutive here; renumbering them would make the two
// sides misread each other's events.
inline constexpr uint16_t CLAP_EVENT_PARAM_VALUE = 5;
// Begin and end bracket a user's drag of one parameter, so that the host can record the values
// between them as a single gesture. Each begin needs its matching end.
inline constexpr uint16_t CLAP_EVENT_PARAM_GESTURE_BEGIN = 7;
inline constexpr uint16_t CLAP_EVENT_PARAM_GESTURE_END = 8;

// The header comes first, so a pointer to the header is also a pointer to the whole event and can
// be cast once space_id and type have been checked.
struct clap_event_param_value
{
    clap_event_header header;
    clap_id param_id;
    // The pointer the plug-in itself handed out in clap_param_info, given back to save a lookup by
    // id. It may be null, in which case param_id has to do.
    void* cookie;
    int32_t note_id;   // -1 = any
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

// Carries no value, only which parameter is meant; whether it begins or ends the gesture is told
// by the type in the header.
struct clap_event_param_gesture
{
    clap_event_header header;
    clap_id param_id;
};

// A list the host owns and implements. The functions are called with the list itself as argument,
// as in list->size(list), and ctx is the host's private data.
struct clap_input_events
{
    void* ctx;
    uint32_t (*size)(const clap_input_events* list);
    // Returns just the header, whose size and type tell how much more may be read behind it. Valid
    // indexes run from 0 to size(list) - 1.
    const clap_event_header* (*get)(const clap_input_events* list, uint32_t index);
};

struct clap_output_events
{
    void* ctx;
    // Returns false when the host could not take the event, for example because its queue is full,
    // so the result decides whether the event still has to be sent later.
    bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// Only passed through; the plug-in never reads the transport.
struct clap_event_transport;

// ---- Audio buffers and process -----------------------------------------------
struct clap_audio_buffer
{
    // One pointer per channel, each to frames_count samples. A host fills in either data32 or
    // data64, and uses the 64-bit one only for ports that announced
    // CLAP_AUDIO_PORT_SUPPORTS_64BITS.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // One bit per channel, set when all samples of that channel in the block are equal; 0b11 means
    // both channels of a stereo buffer are constant. It is a hint, and the buffer still has to
    // hold the samples.
    uint64_t constant_mask;
};

// Everything for one block. The pointers in it are lent for the duration of the process call and
// must not be kept.
struct clap_process
{
    // A running sample counter for the stream, or -1 when the host has none to offer.
    int64_t steady_time;
    // Lies within the minimum and maximum that were passed to activate, which is what allows
    // buffers to be allocated there and not while processing.
    uint32_t frames_count;
    const clap_event_transport* transport;
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    // Number of ports, not channels; the channels are counted inside each clap_audio_buffer.
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

using clap_process_status = int32_t;
// Tells the host that processing failed and that the output buffers should be discarded.
inline constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;

// ---- Host --------------------------------------------------------------------
struct clap_host
{
    // factoryCreate reads major from here and refuses a host below version 1 before it builds an
    // instance.
    clap_version_t clap_version;
    // Private to the host; the plug-in passes the clap_host pointer back and leaves this alone.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Returns null for an extension the host does not offer, so the result has to be checked
    // before it is used as a table.
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    // Asks for a deactivate and a new activate, which the host carries out later; it does not
    // happen inside the call.
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    // Leads to a later on_main_thread call on the plug-in, the way to move work from the audio
    // thread to the main thread.
    void (*request_callback)(const clap_host* host);
};

// ---- Plug-in -----------------------------------------------------------------
struct clap_plugin_descriptor
{
    clap_version_t clap_version;
    // The plug-in's identity: factoryCreate compares the requested id with this string exactly,
    // and hosts store it in projects, so changing it makes existing projects lose the plug-in.
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features; // null-terminated
};

// One instance as the host sees it. The calls follow a fixed order: init, activate,
// start_processing, process for each block, stop_processing, deactivate, destroy; activate to
// deactivate may repeat within one life.
struct clap_plugin
{
    const clap_plugin_descriptor* desc;
    // Reserved for the plug-in, which can reach its own object from here when a C callback hands
    // it nothing but the clap_plugin pointer.
    void* plugin_data;
    // On false the instance is unusable and the host's next step is destroy.
    bool (*init)(const clap_plugin* plugin);
    void (*destroy)(const clap_plugin* plugin);
    // The place for allocations that depend on sample rate or block size, since process must not
    // allocate on the audio thread.
    bool (*activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                     uint32_t max_frames_count);
    void (*deactivate)(const clap_plugin* plugin);
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    void (*reset)(const clap_plugin* plugin);
    // Runs on the audio thread, while the gui, state and most other extension calls come on the
    // main thread; data shared between them needs care.
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    void (*on_main_thread)(const clap_plugin* plugin);
};

// ---- Factory and entry -------------------------------------------------------
inline constexpr const char* CLAP_PLUGIN_FACTORY_ID = "clap.plugin-factory";

// The host lists descriptors by index and then creates by id string, so the two calls have to
// agree on the id.
struct clap_plugin_factory
{
    uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory, uint32_t index);
    const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                        const char* plugin_id);
};

// The type of the exported clap_entry symbol, which the host looks up after loading the library.
// init comes before get_factory, and deinit after the last use.
struct clap_plugin_entry
{
    clap_version_t clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)(void);
    const void* (*get_factory)(const char* factory_id);
};

// ---- Extension: audio ports --------------------------------------------------
inline constexpr const char* CLAP_EXT_AUDIO_PORTS = "clap.audio-ports";
// Port types are compared as text, not by pointer, so host and plug-in can each hold their own
// copy.
inline constexpr const char* CLAP_PORT_STEREO = "stereo";

inline constexpr uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1u << 0;
inline constexpr uint32_t CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1;

struct clap_audio_port_info
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    // A pointer and not an embedded array, so the string has to outlive the call that fills in the
    // struct; a literal does.
    const char* port_type;
    // The id of the port on the other side that may share its buffer with this one, or
    // CLAP_INVALID_ID if input and output must stay separate.
    clap_id in_place_pair;
};

// Inputs and outputs are numbered separately: is_input selects the list, and index counts from 0
// within it.
struct clap_plugin_audio_ports
{
    uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};

// ---- Extension: parameters ---------------------------------------------------
inline constexpr const char* CLAP_EXT_PARAMS = "clap.params";

// Bit positions are set by the ABI, which is why they jump from 0 to 2 and from 5 to 16; new flags
// must take their official bit, not the next free one.
inline constexpr uint32_t CLAP_PARAM_IS_STEPPED = 1u << 0;
inline constexpr uint32_t CLAP_PARAM_IS_HIDDEN = 1u << 2;
inline constexpr uint32_t CLAP_PARAM_IS_READONLY = 1u << 3;
inline constexpr uint32_t CLAP_PARAM_IS_BYPASS = 1u << 4;
inline constexpr uint32_t CLAP_PARAM_IS_AUTOMATABLE = 1u << 5;
// Refines a stepped parameter, so it goes together with CLAP_PARAM_IS_STEPPED.
inline constexpr uint32_t CLAP_PARAM_IS_ENUM = 1u << 16;

inline constexpr uint32_t CLAP_PARAM_RESCAN_VALUES = 1u << 0;

// The plug-in fills this in for the host. The id has to stay the same across releases, since saved
// automation refers to it, while the index passed to get_info may change.
struct clap_param_info
{
    clap_id id;
    uint32_t flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    // Values are exchanged in this plain range, not normalised to 0 to 1.
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params
{
    uint32_t (*count)(const clap_plugin* plugin);
    // Takes a position from 0 to count - 1, unlike the functions after it, which take the
    // parameter's id. Both are plain uint32_t, so mixing them up compiles.
    bool (*get_info)(const clap_plugin* plugin, uint32_t param_index, clap_param_info* param_info);
    bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* out_value);
    // The capacity counts the terminating zero: a buffer of 16 holds at most 15 characters of
    // text.
    bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                          uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* param_value_text,
                          double* out_value);
    // Exchanges parameter events without audio while no process call is running; it does not run
    // at the same time as process.
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

struct clap_host_params
{
    void (*rescan)(const clap_host* host, uint32_t flags);
    void (*clear)(const clap_host* host, clap_id param_id, uint32_t flags);
    // Asks the host to call flush, or process if it is running anyway, so that pending changes get
    // out even while audio stands still.
    void (*request_flush)(const clap_host* host);
};

// ---- Extension: state --------------------------------------------------------
inline constexpr const char* CLAP_EXT_STATE = "clap.state";

// A read may return fewer bytes than asked for without being at the end, so loading has to loop
// until it gets 0 or an error.
struct clap_istream
{
    void* ctx;
    // Bytes read, 0 at the end of the stream, -1 on error.
    int64_t (*read)(const clap_istream* stream, void* buffer, uint64_t size);
};

// A write may also take just part of the buffer; the caller continues from the returned count, for
// instance at byte 4096 of 10000.
struct clap_ostream
{
    void* ctx;
    // Bytes written, -1 on error.
    int64_t (*write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};

struct clap_plugin_state
{
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

// ---- Extension: latency ------------------------------------------------------
inline constexpr const char* CLAP_EXT_LATENCY = "clap.latency";

struct clap_plugin_latency
{
    // In samples at the active sample rate.
    uint32_t (*get)(const clap_plugin* plugin);
};

// ---- Extension: tail ---------------------------------------------------------
inline constexpr const char* CLAP_EXT_TAIL = "clap.tail";

struct clap_plugin_tail
{
    // Samples; INT32_MAX or more means an infinite tail.
    uint32_t (*get)(const clap_plugin* plugin);
};

struct clap_host_tail
{
    void (*changed)(const clap_host* host);
};

// ---- Extension: gui ----------------------------------------------------------
inline constexpr const char* CLAP_EXT_GUI = "clap.gui";
// X11 sizes are physical pixels; the window is embedded by reparenting.
inline constexpr const char* CLAP_WINDOW_API_X11 = "x11";

using clap_xwnd = unsigned long;

// A tagged union: api names the window system and thereby the member that is valid.
// EditorWindow::setParent compares it with CLAP_WINDOW_API_X11 before it reads x11.
struct clap_window
{
    const char* api;
    union
    {
        void* cocoa;
        // An X11 window id, not a pointer. It is as wide as the pointers next to it on 64-bit
        // Linux, hence the 16-byte struct.
        clap_xwnd x11;
        void* win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio; // only when both directions can resize
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

// The host calls create first, then optionally set_scale, then set_parent and show. The order of
// the members is the ABI, and EditorWindow::extension fills them by position.
struct clap_plugin_gui
{
    bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin* plugin);
    bool (*set_scale)(const clap_plugin* plugin, double scale);
    bool (*get_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const clap_plugin* plugin);
    bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    // Turns a size the host has in mind into the nearest one the plug-in accepts, without applying
    // it; set_size then applies it.
    bool (*adjust_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const clap_plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title)(const clap_plugin* plugin, const char* title);
    bool (*show)(const clap_plugin* plugin);
    bool (*hide)(const clap_plugin* plugin);
};

struct clap_host_gui
{
    void (*resize_hints_changed)(const clap_host* host);
    // True means the host accepts the size. It need not call set_size afterwards, so the plug-in
    // has to resize its own window.
    bool (*request_resize)(const clap_host* host, uint32_t width, uint32_t height);
    bool (*request_show)(const clap_host* host);
    bool (*request_hide)(const clap_host* host);
    // With was_destroyed set, the host answers by calling the plug-in's gui destroy.
    void (*closed)(const clap_host* host, bool was_destroyed);
};

// ---- Extension: timer support ------------------------------------------------
inline constexpr const char* CLAP_EXT_TIMER_SUPPORT = "clap.timer-support";

struct clap_plugin_timer_support
{
    void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};

struct clap_host_timer_support
{
    // Writes the id that on_timer later receives and that unregister_timer needs, so it has to be
    // kept.
    bool (*register_timer)(const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};

// ---- Extension: POSIX file descriptors ----------------------------------------
inline constexpr const char* CLAP_EXT_POSIX_FD_SUPPORT = "clap.posix-fd-support";

using clap_posix_fd_flags = uint32_t;
// The flags can be combined, both when registering and when on_fd reports what is ready.
inline constexpr clap_posix_fd_flags CLAP_POSIX_FD_READ = 1u << 0;
inline constexpr clap_posix_fd_flags CLAP_POSIX_FD_WRITE = 1u << 1;
inline constexpr clap_posix_fd_flags CLAP_POSIX_FD_ERROR = 1u << 2;

struct clap_plugin_posix_fd_support
{
    // Level-triggered: called again for as long as the fd stays ready.
    void (*on_fd)(const clap_plugin* plugin, int fd, clap_posix_fd_flags flags);
};

struct clap_host_posix_fd_support
{
    bool (*register_fd)(const clap_host* host, int fd, clap_posix_fd_flags flags);
    bool (*modify_fd)(const clap_host* host, int fd, clap_posix_fd_flags flags);
    bool (*unregister_fd)(const clap_host* host, int fd);
};

} // extern "C"

// ---- Layout checks (x86-64, the official headers' sizes and offsets) ----------
#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(clap_version) == 12);

// 4 + 4 + 2 + 2 + 4 bytes with no padding; every event starts with these 16 bytes.
static_assert(sizeof(clap_event_header) == 16);
static_assert(offsetof(clap_event_header, time) == 4);
static_assert(offsetof(clap_event_header, space_id) == 8);
static_assert(offsetof(clap_event_header, type) == 10);
static_assert(offsetof(clap_event_header, flags) == 12);

// The header's 16 and param_id's 4 end at 20, so 4 bytes of padding bring cookie to 24. key ends
// at 42, and 6 more bring the double to 48.
static_assert(sizeof(clap_event_param_value) == 56);
static_assert(offsetof(clap_event_param_value, param_id) == 16);
static_assert(offsetof(clap_event_param_value, cookie) == 24);
static_assert(offsetof(clap_event_param_value, note_id) == 32);
static_assert(offsetof(clap_event_param_value, port_index) == 36);
static_assert(offsetof(clap_event_param_value, channel) == 38);
static_assert(offsetof(clap_event_param_value, key) == 40);
static_assert(offsetof(clap_event_param_value, value) == 48);

static_assert(sizeof(clap_event_param_gesture) == 20);
static_assert(offsetof(clap_event_param_gesture, param_id) == 16);

static_assert(sizeof(clap_input_events) == 24);
static_assert(sizeof(clap_output_events) == 16);

static_assert(sizeof(clap_audio_buffer) == 32);
static_assert(offsetof(clap_audio_buffer, data64) == 8);
static_assert(offsetof(clap_audio_buffer, channel_count) == 16);
static_assert(offsetof(clap_audio_buffer, latency) == 20);
static_assert(offsetof(clap_audio_buffer, constant_mask) == 24);

// frames_count ends at 12, and 4 bytes of padding follow before the first pointer. The two port
// counts share one 8-byte slot at 40.
static_assert(sizeof(clap_process) == 64);
static_assert(offsetof(clap_process, frames_count) == 8);
static_assert(offsetof(clap_process, transport) == 16);
static_assert(offsetof(clap_process, audio_inputs) == 24);
static_assert(offsetof(clap_process, audio_outputs) == 32);
static_assert(offsetof(clap_process, audio_inputs_count) == 40);
static_assert(offsetof(clap_process, audio_outputs_count) == 44);
static_assert(offsetof(clap_process, in_events) == 48);
static_assert(offsetof(clap_process, out_events) == 56);

// The 12-byte version is padded to 16, then nine 8-byte pointers follow: 16 + 72 = 88.
static_assert(sizeof(clap_host) == 88);
static_assert(offsetof(clap_host, host_data) == 16);
static_assert(offsetof(clap_host, name) == 24);
static_assert(offsetof(clap_host, version) == 48);
static_assert(offsetof(clap_host, get_extension) == 56);
static_assert(offsetof(clap_host, request_restart) == 64);
static_assert(offsetof(clap_host, request_process) == 72);
static_assert(offsetof(clap_host, request_callback) == 80);

static_assert(sizeof(clap_plugin_descriptor) == 88);
static_assert(offsetof(clap_plugin_descriptor, id) == 16);
static_assert(offsetof(clap_plugin_descriptor, name) == 24);
static_assert(offsetof(clap_plugin_descriptor, vendor) == 32);
static_assert(offsetof(clap_plugin_descriptor, version) == 64);
static_assert(offsetof(clap_plugin_descriptor, description) == 72);
static_assert(offsetof(clap_plugin_descriptor, features) == 80);

static_assert(sizeof(clap_plugin) == 96);
static_assert(offsetof(clap_plugin, plugin_data) == 8);
static_assert(offsetof(clap_plugin, init) == 16);
static_assert(offsetof(clap_plugin, destroy) == 24);
static_assert(offsetof(clap_plugin, activate) == 32);
static_assert(offsetof(clap_plugin, deactivate) == 40);
static_assert(offsetof(clap_plugin, start_processing) == 48);
static_assert(offsetof(clap_plugin, stop_processing) == 56);
static_assert(offsetof(clap_plugin, reset) == 64);
static_assert(offsetof(clap_plugin, process) == 72);
static_assert(offsetof(clap_plugin, get_extension) == 80);
static_assert(offsetof(clap_plugin, on_main_thread) == 88);

static_assert(sizeof(clap_plugin_factory) == 24);
static_assert(sizeof(clap_plugin_entry) == 40);
static_assert(offsetof(clap_plugin_entry, init) == 16);
static_assert(offsetof(clap_plugin_entry, deinit) == 24);
static_assert(offsetof(clap_plugin_entry, get_factory) == 32);

// channel_count ends at 268 and port_type needs a multiple of 8, so it starts at 272; the last id
// is padded from 284 to 288.
static_assert(sizeof(clap_audio_port_info) == 288);
static_assert(offsetof(clap_audio_port_info, name) == 4);
static_assert(offsetof(clap_audio_port_info, flags) == 260);
static_assert(offsetof(clap_audio_port_info, channel_count) == 264);
static_assert(offsetof(clap_audio_port_info, port_type) == 272);
static_assert(offsetof(clap_audio_port_info, in_place_pair) == 280);
static_assert(sizeof(clap_plugin_audio_ports) == 16);

static_assert(sizeof(clap_param_info) == 1320);
static_assert(offsetof(clap_param_info, flags) == 4);
static_assert(offsetof(clap_param_info, cookie) == 8);
static_assert(offsetof(clap_param_info, name) == 16);
static_assert(offsetof(clap_param_info, module) == 272);
static_assert(offsetof(clap_param_info, min_value) == 1296);
static_assert(offsetof(clap_param_info, max_value) == 1304);
static_assert(offsetof(clap_param_info, default_value) == 1312);
static_assert(sizeof(clap_plugin_params) == 48);
static_assert(sizeof(clap_host_params) == 24);

static_assert(sizeof(clap_istream) == 16);
static_assert(sizeof(clap_ostream) == 16);
static_assert(sizeof(clap_plugin_state) == 16);
static_assert(sizeof(clap_plugin_latency) == 8);
static_assert(sizeof(clap_plugin_tail) == 8);
static_assert(sizeof(clap_host_tail) == 8);

static_assert(sizeof(clap_window) == 16);
static_assert(offsetof(clap_window, x11) == 8);
static_assert(sizeof(clap_gui_resize_hints) == 12);
static_assert(offsetof(clap_gui_resize_hints, preserve_aspect_ratio) == 2);
static_assert(offsetof(clap_gui_resize_hints, aspect_ratio_width) == 4);
static_assert(offsetof(clap_gui_resize_hints, aspect_ratio_height) == 8);
// Fifteen function pointers of 8 bytes. The offsets after this sample the start, middle and end of
// the table, so a member moved across one of them shows up.
static_assert(sizeof(clap_plugin_gui) == 120);
static_assert(offsetof(clap_plugin_gui, set_scale) == 32);
static_assert(offsetof(clap_plugin_gui, set_parent) == 80);
static_assert(offsetof(clap_plugin_gui, hide) == 112);
static_assert(sizeof(clap_host_gui) == 40);
static_assert(sizeof(clap_plugin_timer_support) == 8);
static_assert(sizeof(clap_host_timer_support) == 16);
static_assert(sizeof(clap_plugin_posix_fd_support) == 8);
static_assert(sizeof(clap_host_posix_fd_support) == 24);
#endif
