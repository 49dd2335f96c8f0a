// A stand-in for libpipewire-0.3.so.0, found first through LD_LIBRARY_PATH by the program under
// test: the functions the capture library looks up, and behind them a server of its own with
// one camera node (YUY2 64x48) whose stream hands out buffers as ESCAPI_FAKE_PW_BUFFER says,
// the way a hostile or broken server could: a memfd block claiming more than its file, at an
// offset past its end, an empty one, a memfd labelled DMA-BUF, a stride the converter cannot
// take. Only what the capture library calls is there; the socket it connected is kept open.
#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

// The listeners of one object, kept in a spa_hook_list so that spa_hook_remove works on them.
struct Listeners {
    // The list head links to its own address once spa_hook_list_init runs, so a byte-for-byte copy
    // of a Listeners still points at the original head; pw_stream_new initialises it again after
    // resetting its Stream.
    spa_hook_list list{};
    Listeners() { spa_hook_list_init(&list); }
    void add(spa_hook* hook, const void* events, void* data) {
        spa_hook_list_append(&list, hook, events, data);
    }
    template <typename Events, typename Call>
    void each(Call call) {
        // The walk keeps the following link before each call, so a callback may remove its own
        // hook with spa_hook_remove without breaking the loop.
        for (spa_list* link = list.list.next; link != &list.list;) {
            spa_list* next = link->next;
            spa_hook* hook = SPA_CONTAINER_OF(link, spa_hook, link);
            // Each hook's cb pair holds the events table and user data given to add, cast back to
            // the caller's events type.
            call(static_cast<const Events*>(hook->cb.funcs), hook->cb.data);
            link = next;
        }
    }
};

// Every fake object pushes its replies here instead of calling back at once; loopIterate runs
// them, so events reach the library only while it iterates its loop, and always in the order the
// calls were made.
std::deque<std::function<void()>>& work() {
    static std::deque<std::function<void()>> queue;
    return queue;
}

struct Node {
    // The interface comes first, so a pointer to the struct can be passed wherever the pw_ macros
    // expect the interface they dispatch through.
    spa_interface iface{};
    Listeners listeners;
    bool isNode = true;
};
struct Registry {
    spa_interface iface{};
    Listeners listeners;
    bool isNode = false;
};
// seq counts sync calls and numbers the done events; fd keeps the socket given to
// pw_context_connect_fd, or -1 from pw_context_connect.
struct Core {
    spa_interface iface{};
    Listeners listeners;
    int seq = 0;
    int fd = -1;
};

// The pods this server sends, built once.
std::vector<std::uint8_t>& podMemory() {
    static std::vector<std::uint8_t> memory(4096);
    return memory;
}
const spa_pod* videoFormat(std::uint32_t id) {
    // The builder is made once over podMemory and never reset, so each call appends a new pod
    // after the earlier ones instead of overwriting them.
    static spa_pod_builder builder = [] {
        spa_pod_builder b{};
        spa_pod_builder_init(&b, podMemory().data(),
                             static_cast<std::uint32_t>(podMemory().size()));
        return b;
    }();
    const spa_rectangle size{64, 48};
    const spa_fraction rate{0, 1};  // variable: frames are fresh as they arrive
    // The id alone tells an EnumFormat offer from the negotiated Format; both describe the same
    // YUY2 64x48 picture.
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, id, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

// Registers the listener, then queues one info event with id 40 and the node's props, sent to
// every listener the node has when the loop runs it.
int nodeAddListener(void* object, spa_hook* hook, const pw_node_events* events, void* data) {
    auto* node = static_cast<Node*>(object);
    node->listeners.add(hook, events, data);
    work().push_back([node] {
        static const spa_dict_item items[] = {{PW_KEY_NODE_DESCRIPTION, "Fake camera"},
                                              {PW_KEY_OBJECT_SERIAL, "40"},
                                              {PW_KEY_OBJECT_PATH, "fake:camera"}};
        static const spa_dict props = SPA_DICT_INIT_ARRAY(items);
        pw_node_info info{};
        info.id = 40;
        info.change_mask = PW_NODE_CHANGE_MASK_PROPS;
        info.props = const_cast<spa_dict*>(&props);
        node->listeners.each<pw_node_events>(
            [&](const pw_node_events* e, void* d) { e->info(d, &info); });
    });
    return 0;
}
// Id, index, count and filter are ignored: any request queues one EnumFormat offer, answered with
// the caller's seq, index 0 and next 1; listeners without a param callback are skipped.
int nodeEnumParams(void* object, int seq, std::uint32_t, std::uint32_t, std::uint32_t,
                   const spa_pod*) {
    auto* node = static_cast<Node*>(object);
    work().push_back([node, seq] {
        const spa_pod* offer = videoFormat(SPA_PARAM_EnumFormat);
        node->listeners.each<pw_node_events>([&](const pw_node_events* e, void* d) {
            if (e->param != nullptr) e->param(d, seq, SPA_PARAM_EnumFormat, 0, 1, offer);
        });
    });
    return 0;
}

// Any bind, whatever id or type it asks for, returns the same Node; SPA_INTERFACE_INIT rewrites
// its interface on each call but leaves its listeners in place.
void* registryBind(void*, std::uint32_t, const char*, std::uint32_t, std::size_t) {
    static const pw_node_methods methods = [] {
        pw_node_methods m{};
        m.version = PW_VERSION_NODE_METHODS;
        m.add_listener = nodeAddListener;
        m.enum_params = nodeEnumParams;
        return m;
    }();
    // One node, kept for the process: the library's proxies are not destroyed here.
    static Node* const node = new Node;
    node->iface = SPA_INTERFACE_INIT(PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &methods, node);
    return node;
}
int registryAddListener(void* object, spa_hook* hook, const pw_registry_events* events,
                        void* data) {
    auto* registry = static_cast<Registry*>(object);
    registry->listeners.add(hook, events, data);
    // The queued global announces node 40 as a Video/Source to every registry listener, which is
    // what the library's camera list finds.
    work().push_back([registry] {
        static const spa_dict_item items[] = {{PW_KEY_MEDIA_CLASS, "Video/Source"},
                                              {PW_KEY_OBJECT_SERIAL, "40"},
                                              {PW_KEY_NODE_DESCRIPTION, "Fake camera"}};
        static const spa_dict props = SPA_DICT_INIT_ARRAY(items);
        registry->listeners.each<pw_registry_events>([](const pw_registry_events* e, void* d) {
            e->global(d, 40, PW_PERM_ALL, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props);
        });
    });
    return 0;
}

// Adding a core listener sends nothing; the only core event is done, queued by coreSync.
int coreAddListener(void* object, spa_hook* hook, const pw_core_events* events, void* data) {
    static_cast<Core*>(object)->listeners.add(hook, events, data);
    return 0;
}
// Returns the new sequence at once and queues done(id, seq) behind all earlier work, so a caller
// waiting for that seq sees it only after the replies it asked for before.
int coreSync(void* object, std::uint32_t id, int) {
    auto* core = static_cast<Core*>(object);
    const int seq = ++core->seq;
    work().push_back([core, id, seq] {
        core->listeners.each<pw_core_events>([&](const pw_core_events* e, void* d) {
            if (e->done != nullptr) e->done(d, id, seq);
        });
    });
    return seq;
}
pw_registry* coreGetRegistry(void*, std::uint32_t, std::size_t) {
    static const pw_registry_methods methods = [] {
        pw_registry_methods m{};
        m.version = PW_VERSION_REGISTRY_METHODS;
        m.add_listener = registryAddListener;
        m.bind = registryBind;
        return m;
    }();
    // The same Registry is returned for every call, with its interface set again each time.
    static Registry* const registry = new Registry;
    registry->iface =
        SPA_INTERFACE_INIT(PW_TYPE_INTERFACE_Registry, PW_VERSION_REGISTRY, &methods, registry);
    return reinterpret_cast<pw_registry*>(registry);
}

// The loop: each iteration runs what was queued, or, while a stream runs, hands it a buffer.
void loopEnter(void*) {}
void loopLeave(void*) {}
// Holds the process callback while a stream is connected: pw_stream_connect's queued work sets it
// and pw_stream_destroy clears it.
std::function<void()>& streaming() {
    static std::function<void()> process;
    return process;
}
// Queued work always comes first and runs until the queue is empty, including work queued by the
// callbacks themselves, returning how many ran. With nothing queued and no stream it sleeps for
// the timeout but at most 10 ms (a 1000 ms timeout sleeps 10 ms) and returns 0; with a stream it
// waits 5 ms, hands out one buffer and returns 1.
int loopIterate(void*, int timeoutMs) {
    if (work().empty()) {
        if (!streaming()) {
            usleep(static_cast<useconds_t>(std::min(timeoutMs, 10)) * 1000);
            return 0;
        }
        usleep(5000);
        streaming()();
        return 1;
    }
    int ran = 0;
    while (!work().empty()) {
        // Taken off the queue before it runs, so anything it queues lands behind the remaining
        // work.
        std::function<void()> next = std::move(work().front());
        work().pop_front();
        next();
        ++ran;
    }
    return ran;
}

// The buffers, as ESCAPI_FAKE_PW_BUFFER shapes them. 64x48 YUY2 is 6144 bytes in rows of 128.
constexpr std::uint32_t kFrame = 64 * 48 * 2;
// fileSize is how many bytes makeFile writes into the memfd; mapOffset, maxSize and chunkOffset go
// into the spa_data and spa_chunk of every buffer handed out; sealed adds shrink and grow seals.
struct Shape {
    const char* name;
    std::uint32_t type;
    std::size_t fileSize;
    std::uint32_t mapOffset, maxSize, chunkOffset;
    bool sealed;
};
// The first entry is used when ESCAPI_FAKE_PW_BUFFER is unset or names none of these. For example,
// chunk_far_into_a_large_claim backs a 1 MiB maxsize with a 4096-byte file and puts the chunk 64
// KiB in, and map_offset_past_the_end maps at 16384 into an 8192-byte file.
constexpr Shape kShapes[] = {
    {"claims_twice_the_file", SPA_DATA_MemFd, 4096, 0, 8192, 0, false},
    {"chunk_far_into_a_large_claim", SPA_DATA_MemFd, 4096, 0, 1U << 20, 64U << 10, false},
    {"map_offset_past_the_end", SPA_DATA_MemFd, 8192, 16384, 8192, 0, false},
    {"empty_file", SPA_DATA_MemFd, 0, 0, 8192, 0, false},
    {"memfd_labelled_dmabuf", SPA_DATA_DmaBuf, 4096, 0, 8192, 0, false},
    {"whole", SPA_DATA_MemFd, kFrame, 0, kFrame, 0, true},
    // Every other buffer with a stride the converter cannot take.
    {"every_other_stride_unconvertible", SPA_DATA_MemFd, kFrame, 0, kFrame, 0, true},
};

// One Stream serves the whole process; chunk, data, buffer and wrapper are rewritten on each
// dequeue, so every pw_buffer handed out is the same object holding the latest values. ready is
// set by the process callback; handedOut counts dequeued buffers.
struct Stream {
    Listeners listeners;
    const Shape* shape = &kShapes[0];
    int fd = -1;
    spa_chunk chunk{};
    spa_data data{};
    spa_buffer buffer{};
    pw_buffer wrapper{};
    bool ready = false;
    unsigned handedOut = 0;
};

// Fills whole four-byte groups of the same pattern; a size that is not a multiple of four keeps
// zeros in its last bytes.
int makeFile(const Shape& shape) {
    const int fd = memfd_create("fake-pipewire-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::vector<unsigned char> bytes(shape.fileSize);
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        const unsigned char red[] = {81, 90, 81, 239};
        std::memcpy(&bytes[i], red, 4);
    }
    // An empty file gets no write, so its size stays 0.
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) return -1;
    // Sealed files can neither shrink nor grow, so their size is fixed for the reader.
    if (shape.sealed) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    return fd;
}

}  // namespace

extern "C" {

SPA_EXPORT void pw_init(int*, char***) {}

// Only control is filled in, and it points at a single static LoopControl whose iterate is
// loopIterate; every call returns the same loop.
SPA_EXPORT pw_loop* pw_loop_new(const spa_dict*) {
    static spa_loop_control_methods methods = [] {
        spa_loop_control_methods m{};
        m.version = SPA_VERSION_LOOP_CONTROL_METHODS;
        m.enter = loopEnter;
        m.leave = loopLeave;
        m.iterate = loopIterate;
        return m;
    }();
    static spa_loop_control control{};
    control.iface = SPA_INTERFACE_INIT(SPA_TYPE_INTERFACE_LoopControl, SPA_VERSION_LOOP_CONTROL,
                                       &methods, &control);
    static pw_loop loop{};
    loop.control = &control;
    return &loop;
}
SPA_EXPORT void pw_loop_destroy(pw_loop*) {}

// The context is the address of a static int, never read here; it only has to be non-null.
SPA_EXPORT pw_context* pw_context_new(pw_loop*, pw_properties*, std::size_t) {
    static int context = 0;
    return reinterpret_cast<pw_context*>(&context);
}
SPA_EXPORT void pw_context_destroy(pw_context*) {}

// One Core serves the process: each connect overwrites its fd and interface, and
// pw_core_disconnect leaves the socket open.
SPA_EXPORT pw_core* pw_context_connect_fd(pw_context*, int fd, pw_properties*, std::size_t) {
    static const pw_core_methods methods = [] {
        pw_core_methods m{};
        m.version = PW_VERSION_CORE_METHODS;
        m.add_listener = coreAddListener;
        m.sync = coreSync;
        m.get_registry = coreGetRegistry;
        return m;
    }();
    static Core* const core = new Core;
    core->fd = fd;
    core->iface = SPA_INTERFACE_INIT(PW_TYPE_INTERFACE_Core, PW_VERSION_CORE, &methods, core);
    return reinterpret_cast<pw_core*>(core);
}
// The library's earlier versions connected by name: the same server.
SPA_EXPORT pw_core* pw_context_connect(pw_context* context, pw_properties* properties,
                                       std::size_t size) {
    return pw_context_connect_fd(context, -1, properties, size);
}
SPA_EXPORT int pw_core_disconnect(pw_core*) { return 0; }
SPA_EXPORT void pw_proxy_destroy(pw_proxy*) {}

// Every call returns the same dummy pointer; pw_properties_set ignores its arguments and reports
// 1.
SPA_EXPORT pw_properties* pw_properties_new(const char*, ...) {
    static int properties = 0;
    return reinterpret_cast<pw_properties*>(&properties);
}
SPA_EXPORT int pw_properties_set(pw_properties*, const char*, const char*) { return 1; }

// Each call resets the single Stream and picks its shape by exact name; with no match the first
// shape stays.
SPA_EXPORT pw_stream* pw_stream_new(pw_core*, const char*, pw_properties*) {
    static Stream* const stream = new Stream;
    *stream = Stream{};
    spa_hook_list_init(&stream->listeners.list);  // the copy's list head points at itself
    const char* wanted = std::getenv("ESCAPI_FAKE_PW_BUFFER");
    for (const Shape& shape : kShapes) {
        if (wanted != nullptr && std::strcmp(wanted, shape.name) == 0) stream->shape = &shape;
    }
    return reinterpret_cast<pw_stream*>(stream);
}
// Clearing streaming stops loopIterate from handing out buffers; the memfd is closed, but the
// Stream object itself stays for the next pw_stream_new.
SPA_EXPORT void pw_stream_destroy(pw_stream* object) {
    streaming() = nullptr;
    auto* stream = reinterpret_cast<Stream*>(object);
    if (stream->fd >= 0) close(stream->fd);
    stream->fd = -1;
}
SPA_EXPORT void pw_stream_add_listener(pw_stream* object, spa_hook* hook,
                                       const pw_stream_events* events, void* data) {
    reinterpret_cast<Stream*>(object)->listeners.add(hook, events, data);
}
// The memfd is made here, at connect time (fd -1 if memfd_create fails); the queued work then
// sends each listener the Format and a PAUSED to STREAMING change, in that order, before buffers
// start flowing.
SPA_EXPORT int pw_stream_connect(pw_stream* object, pw_direction, std::uint32_t, pw_stream_flags,
                                 const spa_pod**, std::uint32_t) {
    auto* stream = reinterpret_cast<Stream*>(object);
    stream->fd = makeFile(*stream->shape);
    work().push_back([stream] {
        const spa_pod* format = videoFormat(SPA_PARAM_Format);
        stream->listeners.each<pw_stream_events>([&](const pw_stream_events* e, void* d) {
            e->param_changed(d, SPA_PARAM_Format, format);
            e->state_changed(d, PW_STREAM_STATE_PAUSED, PW_STREAM_STATE_STREAMING, nullptr);
        });
        // From here on each idle loop iteration readies one buffer and calls process on every
        // stream listener.
        streaming() = [stream] {
            stream->ready = true;
            stream->listeners.each<pw_stream_events>(
                [](const pw_stream_events* e, void* d) { e->process(d); });
        };
    });
    return 0;
}
SPA_EXPORT int pw_stream_disconnect(pw_stream*) { return 0; }
SPA_EXPORT int pw_stream_update_params(pw_stream*, const spa_pod**, std::uint32_t) { return 0; }

// Returns nullptr unless a process call has readied a buffer since the last dequeue, so a second
// dequeue within one process call gets nullptr.
SPA_EXPORT pw_buffer* pw_stream_dequeue_buffer(pw_stream* object) {
    auto* stream = reinterpret_cast<Stream*>(object);
    if (!stream->ready) return nullptr;
    stream->ready = false;
    const Shape& shape = *stream->shape;
    // Only for that shape, and only on odd counts: the 2nd, 4th, 6th buffer get a stride of 3
    // instead of 128.
    const bool oddStride =
        std::strcmp(shape.name, "every_other_stride_unconvertible") == 0 && stream->handedOut % 2;
    ++stream->handedOut;
    // The chunk claims a full 6144-byte frame at the shape's offset whatever the file's real size,
    // with flags 0.
    stream->chunk = spa_chunk{shape.chunkOffset, kFrame, oddStride ? 3 : 128, 0};
    stream->data = spa_data{};
    stream->data.type = shape.type;
    stream->data.fd = stream->fd;
    stream->data.mapoffset = shape.mapOffset;
    stream->data.maxsize = shape.maxSize;
    stream->data.chunk = &stream->chunk;
    stream->buffer = spa_buffer{};
    stream->buffer.n_datas = 1;
    stream->buffer.datas = &stream->data;
    stream->wrapper = pw_buffer{};
    stream->wrapper.buffer = &stream->buffer;
    return &stream->wrapper;
}
SPA_EXPORT int pw_stream_queue_buffer(pw_stream*, pw_buffer*) { return 0; }
SPA_EXPORT const char* pw_stream_state_as_string(pw_stream_state) { return "fake"; }

}  // extern "C"
