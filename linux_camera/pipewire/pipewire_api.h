// libpipewire, loaded only when a camera is reached through PipeWire: the library is not linked,
// so the direct V4L2 path loads nothing more than before. Its functions are looked up once and
// the library stays loaded, as the program keeps the capture library loaded. The rest of
// PipeWire's API (the core, registry and node methods, loops, pods) is inline in its headers.
// Owners for what the capture library makes with it: loop, context, core, stream and proxies.
#pragma once

#include <pipewire/pipewire.h>

#include <memory>
#include <string>

namespace linuxcam {

// The functions of libpipewire that the library calls, each once here:
// X(member of PipeWireApi, libpipewire's name), in the order in which they are looked up.
#define PIPEWIRE_FUNCTIONS(X)                        \
    X(init, pw_init)                                 \
    X(loopNew, pw_loop_new)                          \
    X(loopDestroy, pw_loop_destroy)                  \
    X(contextNew, pw_context_new)                    \
    X(contextDestroy, pw_context_destroy)            \
    X(contextConnectFd, pw_context_connect_fd)       \
    X(coreDisconnect, pw_core_disconnect)            \
    X(proxyDestroy, pw_proxy_destroy)                \
    X(propertiesNew, pw_properties_new)              \
    X(propertiesSet, pw_properties_set)              \
    X(streamNew, pw_stream_new)                      \
    X(streamDestroy, pw_stream_destroy)              \
    X(streamAddListener, pw_stream_add_listener)     \
    X(streamConnect, pw_stream_connect)              \
    X(streamDisconnect, pw_stream_disconnect)        \
    X(streamUpdateParams, pw_stream_update_params)   \
    X(streamDequeueBuffer, pw_stream_dequeue_buffer) \
    X(streamQueueBuffer, pw_stream_queue_buffer)     \
    X(streamStateAsString, pw_stream_state_as_string)

struct PipeWireApi {
#define PIPEWIRE_FUNCTION_POINTER(member, function) decltype(&::function) member = nullptr;
    PIPEWIRE_FUNCTIONS(PIPEWIRE_FUNCTION_POINTER)
#undef PIPEWIRE_FUNCTION_POINTER
};

// The table, loaded and pw_init called on first use; nullptr when libpipewire cannot be loaded
// or lacks a function (`error` says which, when given). Before it is loaded, libpipewire's
// folder variables are confined to folders this process trusts (confinePipeWireEnvironment).
const PipeWireApi* pipeWireApi(std::string* error = nullptr);

// Whether a PipeWire server of this process's own user can be reached without asking it: its
// socket, as pipeWireSocket finds it, is there.
bool pipeWireReachable();

// One connection to the server on a loop of our own, which the caller's thread iterates: the
// capture library runs on its caller's one thread, and needs no other. The socket is the one
// pipeWireSocket finds, connected here (connectPipeWire) and handed to libpipewire, so a server
// of another user is never spoken to.
class PipeWireConnection {
  public:
    // Connects; valid() says whether it did, error() why not.
    PipeWireConnection();
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    bool valid() const { return core_ != nullptr && !failed_; }
    const std::string& error() const { return error_; }
    const PipeWireApi& api() const { return *api_; }
    pw_loop* loop() const { return loop_; }
    pw_core* core() const { return core_; }

    // Runs the loop for at most `timeoutMs` (0: only what is ready). False once the connection
    // has failed (the server went away).
    bool iterate(int timeoutMs);
    // Runs the loop until the server has answered everything asked before this call, or
    // `timeoutMs` passes; false on a timeout or failure.
    bool roundTrip(int timeoutMs);

  private:
    static void onCoreDone(void* data, std::uint32_t id, int seq);
    static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);

    const PipeWireApi* api_ = nullptr;
    pw_loop* loop_ = nullptr;
    bool entered_ = false;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreListener_{};
    bool listening_ = false;
    int doneSeq_ = -1;
    bool failed_ = false;
    std::string error_;
};

// A proxy of ours (a registry, a bound node): destroyed with its listener removed.
struct ProxyDeleter {
    const PipeWireApi* api = nullptr;
    void operator()(pw_proxy* proxy) const {
        if (proxy != nullptr && api != nullptr) api->proxyDestroy(proxy);
    }
};
using UniqueProxy = std::unique_ptr<pw_proxy, ProxyDeleter>;

}  // namespace linuxcam
