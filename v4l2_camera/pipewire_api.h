// libpipewire, loaded only when a camera is reached through PipeWire: the library is not linked,
// so the direct V4L2 path loads nothing more than before. Its functions are looked up once and
// the library stays loaded, as the program keeps the capture library loaded. The rest of
// PipeWire's API (the core, registry and node methods, loops, pods) is inline in its headers.
// Owners for what the capture library makes with it: loop, context, core, stream and proxies.
#pragma once

#include <pipewire/pipewire.h>

#include <memory>
#include <string>

namespace v4l2cam {

struct PipeWireApi {
    decltype(&::pw_init) init = nullptr;
    decltype(&::pw_loop_new) loopNew = nullptr;
    decltype(&::pw_loop_destroy) loopDestroy = nullptr;
    decltype(&::pw_context_new) contextNew = nullptr;
    decltype(&::pw_context_destroy) contextDestroy = nullptr;
    decltype(&::pw_context_connect_fd) contextConnectFd = nullptr;
    decltype(&::pw_core_disconnect) coreDisconnect = nullptr;
    decltype(&::pw_proxy_destroy) proxyDestroy = nullptr;
    decltype(&::pw_properties_new) propertiesNew = nullptr;
    decltype(&::pw_properties_set) propertiesSet = nullptr;
    decltype(&::pw_stream_new) streamNew = nullptr;
    decltype(&::pw_stream_destroy) streamDestroy = nullptr;
    decltype(&::pw_stream_add_listener) streamAddListener = nullptr;
    decltype(&::pw_stream_connect) streamConnect = nullptr;
    decltype(&::pw_stream_disconnect) streamDisconnect = nullptr;
    decltype(&::pw_stream_update_params) streamUpdateParams = nullptr;
    decltype(&::pw_stream_dequeue_buffer) streamDequeueBuffer = nullptr;
    decltype(&::pw_stream_queue_buffer) streamQueueBuffer = nullptr;
    decltype(&::pw_stream_state_as_string) streamStateAsString = nullptr;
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

}  // namespace v4l2cam
