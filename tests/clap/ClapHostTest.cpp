// A small CLAP host: loads the built Quorvel.clap with dlopen, as a DAW does,
// and drives it through the exported clap_entry only. Nothing of the product
// or the framework is linked in.

#include "wrappers/clap/ClapAbi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// ---- The loaded library ----------------------------------------------------------
struct Library
{
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
};

Library& library()
{
    // The function-local static gives the environment and the tests one shared record. Its
    // pointers are null until SetUp fills them and again after TearDown, so it is of use only
    // while tests run.
    static Library lib;
    return lib;
}

class LibraryEnvironment : public testing::Environment
{
public:
    // Runs once before the first test. The steps depend on each other: the entry comes from the
    // handle, and the factory may be asked for only after init. Each ASSERT returns at the first
    // failure, and googletest then skips the tests but still calls TearDown.
    void SetUp() override
    {
        auto& lib = library();
        // RTLD_NOW resolves the functions the plug-in needs while it loads, so a missing one fails
        // here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup for
        // libraries loaded later.
        lib.handle = dlopen(QUORVEL_CLAP_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        lib.entry = static_cast<const clap_plugin_entry*>(dlsym(lib.handle, "clap_entry"));
        ASSERT_NE(lib.entry, nullptr);
        ASSERT_TRUE(lib.entry->init(QUORVEL_CLAP_BINARY));
        lib.factory = static_cast<const clap_plugin_factory*>(lib.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE(lib.factory, nullptr);
    }

    // Undoes SetUp in reverse, since deinit is code inside the library and has to run before
    // dlclose unmaps it. The null checks cover a SetUp that stopped early, for example when dlopen
    // failed and there is neither handle nor entry.
    void TearDown() override
    {
        auto& lib = library();
        if (lib.entry != nullptr)
            lib.entry->deinit();
        if (lib.handle != nullptr)
            EXPECT_EQ(dlclose(lib.handle), 0);
        // Clears the pointers, which lead into unmapped memory once the library is closed.
        lib = {};
    }
};

// The id the plug-in promises for a parameter: FNV-1a of its identifier.
clap_id expectedId(const char* identifier)
{
    // The 32-bit FNV offset basis, which is also the result for an empty identifier. The
    // arithmetic is meant to wrap modulo 2^32, which uint32_t guarantees. The single letter "a"
    // gives 0xE40C292C.
    uint32_t h = 2166136261u;
    for (const char* p = identifier; *p != '\0'; ++p)
    {
        // The cast matters where char is signed: a byte above 0x7F would otherwise be
        // sign-extended and flip the upper 24 bits too. XOR before the multiplication is what
        // makes this FNV-1a and not FNV-1.
        h ^= static_cast<unsigned char>(*p);
        h *= 16777619u;
    }
    return h;
}

// ---- Host side -------------------------------------------------------------------
struct TestHost
{
    // The C structures handed to the plug-in and the counters its callbacks raise live in one
    // object. The callbacks find that object through host_data, so a TestHost must stay where it
    // was built and outlive the plug-ins created with it; a copy would still count into the
    // original.
    clap_host host {};
    clap_host_params params {};
    clap_host_tail tail {};
    int rescans = 0;
    // Collects the flags of all rescans with OR, so a test can ask whether a flag was ever sent
    // but not by which call.
    uint32_t rescanFlags = 0;
    int flushRequests = 0;
    int tailChanges = 0;
    int restarts = 0;
    int callbackRequests = 0;

    // With offersRescan false the params extension is still handed out but its rescan pointer
    // stays null. That is how the load tests play a host that cannot be told about new values.
    explicit TestHost(bool offersRescan = true)
    {
        host.clap_version = { 1, 2, 0 };
        host.host_data = this;
        host.name = "Quorvel test host";
        host.vendor = "Quillerwick";
        host.url = "";
        host.version = "1";
        // The callbacks are lambdas without captures, because only those convert to the plain
        // function pointers of the C interface. What they need comes in through host_data. An id
        // other than the two compared here is answered with null, the sign that the host lacks the
        // extension.
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            auto* self = static_cast<TestHost*>(h->host_data);
            if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
                return &self->params;
            if (std::strcmp(id, CLAP_EXT_TAIL) == 0)
                return &self->tail;
            return nullptr;
        };
        host.request_restart = [](const clap_host* h) { ++static_cast<TestHost*>(h->host_data)->restarts; };
        // Does nothing, yet has to be there: the plug-in may call it, and a null pointer would
        // crash the test program.
        host.request_process = [](const clap_host*) {};
        host.request_callback = [](const clap_host* h) { ++static_cast<TestHost*>(h->host_data)->callbackRequests; };
        if (offersRescan)
            params.rescan = [](const clap_host* h, uint32_t flags) {
                auto* self = static_cast<TestHost*>(h->host_data);
                ++self->rescans;
                self->rescanFlags |= flags;
            };
        params.clear = [](const clap_host*, clap_id, uint32_t) {};
        params.request_flush = [](const clap_host* h) { ++static_cast<TestHost*>(h->host_data)->flushRequests; };
        tail.changed = [](const clap_host* h) { ++static_cast<TestHost*>(h->host_data)->tailChanges; };
    }
};

// An input event list in the host's role, holding parameter values only. The list points back at
// this object through ctx, so it must not be copied or moved once built.
struct InEvents
{
    std::vector<clap_event_param_value> values;
    clap_input_events list {};

    InEvents()
    {
        list.ctx = this;
        list.size = [](const clap_input_events* l) {
            return (uint32_t) static_cast<const InEvents*>(l->ctx)->values.size();
        };
        // Hands out a pointer into the vector, which another add() may reallocate. Fill the list
        // completely before passing it to flush or process. An index past the end gives null.
        list.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
            const auto& v = static_cast<const InEvents*>(l->ctx)->values;
            return i < v.size() ? &v[i].header : nullptr;
        };
    }

    // Appends without sorting. CLAP wants a block's events in order of time, so callers add them
    // with rising times. The time counts samples from the start of the block.
    void add(uint32_t time, clap_id id, double value)
    {
        clap_event_param_value ev {};
        // The size covers the whole event, not just the header, as the receiver uses it to tell
        // how much it may read.
        ev.header = { sizeof(ev), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        ev.param_id = id;
        // The four -1 values are wildcards: the change is for the parameter as a whole and not for
        // one note, port, channel or key.
        ev.note_id = -1;
        ev.port_index = -1;
        ev.channel = -1;
        ev.key = -1;
        ev.value = value;
        values.push_back(ev);
    }
};

// Records what the plug-in sends to the host. Parameter values and gesture begins and ends are
// kept in order of arrival, so an empty `items` means that none of these was sent.
struct OutEvents
{
    struct Item
    {
        uint16_t type;
        uint32_t time;
        clap_id id;
        double value;
    };
    std::vector<Item> items;
    clap_output_events list {};

    OutEvents()
    {
        list.ctx = this;
        // Space, type and size are checked before the header is cast to a larger structure, since
        // type numbers have a meaning only within their space and a short event would be read past
        // its end. The fields are copied out because the event belongs to the plug-in. Returning
        // false tells it that the event was not taken.
        list.try_push = [](const clap_output_events* l, const clap_event_header* h) {
            auto* self = static_cast<OutEvents*>(l->ctx);
            if (h->space_id != CLAP_CORE_EVENT_SPACE_ID)
                return false;
            if (h->type == CLAP_EVENT_PARAM_VALUE && h->size >= sizeof(clap_event_param_value))
            {
                const auto* v = reinterpret_cast<const clap_event_param_value*>(h);
                self->items.push_back({ h->type, h->time, v->param_id, v->value });
                return true;
            }
            if ((h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END)
                && h->size >= sizeof(clap_event_param_gesture))
            {
                const auto* g = reinterpret_cast<const clap_event_param_gesture*>(h);
                // A gesture has no value of its own, so 0.0 is only a filler; look at the type
                // before using it.
                self->items.push_back({ h->type, h->time, g->param_id, 0.0 });
                return true;
            }
            return false;
        };
    }
};

// Streams that move at most `chunk` bytes per call, as some hosts' streams do.
struct OutStream
{
    std::vector<char> bytes;
    size_t chunk = 3;
    clap_ostream stream {};

    OutStream()
    {
        stream.ctx = this;
        // Takes min(size, chunk) bytes and reports that number, so the writer has to go on with
        // the rest by itself. With a chunk of 3, ten bytes take four calls: 3, 3, 3 and 1.
        stream.write = [](const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t {
            auto* self = static_cast<OutStream*>(s->ctx);
            const auto n = (size_t) std::min<uint64_t>(size, self->chunk);
            const auto* p = static_cast<const char*>(buffer);
            self->bytes.insert(self->bytes.end(), p, p + n);
            return (int64_t) n;
        };
    }
};

// A state stream that either delivers `bytes` in small pieces or misbehaves in one chosen way. The
// read function tests the faults in a fixed order: failAfter, then overclaims, then endless, then
// normal reading.
struct InStream
{
    std::vector<char> bytes;
    size_t pos = 0;
    size_t chunk = 5;
    // Compared with the position before a read and not used to shorten it, so a piece may run past
    // the limit. With failAfter 7 and chunk 5 the reads at 0 and 5 still deliver, and the one at
    // 10 fails. Zero fails the first read and -1 turns the fault off.
    int64_t failAfter = -1;   // bytes delivered before the stream reports an error
    bool endless = false;     // never reaches its end
    bool overclaims = false;  // says it read more than it was asked for
    clap_istream stream {};

    explicit InStream(std::vector<char> data = {}) : bytes(std::move(data))
    {
        stream.ctx = this;
        stream.read = [](const clap_istream* s, void* buffer, uint64_t size) -> int64_t {
            auto* self = static_cast<InStream*>(s->ctx);
            if (self->failAfter >= 0 && (int64_t) self->pos >= self->failAfter)
                return -1;
            // Nothing is written to the buffer and the position stays put. A reader that believed
            // the count would go on to use bytes it never received.
            if (self->overclaims)
                return (int64_t) size + 10;
            // Ignores `chunk` and fills the whole request. As the end never comes, a loader
            // returns from this stream only if it limits by itself how much it reads.
            if (self->endless)
            {
                std::memset(buffer, 'x', (size_t) size);
                self->pos += (size_t) size;
                return (int64_t) size;
            }
            // The third term keeps the position from passing the end of the data. Once everything
            // is delivered n is 0, and a read of 0 bytes is how a CLAP stream signals its end.
            const auto n = (size_t) std::min<uint64_t>({ size, self->chunk, self->bytes.size() - self->pos });
            if (n > 0) // an empty vector's data may be null, and memcpy from null is undefined even for 0 bytes
                std::memcpy(buffer, self->bytes.data() + self->pos, n);
            self->pos += n;
            return (int64_t) n;
        };
    }
};

// ---- One plug-in instance ------------------------------------------------------------
class Plugin
{
public:
    // A constructor cannot report a failure, so each one shows as `ready` staying false. The
    // extensions are fetched after init, because CLAP lets a plug-in answer for them only from
    // then on.
    explicit Plugin(TestHost& h) : host(h)
    {
        plugin = library().factory->create_plugin(library().factory, &host.host, "com.quillerwick.quorvel");
        // When init fails the pointer is kept, not cleared: a created instance still has to be
        // destroyed, and the destructor does that.
        if (plugin == nullptr || !plugin->init(plugin))
            return;
        params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
        ports = static_cast<const clap_plugin_audio_ports*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
        latency = static_cast<const clap_plugin_latency*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
        tail = static_cast<const clap_plugin_tail*>(plugin->get_extension(plugin, CLAP_EXT_TAIL));
        ready = params != nullptr && state != nullptr && ports != nullptr && latency != nullptr && tail != nullptr;
    }

    // Stop, deactivate, destroy is the required order, and the flags leave out what was never
    // started. A test that calls stop_processing itself and does not start again must clear
    // `processing`, or the plug-in is stopped twice.
    ~Plugin()
    {
        if (plugin == nullptr)
            return;
        if (processing)
            plugin->stop_processing(plugin);
        if (active)
            plugin->deactivate(plugin);
        plugin->destroy(plugin);
    }

    // Gives true only when both steps worked. If activation succeeds and the start fails, `active`
    // stays set so that the destructor still deactivates. Blocks may have from 1 to maxFrames
    // samples.
    bool activate(double rate, uint32_t maxFrames)
    {
        active = plugin->activate(plugin, rate, 1, maxFrames);
        processing = active && plugin->start_processing(plugin);
        return processing;
    }

    // Expects an activated instance, as it calls the plug-in's deactivate without looking at
    // `active`. Stopping comes first, because CLAP does not allow deactivation while processing.
    void deactivate()
    {
        if (processing)
            plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
        processing = active = false;
    }

    clap_id id(const char* identifier) const { return expectedId(identifier); }

    double value(const char* identifier) const
    {
        // NAN makes a getter that reports success but writes nothing fail in the caller's
        // comparison, since NAN is neither equal nor near to anything.
        double v = NAN;
        EXPECT_TRUE(params->get_value(plugin, id(identifier), &v)) << identifier;
        return v;
    }

    // Sets values outside processing, as a host does through flush.
    void set(std::initializer_list<std::pair<const char*, double>> values)
    {
        InEvents in;
        for (const auto& [name, v] : values)
            in.add(0, id(name), v);
        OutEvents out;
        params->flush(plugin, &in.list, &out.list);
    }

    // Processes one block in place on left/right.
    clap_process_status process(std::vector<float>& left, std::vector<float>& right, const InEvents* in = nullptr,
                                OutEvents* out = nullptr)
    {
        // Both buffers get the same channel pointers, and that is all that makes the call in
        // place.
        float* channels[2] = { left.data(), right.data() };
        clap_audio_buffer inBuf { channels, nullptr, 2, 0, 0 };
        clap_audio_buffer outBuf { channels, nullptr, 2, 0, 0 };
        InEvents none;
        OutEvents sink;
        clap_process p {};
        // In CLAP -1 says that the host has no running sample clock to offer.
        p.steady_time = -1;
        p.frames_count = (uint32_t) left.size();
        p.audio_inputs = &inBuf;
        p.audio_outputs = &outBuf;
        p.audio_inputs_count = 1;
        p.audio_outputs_count = 1;
        p.in_events = in != nullptr ? &in->list : &none.list;
        p.out_events = out != nullptr ? &out->list : &sink.list;
        return plugin->process(plugin, &p);
    }

    // Small chunks make the plug-in write in many steps. The result should not depend on the
    // chunk, which SavedAndLoadedThroughTrickleStreams checks.
    std::vector<char> save(size_t chunk = 3)
    {
        OutStream s;
        s.chunk = chunk;
        EXPECT_TRUE(state->save(plugin, &s.stream));
        return s.bytes;
    }

    TestHost& host;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_audio_ports* ports = nullptr;
    const clap_plugin_latency* latency = nullptr;
    const clap_plugin_tail* tail = nullptr;
    bool ready = false;
    bool active = false;
    bool processing = false;
};

// The phase is in radians. Tests that render several blocks pass the block's number as phase, so
// the blocks differ but do not join into one continuous wave.
std::vector<float> sine(size_t n, double freq, double rate, double phase = 0.0, float amp = 0.5f)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = amp * (float) std::sin(phase + 2.0 * M_PI * freq * (double) i / rate);
    return v;
}

// Looks at samples from `from` up to but not including `to`, and an empty range gives 0. Both
// vectors must reach `to`. Comparing against a vector of zeros gives the peak of a signal.
float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    float m = 0.0f;
    for (size_t i = from; i < to; ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// ---- Entry, factory and descriptor ---------------------------------------------------
TEST(ClapEntry, DescriptorNamesTheOnePlugIn)
{
    const auto& lib = library();
    EXPECT_EQ(lib.entry->clap_version.major, 1u);
    EXPECT_GE(lib.entry->clap_version.minor, 2u);
    // Unknown and null factory ids must be answered with null, not with the plug-in factory.
    EXPECT_EQ(lib.entry->get_factory("clap.no-such-factory"), nullptr);
    EXPECT_EQ(lib.entry->get_factory(nullptr), nullptr);

    // An ASSERT, since the lookups below rely on there being exactly one plug-in: index 0 exists
    // and index 1 is already out of range.
    ASSERT_EQ(lib.factory->get_plugin_count(lib.factory), 1u);
    EXPECT_EQ(lib.factory->get_plugin_descriptor(lib.factory, 1), nullptr);
    const clap_plugin_descriptor* d = lib.factory->get_plugin_descriptor(lib.factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_STREQ(d->id, "com.quillerwick.quorvel");
    EXPECT_STREQ(d->name, "Quorvel");
    EXPECT_STREQ(d->vendor, "Quillerwick");
    EXPECT_STREQ(d->version, "0.1.4");
    // These texts may be empty but not null, so that a host can print them without asking.
    for (const char* s : { d->url, d->manual_url, d->support_url, d->description })
        EXPECT_NE(s, nullptr);

    std::vector<std::string> features;
    // The list ends at a null pointer and carries no length. The comparison below covers the order
    // as well as the content.
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string> { "audio-effect", "reverb", "stereo" }));
}

TEST(ClapEntry, CreateRefusesOtherIdsAndHosts)
{
    const auto& lib = library();
    TestHost host;
    // A wrong id, a null id and a null host are each refused with null, one fault at a time, so no
    // refusal can hide another.
    EXPECT_EQ(lib.factory->create_plugin(lib.factory, &host.host, "com.quillerwick.other"), nullptr);
    EXPECT_EQ(lib.factory->create_plugin(lib.factory, &host.host, nullptr), nullptr);
    EXPECT_EQ(lib.factory->create_plugin(lib.factory, nullptr, "com.quillerwick.quorvel"), nullptr);
    TestHost old;
    // CLAP counts major version 0 as incompatible, so an otherwise valid host that reports 0.9.0
    // has to be turned away.
    old.host.clap_version = { 0, 9, 0 };
    EXPECT_EQ(lib.factory->create_plugin(lib.factory, &old.host, "com.quillerwick.quorvel"), nullptr);
}

TEST(ClapEntry, InitAndDeinitNest)
{
    const auto& lib = library();
    // A second init on top of the environment's, followed by one deinit. This passes only if the
    // plug-in counts its inits: a deinit that shut everything down at once would leave the
    // instance below without its base.
    ASSERT_TRUE(lib.entry->init(QUORVEL_CLAP_BINARY));
    lib.entry->deinit();
    // The environment's own init still holds: the factory keeps working.
    TestHost host;
    Plugin p(host);
    EXPECT_TRUE(p.ready);
}

TEST(ClapEntry, InstancesLiveSideBySide)
{
    TestHost host;
    // Held by unique_ptr so the test decides when each one goes: `a` while `b` is still
    // processing, then `b`, which leaves no instance before `c` is made. The different rates and
    // block sizes would also show settings shared between instances.
    auto a = std::make_unique<Plugin>(host);
    auto b = std::make_unique<Plugin>(host);
    ASSERT_TRUE(a->ready && b->ready);
    ASSERT_TRUE(a->activate(48000, 256));
    ASSERT_TRUE(b->activate(44100, 128));
    a.reset(); // the framework stays up for the other instance
    auto left = sine(128, 440, 44100), right = left;
    EXPECT_EQ(b->process(left, right), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float x) { return std::isfinite(x); }));
    b.reset();
    Plugin c(host); // and comes back after the last one went
    EXPECT_TRUE(c.ready);
    EXPECT_TRUE(c.activate(48000, 64));
}

// What a host's loader sees: the file's dynamic symbols, read from the ELF
// file itself. Exactly one is defined and global: clap_entry, unmangled, a
// data object (not code) the size of the entry structure. Anything more (the
// framework's own symbols) could bind to another plug-in's copy in the same
// host.
TEST(ClapEntry, OnlyTheEntryStructureIsExported)
{
    std::ifstream file(QUORVEL_CLAP_BINARY, std::ios::binary);
    // Reads the whole file into memory. If it cannot be opened the vector is empty and the size
    // check below ends the test.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr eh;
    // The headers are copied into real structures because the byte buffer promises no alignment
    // for them.
    std::memcpy(&eh, bytes.data(), sizeof(eh));
    ASSERT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
    ASSERT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
    // Makes sure the section table lies within the file before it is copied out.
    ASSERT_LE(eh.e_shoff + (uint64_t) eh.e_shnum * sizeof(Elf64_Shdr), bytes.size());
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), bytes.data() + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));

    std::vector<std::string> exported;
    const Elf64_Sym* entry = nullptr;
    // Declared outside the loop because `entry` points into it and is still read after the loop
    // has ended.
    std::vector<Elf64_Sym> symbols;
    for (const auto& sh : sections)
    {
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        ASSERT_LT(sh.sh_link, sections.size());
        // For a dynamic symbol table sh_link is the index of the string table that holds its
        // names. st_name is then an offset into that table.
        const Elf64_Shdr& strtab = sections[sh.sh_link];
        symbols.resize(sh.sh_size / sizeof(Elf64_Sym));
        std::memcpy(symbols.data(), bytes.data() + sh.sh_offset, symbols.size() * sizeof(Elf64_Sym));
        for (const auto& sym : symbols)
        {
            const int bind = ELF64_ST_BIND(sym.st_info);
            // Undefined symbols are the plug-in's own imports, and local or hidden ones cannot be
            // found from outside. What remains is defined, global or weak, and of default
            // visibility.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)
                || ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT)
                continue;
            const std::string name(bytes.data() + strtab.sh_offset + sym.st_name);
            exported.push_back(name);
            if (name == "clap_entry")
                entry = &sym;
        }
    }
    // Compares the whole list, so an additional symbol fails the test just as a missing one does.
    EXPECT_EQ(exported, std::vector<std::string> { "clap_entry" });
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ELF64_ST_TYPE(entry->st_info), STT_OBJECT);
    EXPECT_EQ(ELF64_ST_BIND(entry->st_info), STB_GLOBAL);
    EXPECT_EQ(entry->st_size, sizeof(clap_plugin_entry));
    // Special section numbers such as SHN_ABS lie far above the real ones and would index past the
    // table in the next check.
    ASSERT_LT(entry->st_shndx, sections.size());
    EXPECT_FALSE(sections[entry->st_shndx].sh_flags & SHF_EXECINSTR);

    // And dlsym finds that very object.
    Dl_info info {};
    // Unlike most functions of this family dladdr returns 0 on failure. It maps the address back
    // to the symbol that covers it.
    ASSERT_NE(dladdr(library().entry, &info), 0);
    EXPECT_STREQ(info.dli_sname, "clap_entry");
}

TEST(ClapEntry, UnknownExtensionsAreAbsent)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    // The first name is a real CLAP extension that this plug-in does not offer, the second does
    // not exist. Both must be answered in the same way.
    for (const char* id : { "clap.note-ports", "clap.no-such-thing" })
        EXPECT_EQ(p.plugin->get_extension(p.plugin, id), nullptr) << id;
    EXPECT_EQ(p.plugin->get_extension(p.plugin, nullptr), nullptr);
}

// ---- Audio ports -------------------------------------------------------------------
TEST(ClapAudioPorts, OneStereoPairInPlace)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    clap_audio_port_info in {}, out {};
    ASSERT_EQ(p.ports->count(p.plugin, true), 1u);
    ASSERT_EQ(p.ports->count(p.plugin, false), 1u);
    ASSERT_TRUE(p.ports->get(p.plugin, 0, true, &in));
    ASSERT_TRUE(p.ports->get(p.plugin, 0, false, &out));
    // The refused call gets the structure that was filled above, so the checks below can notice if
    // it writes to it in spite of the refusal.
    EXPECT_FALSE(p.ports->get(p.plugin, 1, true, &in));
    EXPECT_FALSE(p.ports->get(p.plugin, 0, false, nullptr));

    EXPECT_STREQ(in.name, "Input");
    EXPECT_STREQ(out.name, "Output");
    for (const auto* port : { &in, &out })
    {
        EXPECT_EQ(port->channel_count, 2u);
        EXPECT_STREQ(port->port_type, "stereo");
        EXPECT_TRUE(port->flags & CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_FALSE(port->flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS);
    }
    // Each port names the other one as its partner. That is the permission a host needs to pass
    // the same memory for input and output, as Plugin::process does.
    EXPECT_EQ(in.in_place_pair, out.id);
    EXPECT_EQ(out.in_place_pair, in.id);
}

// ---- Parameter info ------------------------------------------------------------------
struct ParamRow
{
    const char* id;
    const char* name;
    double min, max, def;
    // Stepped and enum are separate: "freeze" and "bypass" move in whole steps without being lists
    // of choices, while "interval" and "voiceb" are both.
    bool stepped, isEnum, bypass;
};

const ParamRow paramRows[] = {
    { "amount", "Amount", 0, 1, 0.6, false, false, false },
    { "interval", "Interval", 0, 5, 0, true, true, false },
    { "decay", "Decay", 0.25, 10, 4, false, false, false },
    { "tone", "Tone", 1500, 20000, 8890, false, false, false },
    { "mix", "Mix", 0, 100, 35, false, false, false },
    { "output", "Output", -24, 12, 0, false, false, false },
    { "predelay", "Pre-delay", 0, 250, 0, false, false, false },
    { "bloom", "Bloom", 0, 300, 0, false, false, false },
    { "density", "Density", 0, 125, 100, false, false, false },
    { "mod", "Mod", 0, 200, 100, false, false, false },
    { "lowcut", "Low cut", 20, 1000, 200, false, false, false },
    { "voiceb", "Voice B", 0, 5, 0, true, true, false },
    { "voiceblevel", "B level", -24, 0, -6, false, false, false },
    { "duck", "Duck", 0, 100, 0, false, false, false },
    { "freeze", "Freeze", 0, 1, 0, true, false, false },
    { "bypass", "Bypass", 0, 1, 0, true, false, true },
};

TEST(ClapParams, InfoForEveryParameter)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    const uint32_t n = p.params->count(p.plugin);
    // An ASSERT, because the loop indexes paramRows with the plug-in's own count and would
    // otherwise run past the table.
    ASSERT_EQ(n, std::size(paramRows));

    std::vector<clap_id> seen;
    for (uint32_t i = 0; i < n; ++i)
    {
        const ParamRow& row = paramRows[i];
        SCOPED_TRACE(row.id);
        clap_param_info info;
        std::memset(&info, 0xAB, sizeof(info)); // the plug-in must fill every byte it promises
        ASSERT_TRUE(p.params->get_info(p.plugin, i, &info));
        EXPECT_EQ(info.id, expectedId(row.id));
        EXPECT_NE(info.id, CLAP_INVALID_ID);
        EXPECT_STREQ(info.name, row.name);
        EXPECT_STREQ(info.module, "");
        EXPECT_DOUBLE_EQ(info.min_value, row.min);
        EXPECT_DOUBLE_EQ(info.max_value, row.max);
        // The tolerance grows with the default: 1e-4 up to a size of 1, and relative beyond that.
        // For "tone" with 8890 it is 0.889. The ends of the range above have to match as doubles.
        EXPECT_NEAR(info.default_value, row.def, 1e-4 * std::max(1.0, std::abs(row.def)));
        EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, row.stepped);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_ENUM) != 0, row.isEnum);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, row.bypass);
        EXPECT_FALSE(info.flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN));

        double v = NAN;
        ASSERT_TRUE(p.params->get_value(p.plugin, info.id, &v));
        EXPECT_NEAR(v, row.def, 1e-4 * std::max(1.0, std::abs(row.def)));
        seen.push_back(info.id);
    }
    // After sorting, equal ids stand next to each other, so adjacent_find sees any duplicate. Two
    // identifiers with the same hash would make a host drive the wrong parameter.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "parameter ids must be unique";

    clap_param_info info {};
    // The index one past the last is the closest one that has to be refused.
    EXPECT_FALSE(p.params->get_info(p.plugin, n, &info));
    double v = 0;
    EXPECT_FALSE(p.params->get_value(p.plugin, 12345u, &v));
}

struct TextRow
{
    const char* id;
    double value;
    const char* text;
};

const TextRow textRows[] = {
    { "amount", 0.6, "60 %" },        { "amount", 1.0, "100 %" },
    { "interval", 0, "+12" },         { "interval", 1, "+7" },          { "interval", 5, "-12" },
    { "decay", 4, "4.0 s" },          { "decay", 9.94, "9.9 s" },       { "decay", 9.96, "10 s" },
    { "tone", 8890, "8.9 kHz" },      { "tone", 1500, "1.5 kHz" },      { "tone", 9960, "10 kHz" },
    { "mix", 35, "35 %" },
    { "output", 0, "0.0 dB" },        { "output", 0.03, "0.0 dB" },     { "output", 1.5, "+1.5 dB" },
    { "output", -24, "-24.0 dB" },
    { "predelay", 250, "250 ms" },    { "bloom", 0, "0 ms" },           { "density", 100, "100 %" },
    { "mod", 200, "200 %" },
    { "lowcut", 200, "200 Hz" },      { "lowcut", 20, "20 Hz" },        { "lowcut", 1000, "1.0 kHz" },
    { "voiceb", 0, "Off" },           { "voiceb", 1, "-12" },           { "voiceb", 5, "+19" },
    { "voiceblevel", -6, "-6.0 dB" }, { "duck", 50, "50 %" },
    { "freeze", 0, "Off" },           { "freeze", 1, "On" },
    { "bypass", 0, "Off" },           { "bypass", 1, "On" },
};

TEST(ClapParams, ValueTexts)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    for (const auto& row : textRows)
    {
        SCOPED_TRACE(std::string(row.id) + " " + std::to_string(row.value));
        char text[256];
        // Filled with a letter, so that a missing terminator would show up as trailing z
        // characters in the comparison.
        std::memset(text, 'z', sizeof(text));
        ASSERT_TRUE(p.params->value_to_text(p.plugin, expectedId(row.id), row.value, text, sizeof(text)));
        EXPECT_STREQ(text, row.text);
    }

    // Every parameter has a text at its default, and that text reads back.
    for (const auto& row : paramRows)
    {
        SCOPED_TRACE(row.id);
        char text[256] = {};
        ASSERT_TRUE(p.params->value_to_text(p.plugin, expectedId(row.id), row.def, text, sizeof(text)));
        EXPECT_GT(std::strlen(text), 0u);
        double back = NAN;
        ASSERT_TRUE(p.params->text_to_value(p.plugin, expectedId(row.id), text, &back));
        // Showing a value rounds it, so it comes back only roughly. "tone" goes out as "8.9 kHz"
        // and returns as 8900 against 8890, well inside the 88.9 allowed here.
        EXPECT_NEAR(back, row.def, 0.01 * std::max(1.0, std::abs(row.def)));
    }
}

TEST(ClapParams, ValueTextEdgeCases)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    const clap_id tone = expectedId("tone");

    char small[4];
    std::memset(small, 'z', sizeof(small));
    // Only three characters and the terminator fit, so "8.9 kHz" loses its unit. Cutting a text
    // short still counts as success.
    ASSERT_TRUE(p.params->value_to_text(p.plugin, tone, 8890, small, sizeof(small)));
    EXPECT_STREQ(small, "8.9"); // cut to fit, still terminated

    char text[64];
    // No room at all, no buffer, a value that is not a number and an unknown id are refusals, in
    // contrast to the short buffer above.
    EXPECT_FALSE(p.params->value_to_text(p.plugin, tone, 8890, text, 0));
    EXPECT_FALSE(p.params->value_to_text(p.plugin, tone, 8890, nullptr, 64));
    EXPECT_FALSE(p.params->value_to_text(p.plugin, tone, NAN, text, sizeof(text)));
    EXPECT_FALSE(p.params->value_to_text(p.plugin, 12345u, 1.0, text, sizeof(text)));

    // Values past the range show as the range's ends.
    ASSERT_TRUE(p.params->value_to_text(p.plugin, tone, 1e9, text, sizeof(text)));
    EXPECT_STREQ(text, "20 kHz");

    double v = 0;
    EXPECT_FALSE(p.params->text_to_value(p.plugin, tone, nullptr, &v));
    EXPECT_FALSE(p.params->text_to_value(p.plugin, 12345u, "1", &v));
    EXPECT_FALSE(p.params->text_to_value(p.plugin, tone, "1", nullptr));
}

// A text typed into a host and the value it stands for. "2k" for "lowcut" means 2000 and is
// clamped to the top of the range, 1000. For "amount" 50 is read as a percentage and gives 0.5,
// while 1 and 0.5 stand for themselves. Choices and switches have tolerance 0, so they must match
// exactly.
struct ParseRow
{
    const char* id;
    const char* text;
    double value, tolerance;
};

const ParseRow parseRows[] = {
    { "tone", "8.9 kHz", 8900, 1.0 },  { "tone", "12000", 12000, 1.0 },
    { "lowcut", "2k", 1000, 0.01 },    { "lowcut", "200 Hz", 200, 0.01 },
    { "amount", "50", 0.5, 1e-5 },     { "amount", "60 %", 0.6, 1e-5 },  { "amount", "0.5", 0.5, 1e-5 },
    { "amount", "1", 1.0, 1e-5 },
    { "output", "-6 dB", -6, 1e-4 },   { "output", "+3.0 dB", 3, 1e-4 },
    { "decay", "2.5 s", 2.5, 1e-4 },   { "mix", "70 %", 70, 1e-3 },
    { "interval", "+19", 3, 0 },       { "voiceb", "+7", 3, 0 },         { "voiceb", "Off", 0, 0 },
    { "freeze", "On", 1, 0 },          { "bypass", "Off", 0, 0 },
};

TEST(ClapParams, TextToValue)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    for (const auto& row : parseRows)
    {
        SCOPED_TRACE(std::string(row.id) + " '" + row.text + "'");
        double v = NAN;
        ASSERT_TRUE(p.params->text_to_value(p.plugin, expectedId(row.id), row.text, &v));
        EXPECT_NEAR(v, row.value, row.tolerance);
    }
}

// Texts a host or a user may hand over. Each must give a value inside the
// parameter's range, or be refused (the value then stays as it was).
const char* const hostileTexts[] = {
    "-5", "-100000", "-0", "1e39", "99999999999999999999999999999999999999999999999", "nan", "NaN", "inf", "-inf",
    "", "   ", "Hz", "kHz", "dB", "%", "ms", "s", "12 volts", "37 \xc2\xb0" "C", "abc", "--5", "+-3", "..", "1.2.3",
    "\xe2\x88\x9e", "0x1F",
};

// Ten thousand characters, far longer than any number that fits a double or a usual fixed buffer.
std::string longText(char c) { return std::string(10000, c); }

TEST(ClapParams, EveryTextGivesAValueInRange)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    // Copied into strings so that the long texts, which are built at run time, can join the
    // table's literals.
    std::vector<std::string> texts(std::begin(hostileTexts), std::end(hostileTexts));
    texts.push_back(longText('9'));
    texts.push_back("-" + longText('7'));
    texts.push_back(longText('x'));
    for (const auto& row : paramRows)
        for (const auto& text : texts)
        {
            SCOPED_TRACE(std::string(row.id) + " '" + text.substr(0, 40) + "'");
            double v = NAN;
            // A refusal is a valid answer here. Which texts have to be refused is the business of
            // ATextWithNoDigitIsRefused.
            if (!p.params->text_to_value(p.plugin, expectedId(row.id), text.c_str(), &v))
                continue;
            ASSERT_TRUE(std::isfinite(v));
            EXPECT_GE(v, row.min);
            EXPECT_LE(v, row.max);
            // The accepted value is also shown again, as a bad number could still surface in its
            // text after passing the range checks.
            char shown[256] = {};
            ASSERT_TRUE(p.params->value_to_text(p.plugin, expectedId(row.id), v, shown, sizeof(shown)));
            EXPECT_EQ(std::string(shown).find("nan"), std::string::npos) << shown;
            EXPECT_EQ(std::string(shown).find("inf"), std::string::npos) << shown;
        }
}

// A typo in a host's field (not one digit in it) is refused, so the host
// leaves the parameter as it is; a choice's name or a switch's word still reads.
TEST(ClapParams, ATextWithNoDigitIsRefused)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    std::vector<std::string> typos { "abc", "", "kHz", "   ", "%", "dB", "-", "+", "..", "nan", "-inf", "Of",
                                     "\xe2\x88\x9e", longText('x') };
    for (const auto& row : paramRows)
        for (const auto& text : typos)
        {
            SCOPED_TRACE(std::string(row.id) + " '" + text.substr(0, 20) + "'");
            // Lies outside the range of every row in paramRows, so it cannot be mistaken for a
            // parsed value if something is written after all.
            double v = -12345.0;
            EXPECT_FALSE(p.params->text_to_value(p.plugin, expectedId(row.id), text.c_str(), &v));
            EXPECT_EQ(v, -12345.0) << "nothing is written when a text is refused";
        }

    // The other side of the rule: words without digits that do name a state. Case does not matter,
    // as "on" and "TRUE" show, and a switch also takes "No". The incomplete "Of" in the list above
    // stays refused.
    for (const auto& [id, text, value] : { std::tuple { "voiceb", "Off", 0.0 }, std::tuple { "freeze", "on", 1.0 },
                                           std::tuple { "bypass", "No", 0.0 }, std::tuple { "bypass", "TRUE", 1.0 } })
    {
        SCOPED_TRACE(std::string(id) + " '" + text + "'");
        double v = NAN;
        EXPECT_TRUE(p.params->text_to_value(p.plugin, expectedId(id), text, &v));
        EXPECT_EQ(v, value);
    }
}

// Returns a marker text in place of failing, so it can be called from the sweep below. There a
// refusal simply counts as one more distinct text.
std::string clapText(const Plugin& p, clap_id id, double v)
{
    char t[256] = {};
    if (!p.params->value_to_text(p.plugin, id, v, t, sizeof(t)))
        return "<no text>";
    return t;
}

// The ends of a range and the values on either side of every point where the
// shown text changes: a fine sweep finds each change, bisection pins it down.
std::vector<double> valuesAroundTextEdges(const std::function<std::string(double)>& text, double lo, double hi)
{
    // Sets how fine the sweep is. For "tone" a step is 18500 / 20000 = 0.925 Hz. Two changes
    // inside one step are treated as one.
    constexpr int steps = 20000;
    std::vector<double> out { lo, hi };
    double before = lo;
    std::string shown = text(lo);
    for (int i = 1; i <= steps; ++i)
    {
        // Computed from `lo` each time and not by adding up steps, so rounding errors do not pile
        // up over the sweep.
        const double v = lo + (hi - lo) * i / steps;
        std::string now = text(v);
        if (now != shown)
        {
            // Throughout the bisection text(a) equals the old text and text(b) differs from it.
            // Each round moves one end to the middle and keeps this true, so the two ends close in
            // on the change from both sides.
            double a = before, b = v;
            for (int k = 0; k < 48; ++k)
            {
                const double m = 0.5 * (a + b);
                // The middle of two neighbouring doubles rounds to one of them, and then the gap
                // cannot shrink any further. This usually ends the loop before its 48 rounds are
                // used up.
                if (m <= a || m >= b)
                    break;
                (text(m) == shown ? a : b) = m;
            }
            // Both sides are kept, since these are the values where rounding on the way out and
            // parsing on the way back are most likely to disagree.
            out.push_back(a);
            out.push_back(b);
        }
        before = v;
        shown = std::move(now);
    }
    return out;
}

// A host shows a value's text and later reads it back: the value read back
// must show the same text again.
TEST(ClapParams, EveryValueTextReadsBackAsItself)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    for (const auto& row : paramRows)
    {
        const clap_id id = expectedId(row.id);
        const auto values = valuesAroundTextEdges([&](double v) { return clapText(p, id, v); }, row.min, row.max);
        int mismatches = 0;
        for (const double v : values)
        {
            const std::string shown = clapText(p, id, v);
            double back = NAN;
            ASSERT_TRUE(p.params->text_to_value(p.plugin, id, shown.c_str(), &back)) << row.id << " " << shown;
            const std::string again = clapText(p, id, back);
            // The counter goes up for every mismatch, but only the first five are printed in full.
            // The check after the loop gives the total for the parameter.
            if (again != shown && mismatches++ < 5)
                ADD_FAILURE() << row.id << " at " << v << ": \"" << shown << "\" reads back as " << back
                              << ", which shows \"" << again << "\"";
        }
        EXPECT_EQ(mismatches, 0) << row.id << ", of " << values.size() << " values";
    }
}

TEST(ClapParams, FlushAppliesValuesWithoutEchoingThem)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    // Good and bad values travel in one list, so the test also shows that a refused event does not
    // stop the ones around it from being applied.
    InEvents in;
    in.add(0, expectedId("decay"), 7.5);
    in.add(0, expectedId("interval"), 3);
    in.add(0, expectedId("tone"), 1e9);            // past the range: clamped
    in.add(0, expectedId("mix"), NAN);             // ignored
    in.add(0, 12345u, 1.0);                        // no such parameter: ignored
    OutEvents out;
    p.params->flush(p.plugin, &in.list, &out.list);

    EXPECT_NEAR(p.value("decay"), 7.5, 1e-4);
    EXPECT_EQ(p.value("interval"), 3.0);
    EXPECT_NEAR(p.value("tone"), 20000, 0.5);
    // Still the default of 35: the NAN event left the parameter alone and did not turn it into one
    // end of the range.
    EXPECT_NEAR(p.value("mix"), 35, 1e-4);
    EXPECT_TRUE(out.items.empty()) << "the host's own changes must not come back to it";

    // Flush with no lists at all is harmless.
    p.params->flush(p.plugin, nullptr, nullptr);
}

// A stepped parameter takes a host's plain value cut to a whole number, not
// rounded: 2.7 is step 2, 0.6 is off.
struct SteppedRow
{
    const char* id;
    double sent, heard;
};

const SteppedRow steppedRows[] = {
    { "interval", 2.7, 2 }, { "interval", 4.999, 4 }, { "interval", 3, 3 },  { "interval", 9.5, 5 },
    { "voiceb", 1.5, 1 },   { "voiceb", 0.2, 0 },     { "freeze", 0.6, 0 },  { "freeze", 1, 1 },
    { "bypass", 0.99, 0 },  { "bypass", 1, 1 },
};

TEST(ClapParams, SteppedValuesAreCutToWholeSteps)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.activate(48000, 64));
    for (const auto& row : steppedRows)
    {
        SCOPED_TRACE(std::string(row.id) + " " + std::to_string(row.sent));
        // Inside a block...
        InEvents in;
        // Placed at sample 5 and not at 0, so the value takes the route of an event inside a
        // block, a different one from the flush used further down.
        in.add(5, expectedId(row.id), row.sent);
        auto l = sine(64, 440, 48000), r = l;
        ASSERT_EQ(p.process(l, r, &in), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(p.value(row.id), row.heard);

        // ...and in the text a host shows for that value.
        char sentText[64] = {}, heardText[64] = {};
        // Shows the uncut and the cut value and expects the same text. Otherwise a host could
        // display a step that is not the one being heard.
        ASSERT_TRUE(p.params->value_to_text(p.plugin, expectedId(row.id), row.sent, sentText, sizeof(sentText)));
        ASSERT_TRUE(p.params->value_to_text(p.plugin, expectedId(row.id), row.heard, heardText, sizeof(heardText)));
        EXPECT_STREQ(sentText, heardText);

        // Reset between rows so that every row changes something.
        p.set({ { row.id, 0.0 } });
    }
    p.deactivate();

    // Outside processing, through flush, the same rule.
    for (const auto& row : steppedRows)
    {
        SCOPED_TRACE(std::string("flush ") + row.id + " " + std::to_string(row.sent));
        // Goes back to step 0 first, so that a value left over from the row before cannot pass for
        // the new one.
        p.set({ { row.id, 0.0 } });
        p.set({ { row.id, row.sent } });
        EXPECT_EQ(p.value(row.id), row.heard);
    }
}

// ---- Processing ----------------------------------------------------------------------
// Each case adds one more parameter event to the one before; the output must
// match the previous case exactly up to the new event's sample and differ
// within a few samples after it.
struct Change
{
    uint32_t at;
    const char* id;
    double value;
};

// Mix and bypass are heard whatever the face switches hide (the advanced
// parameters, output among them, sit at their defaults with "pro" off).
const Change changes[] = {
    { 100, "mix", 100 },
    { 300, "mix", 0 },
    { 301, "mix", 80 },
    { 400, "bypass", 1 },
};

struct Render
{
    std::vector<float> left, right;
};

// Renders 512 samples on a fresh instance with the first numChanges changes, either as events
// within one block or as separate calls. Nothing is carried over between renders, so two results
// differ only by their events and by how the block was cut.
Render renderWith(size_t numChanges, bool splitByHost)
{
    TestHost host;
    Plugin p(host);
    EXPECT_TRUE(p.ready);
    EXPECT_TRUE(p.activate(48000, 512));
    // Different frequencies left and right, so swapped or merged channels cannot give the same
    // result.
    Render r { sine(512, 997, 48000), sine(512, 613, 48000, 1.0) };

    if (!splitByHost)
    {
        InEvents in;
        for (size_t k = 0; k < numChanges; ++k)
            in.add(changes[k].at, expectedId(changes[k].id), changes[k].value);
        EXPECT_EQ(p.process(r.left, r.right, &in), CLAP_PROCESS_CONTINUE);
        return r;
    }

    // The reference: the host cuts the block itself and sends each change at
    // the start of its own call.
    uint32_t start = 0;
    // Runs one round more than there are changes, for the stretch after the last one. With three
    // changes the pieces are 0 to 100, 100 to 300, 300 to 301 and 301 to 512. Each piece but the
    // first starts with the change that opened it.
    for (size_t k = 0; k <= numChanges; ++k)
    {
        const uint32_t end = k < numChanges ? changes[k].at : 512u;
        if (end > start)
        {
            // The piece is copied out, processed in place and copied back, since Plugin::process
            // takes whole vectors.
            std::vector<float> l(r.left.begin() + start, r.left.begin() + end);
            std::vector<float> rr(r.right.begin() + start, r.right.begin() + end);
            InEvents in;
            if (k > 0)
                in.add(0, expectedId(changes[k - 1].id), changes[k - 1].value);
            EXPECT_EQ(p.process(l, rr, &in), CLAP_PROCESS_CONTINUE);
            std::copy(l.begin(), l.end(), r.left.begin() + start);
            std::copy(rr.begin(), rr.end(), r.right.begin() + start);
        }
        else if (k > 0)
        {
            // For a change at the same sample as the one before, or at sample 0: there is no piece
            // to carry it, so it goes through flush and holds from the next piece on.
            p.set({ { changes[k - 1].id, changes[k - 1].value } });
        }
        start = end;
    }
    return r;
}

TEST(ClapProcess, ParameterEventsLandAtTheirSample)
{
    Render previous = renderWith(0, false);
    for (size_t k = 1; k <= std::size(changes); ++k)
    {
        const Change& c = changes[k - 1];
        SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.at));
        const Render now = renderWith(k, false);
        EXPECT_LT(maxAbsDiff(now.left, previous.left, 0, c.at), 1e-7f);
        EXPECT_LT(maxAbsDiff(now.right, previous.right, 0, c.at), 1e-7f);
        // Without this lower bound a plug-in that ignored its events would pass the two checks
        // above. Eight samples leave room for a smoothed change to become audible.
        EXPECT_GT(maxAbsDiff(now.left, previous.left, c.at, c.at + 8), 1e-5f);

        // The same as a host that cuts the block at the change itself.
        const Render cut = renderWith(k, true);
        // Allows ten times more than the comparison before the event, because here the same sound
        // is reached through blocks of different lengths.
        EXPECT_LT(maxAbsDiff(now.left, cut.left, 0, 512), 1e-6f);
        EXPECT_LT(maxAbsDiff(now.right, cut.right, 0, 512), 1e-6f);
        previous = now;
    }
}

TEST(ClapProcess, EventValuesStayAfterTheBlock)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.activate(48000, 256));
    auto l = sine(256, 440, 48000), r = l;
    InEvents in;
    in.add(10, expectedId("output"), -12);
    in.add(20, expectedId("freeze"), 1);
    // CLAP expects times below the frame count. The test asks that a late event is neither lost
    // nor used as an index into the buffer.
    in.add(9999, expectedId("duck"), 40); // past the block: applied at its end
    OutEvents out;
    EXPECT_EQ(p.process(l, r, &in, &out), CLAP_PROCESS_CONTINUE);
    EXPECT_NEAR(p.value("output"), -12, 1e-4);
    EXPECT_EQ(p.value("freeze"), 1.0);
    EXPECT_NEAR(p.value("duck"), 40, 1e-3);
    EXPECT_TRUE(out.items.empty());
}

// The host's buffer arrangements: whatever they are, the sound is the same.
TEST(ClapProcess, BufferArrangementsSoundTheSame)
{
    const uint32_t n = 700; // longer than the prepared block on purpose
    const auto inL = sine(n, 997, 48000), inR = sine(n, 211, 48000, 0.5);

    auto run = [&](int arrangement, std::vector<float>& outL, std::vector<float>& outR, std::vector<float>& extra) {
        TestHost host;
        Plugin p(host);
        EXPECT_TRUE(p.activate(48000, 512));
        std::vector<float> srcL = inL, srcR = inR;
        // The outputs start at a value the signal does not have, so a sample the plug-in leaves
        // unwritten stands out. That goes for the extra channel too, which has to be written with
        // silence and not just skipped.
        outL.assign(n, 7.0f);
        outR.assign(n, 7.0f);
        extra.assign(n, 7.0f);
        float* inCh[2] = { srcL.data(), srcR.data() };
        float* outCh[3] = { outL.data(), outR.data(), extra.data() };
        if (arrangement == 0) // in place
        {
            // The channel pointers were taken above. Assigning a vector of the same length reuses
            // the storage, so they still lead to these samples. With another length they could
            // dangle.
            outL = inL;
            outR = inR;
            inCh[0] = outL.data();
            inCh[1] = outR.data();
        }
        if (arrangement == 3) // crossed: each output is the other side's input
        {
            // The left output's memory holds the right input and the other way round. A plug-in
            // that writes the left output before it has read both inputs would destroy the right
            // one.
            outL = inR;
            outR = inL;
            inCh[0] = outR.data();
            inCh[1] = outL.data();
        }
        clap_audio_buffer inBuf { inCh, nullptr, 2, 0, 0 };
        // Only arrangement 2 announces the third channel, although the pointer array has one for
        // it in every case.
        clap_audio_buffer outBuf { outCh, nullptr, arrangement == 2 ? 3u : 2u, 0, 0 };
        InEvents none;
        OutEvents sink;
        clap_process pr {};
        pr.frames_count = n;
        pr.audio_inputs = &inBuf;
        pr.audio_outputs = &outBuf;
        pr.audio_inputs_count = 1;
        pr.audio_outputs_count = 1;
        pr.in_events = &none.list;
        pr.out_events = &sink.list;
        EXPECT_EQ(p.plugin->process(p.plugin, &pr), CLAP_PROCESS_CONTINUE);
    };

    std::vector<float> refL, refR, refExtra;
    run(0, refL, refR, refExtra);
    // The in-place run is the reference for the others, so it must not be silent. Otherwise four
    // silent runs would agree with each other.
    EXPECT_GT(maxAbsDiff(refL, std::vector<float>(n, 0.0f), 0, n), 0.05f);
    const char* names[] = { "in place", "separate", "three output channels", "crossed" };
    for (int a = 1; a < 4; ++a)
    {
        SCOPED_TRACE(names[a]);
        std::vector<float> l, r, extra;
        run(a, l, r, extra);
        EXPECT_LT(maxAbsDiff(l, refL, 0, n), 1e-6f);
        EXPECT_LT(maxAbsDiff(r, refR, 0, n), 1e-6f);
        if (a == 2)
            EXPECT_EQ(*std::max_element(extra.begin(), extra.end()), 0.0f) << "the third channel is silent";
    }
}

TEST(ClapProcess, MissingBuffersAreSurvived)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.activate(48000, 128));
    // Not silence: with no input the memory of the output still holds these old samples when the
    // plug-in gets it.
    std::vector<float> l(128, 0.3f), r(128, 0.3f);
    float* outCh[2] = { l.data(), r.data() };
    clap_audio_buffer outBuf { outCh, nullptr, 2, 0, 0 };
    clap_process pr {};
    pr.frames_count = 128;
    pr.audio_outputs = &outBuf;
    pr.audio_outputs_count = 1; // no input at all, no event lists
    EXPECT_EQ(p.plugin->process(p.plugin, &pr), CLAP_PROCESS_CONTINUE);
    for (float x : l)
        ASSERT_TRUE(std::isfinite(x));

    pr.audio_outputs_count = 0; // nothing to write to either
    EXPECT_EQ(p.plugin->process(p.plugin, &pr), CLAP_PROCESS_CONTINUE);
    // A missing process structure is an error, in contrast to missing buffers, which are just an
    // odd but valid block.
    EXPECT_EQ(p.plugin->process(p.plugin, nullptr), CLAP_PROCESS_ERROR);
}

struct Setting
{
    double rate;
    uint32_t block;
};

TEST(ClapProcess, ReactivatedAtOtherRatesAndBlockSizes)
{
    // The list jumps up and down in rate and size, from blocks of a single sample to 100000, so
    // that memory sized by an earlier activation would not fit a later one.
    const Setting settings[] = { { 44100, 512 }, { 48000, 1 },   { 96000, 64 },   { 22050, 4096 },
                                 { 192000, 480 }, { 88200, 100000 }, { 48000, 512 } };
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    for (const auto& s : settings)
    {
        SCOPED_TRACE(std::to_string(s.rate) + " Hz, " + std::to_string(s.block));
        ASSERT_TRUE(p.activate(s.rate, s.block));
        EXPECT_EQ(p.latency->get(p.plugin), 0u);
        // The tail is in samples: 2.5 times the decay plus half a second. The default decay of 4 s
        // makes 10.5 s, which is 463050 samples at 44100 Hz.
        EXPECT_EQ(p.tail->get(p.plugin), (uint32_t) std::llround((4.0 * 2.5 + 0.5) * s.rate));
        // Caps the rendering for the largest setting. The plug-in is still activated for the full
        // 100000 samples.
        const uint32_t n = std::min<uint32_t>(s.block, 8192);
        double energy = 0;
        // Runs full blocks and then blocks of a third, as a host may send fewer samples than it
        // announced. The lower limit of 1 is for the one-sample setting, where the division gives
        // 0.
        for (uint32_t len : { n, std::max(1u, n / 3) })
            for (int b = 0; b < 3; ++b)
            {
                // The phase has to change between blocks. With one-sample blocks phase 0 gives sin
                // 0 = 0 each time, and the energy check below would see nothing but silence.
                auto l = sine(len, 500, s.rate, b), r = l;
                ASSERT_EQ(p.process(l, r), CLAP_PROCESS_CONTINUE);
                for (float x : l)
                {
                    ASSERT_TRUE(std::isfinite(x));
                    energy += (double) x * x;
                }
            }
        EXPECT_GT(energy, 0.0) << "the dry signal passes";
        p.deactivate();
    }
    // Calls the plug-in directly so the wrapper's flags stay false: a refused activation must not
    // be followed by a deactivate. It comes after the loop because the instance has to be
    // inactive.
    EXPECT_FALSE(p.plugin->activate(p.plugin, 0.0, 1, 512));
    EXPECT_FALSE(p.plugin->activate(p.plugin, NAN, 1, 512));
    EXPECT_EQ(host.restarts, 0);
}

TEST(ClapProcess, TailFollowsDecay)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.activate(48000, 256));
    EXPECT_EQ(p.tail->get(p.plugin), 504000u); // (4 s × 2.5 + 0.5 s) at 48 kHz
    auto l = sine(256, 440, 48000), r = l;
    InEvents in;
    in.add(17, expectedId("decay"), 10);
    ASSERT_EQ(p.process(l, r, &in), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(p.tail->get(p.plugin), 1224000u); // 25.5 s
    // One change of the decay brings one notice, given during the block that carried the event.
    EXPECT_EQ(host.tailChanges, 1);

    p.deactivate();
    ASSERT_TRUE(p.activate(96000, 256));
    // The same 25.5 s at twice the rate. The decay survived the deactivation, and the tail is
    // worked out again from the new rate.
    EXPECT_EQ(p.tail->get(p.plugin), 2448000u);
    p.set({ { "decay", 0.25 } });
    EXPECT_EQ(p.tail->get(p.plugin), 108000u); // 1.125 s
}

// While a freeze pad is held the sound never ends; once it is let go the
// decay rule covers what is left of it. The host is told each time.
TEST(ClapProcess, TailIsInfiniteWhileAPadIsHeld)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.activate(48000, 256));
    auto l = sine(256, 440, 48000), r = l;
    ASSERT_EQ(p.process(l, r), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(p.tail->get(p.plugin), 504000u);

    InEvents hold;
    hold.add(100, expectedId("freeze"), 1);
    ASSERT_EQ(p.process(l, r, &hold), CLAP_PROCESS_CONTINUE);
    // CLAP reads a tail of INT32_MAX or more as infinite, so the exact number is left to the
    // plug-in.
    EXPECT_GE(p.tail->get(p.plugin), (uint32_t) INT32_MAX);
    EXPECT_EQ(host.tailChanges, 1);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(p.process(l, r), CLAP_PROCESS_CONTINUE);
    EXPECT_GE(p.tail->get(p.plugin), (uint32_t) INT32_MAX) << "still held";
    // The host is told when the tail changes and not once per block, so twenty more held blocks
    // add nothing.
    EXPECT_EQ(host.tailChanges, 1);

    InEvents release;
    release.add(0, expectedId("freeze"), 0);
    ASSERT_EQ(p.process(l, r, &release), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(p.tail->get(p.plugin), 504000u);
    EXPECT_EQ(host.tailChanges, 2);
}

// Peak of the first silent block, after a second of loud input, a held pad
// and a long decay, when the host resets in between (or, as a reference, a
// fresh instance that heard nothing).
struct ResetCase
{
    const char* name;
    bool processingThrough; // reset while processing, else while active and stopped
};

// Runs the same test for both states in which CLAP allows a reset. The plug-in has to be active in
// either.
class ClapReset : public testing::TestWithParam<ResetCase>
{
};

TEST_P(ClapReset, ClearsTheSoundAndKeepsTheParameters)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.activate(48000, 512));
    InEvents settings;
    settings.add(0, expectedId("decay"), 10);
    settings.add(0, expectedId("mix"), 100);
    settings.add(0, expectedId("amount"), 1);
    auto l = sine(512, 440, 48000), r = sine(512, 660, 48000);
    ASSERT_EQ(p.process(l, r, &settings), CLAP_PROCESS_CONTINUE);
    // Ninety blocks of 512 samples are 0.96 s at 48 kHz. The pad goes down at block 60, when there
    // is already a reverb for it to hold.
    for (int i = 0; i < 90; ++i)
    {
        l = sine(512, 440, 48000, i), r = sine(512, 660, 48000, i);
        InEvents freeze;
        if (i == 60)
            freeze.add(0, expectedId("freeze"), 1);
        ASSERT_EQ(p.process(l, r, &freeze), CLAP_PROCESS_CONTINUE);
    }
    std::vector<float> silence(512, 0.0f);
    l = r = silence;
    ASSERT_EQ(p.process(l, r), CLAP_PROCESS_CONTINUE);
    // Shows that there is something to clear. Without it the silence after the reset would prove
    // nothing.
    ASSERT_GT(maxAbsDiff(l, silence, 0, 512), 0.01f) << "rings before the reset";

    if (GetParam().processingThrough)
    {
        p.plugin->reset(p.plugin);
    }
    else
    {
        // Stopped and started directly on the plug-in. The wrapper's `processing` flag stays true
        // in between and is right again once the start has worked, so the destructor still stops
        // exactly once.
        p.plugin->stop_processing(p.plugin);
        p.plugin->reset(p.plugin);
        ASSERT_TRUE(p.plugin->start_processing(p.plugin));
    }
    for (int block = 0; block < 4; ++block)
    {
        l = r = silence;
        ASSERT_EQ(p.process(l, r), CLAP_PROCESS_CONTINUE);
        // Exactly zero and not merely quiet: with silent input, anything else must be left over
        // from before the reset. Four blocks give sound held in longer delays time to come out.
        EXPECT_EQ(maxAbsDiff(l, silence, 0, 512), 0.0f) << "block " << block;
        EXPECT_EQ(maxAbsDiff(r, silence, 0, 512), 0.0f) << "block " << block;
    }
    EXPECT_NEAR(p.value("decay"), 10.0, 1e-4);
    EXPECT_EQ(p.value("mix"), 100.0);
    // The switch is still on although the sound it held is gone, as a reset clears audio and
    // leaves parameters alone.
    EXPECT_EQ(p.value("freeze"), 1.0);

    // And it still plays: with the pad let go, new input builds a new reverb.
    InEvents release;
    release.add(0, expectedId("freeze"), 0);
    float peak = 0.0f;
    for (int i = 0; i < 20; ++i)
    {
        l = sine(512, 440, 48000, i), r = l;
        // The release is sent with the first block only. Twenty blocks are about 0.21 s, in which
        // the new reverb has to build up.
        ASSERT_EQ(p.process(l, r, i == 0 ? &release : nullptr), CLAP_PROCESS_CONTINUE);
        peak = std::max(peak, maxAbsDiff(l, silence, 0, 512));
    }
    EXPECT_GT(peak, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClapReset,
                         testing::Values(ResetCase { "WhileProcessing", true },
                                         ResetCase { "WhileActiveAndStopped", false }),
                         [](const testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

// ---- State -------------------------------------------------------------------------
const std::pair<const char*, double> changedState[] = {
    { "amount", 0.25 }, { "interval", 3 },  { "decay", 7.5 },    { "tone", 3000 },   { "mix", 62 },
    { "output", -3.5 }, { "predelay", 120 }, { "bloom", 40 },    { "density", 80 },  { "mod", 150 },
    { "lowcut", 500 },  { "voiceb", 2 },    { "voiceblevel", -12 }, { "duck", 30 }, { "freeze", 1 },
    { "bypass", 1 },
};

// None of the values in changedState is the parameter's default, so one that a save or load leaves
// out shows as a difference on a fresh instance. They go out in a single flush.
void setAll(Plugin& p)
{
    InEvents in;
    for (const auto& [id, v] : changedState)
        in.add(0, expectedId(id), v);
    OutEvents out;
    p.params->flush(p.plugin, &in.list, &out.list);
}

// The last value event the plug-in sent for each changed parameter carries
// the changed value.
void expectChangedStateSent(const OutEvents& out)
{
    for (const auto& [id, v] : changedState)
    {
        const auto it = std::find_if(out.items.rbegin(), out.items.rend(),
                                     [&, id = id](const OutEvents::Item& e) { return e.id == expectedId(id); });
        ASSERT_NE(it, out.items.rend()) << id;
        EXPECT_EQ(it->type, CLAP_EVENT_PARAM_VALUE) << id;
        EXPECT_NEAR(it->value, v, 1e-3 * std::max(1.0, std::abs(v))) << id;
    }
}

TEST(ClapState, SavedAndLoadedThroughTrickleStreams)
{
    TestHost hostA, hostB;
    Plugin a(hostA), b(hostB);
    ASSERT_TRUE(a.ready && b.ready);
    setAll(a);
    const std::vector<char> blob = a.save(3);
    ASSERT_GT(blob.size(), 16u);
    // Saving again at another chunk size must give identical bytes. That also shows that saving
    // does not alter the state.
    EXPECT_EQ(a.save(4096), blob) << "the blob does not depend on the stream's pace";

    InStream in(blob);
    in.chunk = 5;
    ASSERT_TRUE(b.state->load(b.plugin, &in.stream));
    for (const auto& [id, v] : changedState)
        EXPECT_NEAR(b.value(id), v, 1e-3 * std::max(1.0, std::abs(v))) << id;
    // A load is reported as one rescan, not as one for each of the sixteen parameters.
    EXPECT_EQ(hostB.rescans, 1);
    EXPECT_TRUE(hostB.rescanFlags & CLAP_PARAM_RESCAN_VALUES);
    // The strictest check: the second instance's state is byte for byte that of the first, so
    // nothing was rounded or dropped on the way, and the blob holds nothing tied to one instance.
    EXPECT_EQ(b.save(7), blob);
}

// A host reads the values right after loading, and nothing of the load may
// come back later as the plug-in's own edit or gesture: a host writing
// automation would record it. With and without rescan, processing or not.
struct LoadCase
{
    const char* name;
    bool rescan;
    bool processing;
};

// The parameters are the two conditions that could make a plug-in postpone part of a load: a host
// without rescan, and audio processing that is already running.
class ClapLoad : public testing::TestWithParam<LoadCase>
{
};

TEST_P(ClapLoad, CompleteAtOnceAndNothingOfItGoesOutLater)
{
    TestHost hostA, hostB(GetParam().rescan);
    Plugin a(hostA), b(hostB);
    ASSERT_TRUE(a.ready && b.ready);
    if (GetParam().processing)
        ASSERT_TRUE(b.activate(48000, 64));
    setAll(a);
    InStream in(a.save());
    ASSERT_TRUE(b.state->load(b.plugin, &in.stream));
    for (const auto& [id, v] : changedState)
        EXPECT_NEAR(b.value(id), v, 1e-3 * std::max(1.0, std::abs(v))) << id;
    EXPECT_EQ(hostB.rescans, GetParam().rescan ? 1 : 0);

    // Gathers events from the block and from the flush below. One list is enough, since neither
    // may send anything.
    OutEvents out;
    if (GetParam().processing)
    {
        auto l = sine(64, 440, 48000), r = l;
        ASSERT_EQ(b.process(l, r, nullptr, &out), CLAP_PROCESS_CONTINUE);
        // Works its way through the places where postponed work could surface: the block above,
        // the end of processing, the main-thread callback and finally a flush. The flag is cleared
        // because stop_processing is called directly here.
        b.plugin->stop_processing(b.plugin);
        b.processing = false;
        b.plugin->on_main_thread(b.plugin);
    }
    // There are no input events, so whatever reached the output list would be the plug-in's own
    // doing.
    b.params->flush(b.plugin, nullptr, &out.list);
    EXPECT_TRUE(out.items.empty()) << out.items.size() << " events";
    EXPECT_EQ(hostB.flushRequests, 0);
    EXPECT_EQ(hostB.callbackRequests, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClapLoad,
                         testing::Values(LoadCase { "Rescanning", true, false },
                                         LoadCase { "RescanningWhileProcessing", true, true },
                                         LoadCase { "WithoutRescan", false, false },
                                         LoadCase { "WithoutRescanWhileProcessing", false, true }),
                         [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A named way of spoiling a state stream. `make` gets a fresh InStream and a valid blob, from
// which it may take all, a part or nothing.
struct BadStream
{
    const char* name;
    std::function<void(InStream&, const std::vector<char>& good)> make;
};

std::vector<char> xmlBlob(const std::string& xml)
{
    // The framework's XML form: magic, text length, text with its terminator.
    std::vector<char> b(8 + xml.size() + 1, '\0');
    // The length counts the text without its terminator. "<a/>" gives a length of 4 and a blob of
    // 8 + 4 + 1 = 13 bytes. The final zero is already there from the vector's fill.
    const uint32_t magic = 0x21324356u, len = (uint32_t) xml.size();
    std::memcpy(b.data(), &magic, 4);
    std::memcpy(b.data() + 4, &len, 4);
    std::memcpy(b.data() + 8, xml.data(), xml.size());
    return b;
}

class ClapBadState : public testing::TestWithParam<BadStream>
{
};

TEST_P(ClapBadState, RefusedAndNothingChanges)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.activate(48000, 128));
    // A second instance supplies a valid blob with other values, so a load that is only partly
    // refused would carry visible traces of it into `p`.
    Plugin source(host);
    setAll(source);
    const std::vector<char> good = source.save();

    // These differ both from the defaults and from the values in the blob. A partial load and a
    // fall back to the defaults would therefore both be noticed.
    p.set({ { "decay", 6.0 }, { "interval", 2 } });
    const std::vector<char> before = p.save();
    InStream in;
    GetParam().make(in, good);
    EXPECT_FALSE(p.state->load(p.plugin, &in.stream));
    EXPECT_NEAR(p.value("decay"), 6.0, 1e-4);
    EXPECT_EQ(p.value("interval"), 2.0);
    // Compares the complete state, which also covers the parameters not looked at one by one
    // above.
    EXPECT_EQ(p.save(), before);
    auto l = sine(128, 440, 48000), r = l;
    EXPECT_EQ(p.process(l, r), CLAP_PROCESS_CONTINUE);
}

// Each case sets up one fault, from the stream's own behaviour to content that arrives whole but
// is wrong. The names become part of the test names, so they must be unique and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, ClapBadState,
    testing::Values(
        BadStream { "Empty", [](InStream&, const std::vector<char>&) {} },
        BadStream { "ErrorAtOnce", [](InStream& s, const std::vector<char>& g) { s.bytes = g; s.failAfter = 0; } },
        BadStream { "ErrorHalfway",
                    [](InStream& s, const std::vector<char>& g) { s.bytes = g; s.failAfter = (int64_t) g.size() / 2; } },
        BadStream { "Truncated",
                    [](InStream& s, const std::vector<char>& g) { s.bytes.assign(g.begin(), g.begin() + g.size() / 2); } },
        BadStream { "Garbage",
                    [](InStream& s, const std::vector<char>&) {
                        const std::string t = "this is no state of ours";
                        s.bytes.assign(t.begin(), t.end());
                    } },
        BadStream { "OtherXml", [](InStream& s, const std::vector<char>&) { s.bytes = xmlBlob("<SomethingElse a=\"1\"/>"); } },
        // Our root, then elements nested far past any stack a recursive parser has.
        BadStream { "DeepNesting",
                    [](InStream& s, const std::vector<char>&) {
                        // The elements are opened and never closed. A million of them make about 3
                        // MB of text, and the length in the blob's header is right, so the nesting
                        // itself is what the loader meets.
                        std::string t = "<QuorvelState>";
                        for (int i = 0; i < 1000000; ++i)
                            t += "<a>";
                        s.bytes = xmlBlob(t);
                    } },
        BadStream { "CutInsideTheRootTag",
                    [](InStream& s, const std::vector<char>&) { s.bytes = xmlBlob("<QuorvelState version=\"1\" "); } },
        BadStream { "OverclaimingStream", [](InStream& s, const std::vector<char>& g) { s.bytes = g; s.overclaims = true; } },
        BadStream { "Endless", [](InStream& s, const std::vector<char>&) { s.endless = true; } },
        BadStream { "NoReadFunction", [](InStream& s, const std::vector<char>& g) { s.bytes = g; s.stream.read = nullptr; } }),
    [](const testing::TestParamInfo<BadStream>& info) { return std::string(info.param.name); });

TEST(ClapState, SaveStopsOnAStreamThatFails)
{
    TestHost host;
    Plugin p(host);
    ASSERT_TRUE(p.ready);
    // A stream that takes nothing and counts how often it is asked. `answer` is what each write
    // returns: -1 for an error, then 0 for no progress.
    struct Failing
    {
        clap_ostream stream {};
        int64_t answer = -1;
        int calls = 0;
    } f;
    f.stream.ctx = &f;
    f.stream.write = [](const clap_ostream* s, const void*, uint64_t) -> int64_t {
        auto* self = static_cast<Failing*>(s->ctx);
        ++self->calls;
        return self->answer;
    };
    EXPECT_FALSE(p.state->save(p.plugin, &f.stream));
    f.answer = 0; // takes nothing, forever
    EXPECT_FALSE(p.state->save(p.plugin, &f.stream));
    // One call for each of the two saves: the plug-in gives up at the first error and also at the
    // first 0. Trying again after a 0 would loop forever on such a stream.
    EXPECT_EQ(f.calls, 2);
    EXPECT_FALSE(p.state->save(p.plugin, nullptr));
}
} // namespace

int main(int argc, char** argv)
{
    // Each run writes its settings into its own home, never the developer's.
    char pattern[] = "/tmp/quorvel-clap-XXXXXX";
    // mkdtemp writes the final name into `pattern` and returns a pointer to it, so the array has
    // to live as long as `home` is used, up to the removal at the end.
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    // The variables are set before the tests start, because the library is loaded in SetUp and
    // anything it reads from the environment has to be in place by then.
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    setenv("MARLOBENDIX_GL_DIR", (std::string(home) + "/gl").c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    // googletest takes ownership of the environment and deletes it, so it must come from new and
    // must not be deleted here.
    testing::AddGlobalTestEnvironment(new LibraryEnvironment);
    // Includes the environment's SetUp and TearDown, so the library is already unloaded when its
    // directory is removed below.
    const int result = RUN_ALL_TESTS();
    // FTW_DEPTH visits a directory after its contents, as remove() fails on one that is not empty.
    // FTW_PHYS does not follow symbolic links, so only the link is deleted and not what it points
    // to. The walk keeps at most 16 directories open, and its outcome does not affect the test
    // result.
    nftw(
        home, [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    return result;
}
