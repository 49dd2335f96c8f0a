// Loading libpipewire at run time, and the connection to its server.
#include "linux_camera/pipewire/pipewire_api.h"

// PipeWire's method macros (pw_core_add_listener, pw_loop_enter, ...) are GNU statement
// expressions, which clang's -Wpedantic reports wherever they are used.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "linux_camera/camera_listing.h"
#include "linux_camera/pipewire/pipewire_trust.h"
#include "platform/shared_library.h"
#include "platform/unique_fd.h"

namespace linuxcam {
namespace {

std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

template <typename Function>
bool lookUp(const platform::SharedLibrary& library, const char* name, Function* function,
            std::string* missing) {
    *function = library.function<Function>(name);
    if (*function == nullptr && missing->empty()) *missing = name;
    return *function != nullptr;
}

constexpr const char* kLibrary = "libpipewire-0.3.so.0";

struct LoadedApi {
    PipeWireApi api;
    bool loaded = false;
    std::string error;
};

LoadedApi load() {
    LoadedApi result;
    // Before libpipewire is loaded: pw_init reads its module and plugin folders.
    for (const std::string& change : confinePipeWireEnvironment()) {
        logLibrary("PipeWire: not trusted: ", change);
    }
    std::string why;
    platform::SharedLibrary library = platform::SharedLibrary::load(kLibrary, &why);
    if (!library) {
        result.error = why;
        return result;
    }
    PipeWireApi& a = result.api;
    std::string missing;
    bool all = true;
#define PIPEWIRE_LOOK_UP(member, function) all &= lookUp(library, #function, &a.member, &missing);
    PIPEWIRE_FUNCTIONS(PIPEWIRE_LOOK_UP)
#undef PIPEWIRE_LOOK_UP
    // Never closed: libpipewire keeps threads and global state that outlive any one use.
    library.keepLoaded();
    if (!all) {
        result.error = std::string(kLibrary) + " lacks " + missing;
        return result;
    }
    a.init(nullptr, nullptr);
    result.loaded = true;
    return result;
}

}  // namespace

const PipeWireApi* pipeWireApi(std::string* error) {
    static const LoadedApi loaded = load();
    if (!loaded.loaded && error != nullptr) *error = loaded.error;
    return loaded.loaded ? &loaded.api : nullptr;
}

bool pipeWireReachable() { return pipeWireSocket().has_value(); }

PipeWireConnection::PipeWireConnection() {
    // The socket first: a server of another user is refused before libpipewire is loaded.
    std::string why;
    const std::optional<std::string> socket = pipeWireSocket(&why);
    if (!socket) {
        error_ = "no PipeWire server of this user: " + why;
        return;
    }
    // A socket of the real system, not of the seam: closed with close(2).
    platform::UniqueFd fd(connectPipeWire(*socket, geteuid(), &why));
    if (!fd) {
        error_ = why;
        return;
    }
    api_ = pipeWireApi(&error_);
    if (api_ == nullptr) return;
    loop_ = api_->loopNew(nullptr);
    if (loop_ == nullptr) {
        error_ = "no PipeWire loop";
        return;
    }
    pw_loop_enter(loop_);
    entered_ = true;
    context_ = api_->contextNew(loop_, nullptr, 0);
    if (context_ == nullptr) {
        error_ = std::string("no PipeWire context: ") + std::strerror(errno);
        return;
    }
    // libpipewire owns the socket from here, and closes it also when it fails.
    core_ = api_->contextConnectFd(context_, fd.release(), nullptr, 0);
    if (core_ == nullptr) {
        error_ = std::string("cannot connect to PipeWire: ") + std::strerror(errno);
        return;
    }
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = onCoreDone;
        e.error = onCoreError;
        return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &events, this);
    listening_ = true;
}

PipeWireConnection::~PipeWireConnection() {
    if (listening_) spa_hook_remove(&coreListener_);
    if (core_ != nullptr) api_->coreDisconnect(core_);
    if (context_ != nullptr) api_->contextDestroy(context_);
    if (entered_) pw_loop_leave(loop_);
    if (loop_ != nullptr) api_->loopDestroy(loop_);
}

void PipeWireConnection::onCoreDone(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (id == PW_ID_CORE) self->doneSeq_ = seq;
}

void PipeWireConnection::onCoreError(void* data, std::uint32_t id, int /*seq*/, int res,
                                     const char* message) {
    auto* self = static_cast<PipeWireConnection*>(data);
    // Errors of the core itself end the connection (EPIPE: the server went away); those of
    // other objects belong to them.
    if (id == PW_ID_CORE) {
        self->failed_ = true;
        self->error_ = std::string("PipeWire: ") + (message != nullptr ? message : "") + " (" +
                       std::strerror(res < 0 ? -res : res) + ")";
    }
}

bool PipeWireConnection::iterate(int timeoutMs) {
    if (!valid()) return false;
    const int result = pw_loop_iterate(loop_, timeoutMs);
    if (result < 0 && result != -EINTR) {
        failed_ = true;
        error_ = std::string("PipeWire loop: ") + std::strerror(-result);
    }
    return valid();
}

bool PipeWireConnection::roundTrip(int timeoutMs) {
    if (!valid()) return false;
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    const std::int64_t deadline = monotonicMs() + timeoutMs;
    while (valid() && doneSeq_ != seq) {
        const std::int64_t left = deadline - monotonicMs();
        if (left <= 0) return false;
        iterate(static_cast<int>(left));
    }
    return valid() && doneSeq_ == seq;
}

}  // namespace linuxcam
