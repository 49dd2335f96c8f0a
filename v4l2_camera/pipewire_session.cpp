// The PipeWire capture session: the stream, the negotiated format and frame hand-over.
#include "v4l2_camera/pipewire_session.h"

#include <linux/dma-buf.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "v4l2_camera/pipewire_format.h"
#include "v4l2_camera/resources.h"
#include "v4l2_camera/system_calls.h"

namespace v4l2cam {
namespace {

// A data block that PipeWire handed over unmapped (a DMA-BUF, or a memfd it did not map), mapped
// for reading; for a DMA-BUF, the read is bracketed by DMA_BUF_IOCTL_SYNC so the CPU sees what
// the device wrote.
class BlockMapping {
  public:
    // On a failed mmap the mapping stays empty, data() is null, and no sync is started.
    BlockMapping(int fd, std::size_t length, bool dmaBuf) : fd_(fd), dmaBuf_(dmaBuf) {
        int error = 0;
        void* address = systemCalls().mmap(length, PROT_READ, MAP_SHARED, fd, 0, &error);
        if (address == nullptr) return;
        mapping_ = MemoryMapping(address, length);
        if (dmaBuf_) sync(DMA_BUF_SYNC_START);
    }
    // Runs before the member mapping_ is destroyed, so the sync end reaches the kernel while the
    // block is still mapped.
    ~BlockMapping() {
        if (mapping_.data() != nullptr && dmaBuf_) sync(DMA_BUF_SYNC_END);
    }
    BlockMapping(const BlockMapping&) = delete;
    BlockMapping& operator=(const BlockMapping&) = delete;

    const unsigned char* data() const { return mapping_.data(); }
    std::size_t size() const { return mapping_.size(); }

  private:
    // The read flag is always added, so the start and end syncs both bracket a CPU read.
    void sync(std::uint64_t when) {
        dma_buf_sync request{};
        request.flags = when | DMA_BUF_SYNC_READ;
        // Interrupted syncs are repeated, as the kernel asks; other failures leave the read as
        // it is (a buffer that needs no sync).
        while (systemCalls().ioctl(fd_, DMA_BUF_IOCTL_SYNC, &request) == -EINTR) {
        }
    }

    int fd_;
    bool dmaBuf_;
    MemoryMapping mapping_;
};

}  // namespace

// Does nothing when the session was built without a connection, as the deleter then holds no API
// table.
void PipeWireSession::StreamDeleter::operator()(pw_stream* stream) const {
    if (stream != nullptr && api != nullptr) api->streamDestroy(stream);
}

// The stream deleter takes its API table from the connection, or none when there is no connection.
PipeWireSession::PipeWireSession(std::unique_ptr<PipeWireConnection> connection,
                                 PipeWireCamera camera, std::uint32_t* target, camera::Size size,
                                 SessionSettings settings)
    : connection_(std::move(connection)),
      camera_(std::move(camera)),
      target_(target),
      size_(size),
      settings_(settings),
      stream_(nullptr, StreamDeleter{connection_ ? &connection_->api() : nullptr}) {}

// The listener comes off first, so destroying the stream calls back into no half-destroyed
// session.
PipeWireSession::~PipeWireSession() {
    if (listening_) spa_hook_remove(&streamListener_);
    stream_.reset();
}

template <typename... Args>
void PipeWireSession::log(const char* format, Args... args) const {
    if (!settings_.log) return;
    std::fprintf(stderr, "escapi-pipewire: node %u: ", camera_.id);
    if constexpr (sizeof...(Args) == 0) {
        std::fputs(format, stderr);
    } else {
        std::fprintf(stderr, format, args...);
    }
    std::fputc('\n', stderr);
}

// Only the first reason is logged; later failures only keep failed_ set.
void PipeWireSession::fail(const char* why) {
    if (!failed_) log("%s", why);
    failed_ = true;
}

// Chooses a format from the node's offers, asks for it, creates and connects the stream, then runs
// the loop until the first buffer arrives. Returns 0, -ENODEV without a usable connection, -ENOMEM
// when a request or the stream cannot be made, the connect error, -EIO when the stream fails, or
// -EBUSY when no buffer comes in time.
int PipeWireSession::start() {
    if (!connection_ || !connection_->valid()) return -ENODEV;
    const PipeWireApi& api = connection_->api();

    std::vector<const spa_pod*> offers;
    for (const auto& offer : camera_.offers) {
        offers.push_back(reinterpret_cast<const spa_pod*>(offer.data()));
    }
    const std::optional<camera::FormatOption> choice =
        camera::chooseFormat(offeredOptions(offers, size_), size_);
    // Without a convertible choice the requests are still built and sent, and the node's own
    // format is taken.
    if (choice) {
        log("offered %zu format(s); asking for %s %ux%u at %u/%u s per frame", offers.size(),
            fourccText(choice->pixelFormat).c_str(), choice->size.width, choice->size.height,
            choice->fastestInterval.numerator, choice->fastestInterval.denominator);
    } else {
        log("offered %zu format(s), none convertible: taking what the node gives", offers.size());
    }
    // The format requests are built in these 4096 bytes; when they do not fit, start gives
    // -ENOMEM.
    std::vector<std::uint8_t> memory(4096);
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, memory.data(), static_cast<std::uint32_t>(memory.size()));
    std::vector<const spa_pod*> params;
    if (!buildFormatRequests(&builder, choice, &params)) return -ENOMEM;

    pw_properties* props = api.propertiesNew(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Camera", nullptr);
    if (props == nullptr) return -ENOMEM;
    if (!camera_.serial.empty()) {
        api.propertiesSet(props, PW_KEY_TARGET_OBJECT, camera_.serial.c_str());
    }
    // pw_stream_new takes the properties, also when it fails.
    stream_.reset(api.streamNew(connection_->core(), "escapi", props));
    if (!stream_) return -ENOMEM;
    // One events table serves every session; each stream gets its own session through the data
    // pointer passed with it.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = onStateChanged;
        e.param_changed = onParamChanged;
        e.process = onProcess;
        return e;
    }();
    api.streamAddListener(stream_.get(), &streamListener_, &events, this);
    listening_ = true;
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT);
    // With a serial the target is named in the properties and the id is left open; without one the
    // node id picks the target.
    const std::uint32_t target = camera_.serial.empty() ? camera_.id : PW_ID_ANY;
    int result = api.streamConnect(stream_.get(), PW_DIRECTION_INPUT, target, flags, params.data(),
                                   static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        log("cannot connect the stream: %s", std::strerror(-result));
        return result;
    }

    const std::int64_t begin = systemCalls().monotonicNanoseconds();
    const std::int64_t deadline = begin + std::int64_t{kStartTimeoutMs} * 1000000;
    // buffersSeen_ counts every buffer takeBuffer sees, requested or not, so any buffer ends this
    // wait.
    while (buffersSeen_ == 0 && !failed_) {
        const std::int64_t left = deadline - systemCalls().monotonicNanoseconds();
        if (left <= 0) break;
        // Each slice is the time left rounded up to whole milliseconds, at most 100: 250 ms left
        // gives 100, half a millisecond left gives 1.
        if (!connection_->iterate(
                static_cast<int>(std::min<std::int64_t>(left / 1000000 + 1, 100)))) {
            fail(connection_->error().c_str());
        }
    }
    if (failed_) return -EIO;
    if (buffersSeen_ == 0) {
        log("no frame within %d ms: the camera is held elsewhere", kStartTimeoutMs);
        return -EBUSY;
    }
    log("first buffer after %.1f ms",
        static_cast<double>(systemCalls().monotonicNanoseconds() - begin) / 1e6);
    return 0;
}

// Only the error and unconnected states end the session; every other state is just logged.
void PipeWireSession::onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                                     const char* error) {
    auto* self = static_cast<PipeWireSession*>(data);
    self->log("stream %s%s%s", self->connection_->api().streamStateAsString(state),
              error != nullptr ? ": " : "", error != nullptr ? error : "");
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        self->fail("the stream ended");
    }
}

// Parameters other than the format are ignored.
void PipeWireSession::onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format) return;
    auto* self = static_cast<PipeWireSession*>(data);
    // No format (the link went away): no buffer is converted until the next one.
    if (param == nullptr) {
        self->configured_ = false;
        return;
    }
    self->formatChanged(param);
}

// The session is unconfigured until parsing and converter set-up both succeed; either failure
// marks it failed. Once configured, it asks for 4 buffers (2 to 16) of the memory types it can
// read, each with a header carrying its time.
void PipeWireSession::formatChanged(const spa_pod* param) {
    configured_ = false;
    if (!frameFormatFromParam(param, &format_, &interval_)) {
        fail("the node gives a format that cannot be converted");
        return;
    }
    // Clearing the stride makes the first buffer with a nonzero stride configure the converter
    // again in convert.
    configuredStride_ = 0;
    if (!converter_.configure(format_, size_, -1)) {
        log("%s %ux%u: %s", fourccText(format_.pixelFormat).c_str(), format_.width, format_.height,
            converter_.error().c_str());
        fail("the negotiated format cannot be converted");
        return;
    }
    configured_ = true;
    log("%s %ux%u, bytesperline from each buffer, for %ux%u; %u/%u s per frame",
        fourccText(format_.pixelFormat).c_str(), format_.width, format_.height, size_.width,
        size_.height, interval_.numerator, interval_.denominator);

    // Buffers of any kind this process can read, and each one's header with its time.
    std::uint8_t memory[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, memory, sizeof(memory));
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) |
                                 (1 << SPA_DATA_DmaBuf))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    // The buffer request goes out only when both objects fit in the 512 bytes.
    if (params[0] != nullptr && params[1] != nullptr) {
        connection_->api().streamUpdateParams(stream_.get(), params, 2);
    }
}

// Drains every buffer that is ready, giving each back to the stream right after it is looked at.
void PipeWireSession::onProcess(void* data) {
    auto* self = static_cast<PipeWireSession*>(data);
    const PipeWireApi& api = self->connection_->api();
    while (pw_buffer* buffer = api.streamDequeueBuffer(self->stream_.get())) {
        self->takeBuffer(buffer);
        api.streamQueueBuffer(self->stream_.get(), buffer);
    }
}

// Frame interval in nanoseconds, 0 when unknown: 1/30 s gives 33333333.
std::int64_t PipeWireSession::intervalNs() const {
    if (!interval_.known()) return 0;
    return std::int64_t{interval_.numerator} * 1000000000 / interval_.denominator;
}

// Every buffer is counted, but only one per request is converted. A corrupted frame is dropped; a
// frame judged older than the request counts in staleFrames_ and is skipped. A failed conversion
// leaves delivered_ false, so the next buffer is tried.
void PipeWireSession::takeBuffer(pw_buffer* buffer) {
    ++buffersSeen_;
    if (!requested_ || delivered_ || buffer == nullptr || buffer->buffer == nullptr) return;
    const spa_buffer& spa = *buffer->buffer;
    const std::int64_t arrivalNs = systemCalls().monotonicNanoseconds();
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(&spa, SPA_META_Header, sizeof(spa_meta_header)));
    if (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) {
        log("frame dropped: marked corrupted");
        return;
    }
    const std::int64_t beganNs =
        frameBeganNs(header != nullptr, header ? header->pts : 0, arrivalNs, intervalNs());
    if (!begunAfterRequest(beganNs, requestNs_, staleFrames_)) {
        ++staleFrames_;
        return;
    }
    if (!convert(spa)) return;
    delivered_ = true;
    ++framesDelivered_;
    log("frame %d (sequence %llu) requested at %.1f ms, delivered at %.1f ms; %d older frame(s) "
        "skipped",
        framesDelivered_, static_cast<unsigned long long>(header != nullptr ? header->seq : 0),
        static_cast<double>(requestNs_) / 1e6,
        static_cast<double>(systemCalls().monotonicNanoseconds()) / 1e6, staleFrames_);
}

// Reads one block: memory already mapped is used as it is, an unmapped DMA-BUF or MemFd is mapped
// here, and any other block is refused. The planes passed to `use` point into that mapping, which
// goes away when this returns, so `use` must finish with them before then.
bool readBlock(const spa_data& block,
               const std::function<bool(const FramePlanes& planes, std::uint32_t stride)>& use) {
    if (block.chunk == nullptr) return false;
    BufferData data;
    data.maxSize = block.maxsize;
    data.chunkOffset = block.chunk->offset;
    data.chunkSize = block.chunk->size;
    data.chunkStride = block.chunk->stride;
    data.chunkFlags = block.chunk->flags;
    std::unique_ptr<BlockMapping> mapping;
    if (block.data != nullptr) {
        // Memory of ours (MemPtr) or mapped by PipeWire: exactly the block's bytes.
        data.base = static_cast<const unsigned char*>(block.data);
        data.readable = block.maxsize;
    } else if ((block.type == SPA_DATA_DmaBuf || block.type == SPA_DATA_MemFd) && block.fd >= 0 &&
               block.maxsize > 0) {
        // The mapping starts at offset 0 of the fd, so it must also cover the bytes before
        // mapoffset.
        const std::size_t length = std::size_t{block.mapoffset} + block.maxsize;
        mapping = std::make_unique<BlockMapping>(static_cast<int>(block.fd), length,
                                                 block.type == SPA_DATA_DmaBuf);
        if (mapping->data() == nullptr) return false;
        data.base = mapping->data() + block.mapoffset;
        // A mapping is whole pages: the rest of its last page is readable too.
        data.readable = camera::wholePages(length) - block.mapoffset;
    } else {
        return false;
    }
    FramePlanes planes;
    std::uint32_t stride = 0;
    if (!framePlanesFromData(data, &planes, &stride)) return false;
    return use(planes, stride);
}

// Only the first data block is read. `read` tells whether the block got as far as the callback; if
// it did not, the drop is logged below.
bool PipeWireSession::convert(const spa_buffer& buffer) {
    if (!configured_ || buffer.n_datas < 1 || buffer.datas == nullptr) return false;
    const spa_data& block = buffer.datas[0];
    bool read = false;
    const bool converted = readBlock(block, [&](const FramePlanes& planes, std::uint32_t stride) {
        read = true;
        // A failed set-up at a new stride ends the session, as its buffers' layout cannot be
        // converted.
        if (stride != configuredStride_) {
            // The row stride comes with each buffer; the layout is worked out again when it
            // changes.
            FrameFormat withStride = format_;
            withStride.planes[0].bytesPerLine = stride;
            configuredStride_ = stride;
            if (!converter_.configure(withStride, size_, -1)) {
                log("stride %u: %s", stride, converter_.error().c_str());
                configured_ = false;
                fail("the buffers' layout cannot be converted");
                return false;
            }
        }
        // The buffer type is logged once, before the first frame is delivered.
        if (framesDelivered_ == 0 && !loggedType_) {
            loggedType_ = true;
            log("buffers of type %s, %u bytes, stride %u",
                block.type == SPA_DATA_DmaBuf  ? "DMA-BUF"
                : block.type == SPA_DATA_MemFd ? "MemFd"
                                               : "MemPtr",
                block.maxsize, stride);
        }
        if (!converter_.convert(planes, target_)) {
            log("frame dropped: short or corrupt (%zu bytes)", planes.size[0]);
            return false;
        }
        return true;
    });
    if (!read) log("frame dropped: no readable frame in its buffer (type %u)", block.type);
    return converted;
}

// delivered_ is cleared even on a failed session, so frameDone then reports no frame. A new
// request resets the stale count and the time that frames must begin after.
void PipeWireSession::requestFrame() {
    delivered_ = false;
    if (failed_) return;
    requested_ = true;
    staleFrames_ = 0;
    requestNs_ = systemCalls().monotonicNanoseconds();
}

// Each call runs the loop once, for at most kPollMs, so the caller polls until it returns true.
bool PipeWireSession::frameDone() {
    if (!requested_) return false;
    if (delivered_) return true;
    if (failed_) return false;
    if (!connection_->iterate(kPollMs)) fail(connection_->error().c_str());
    return delivered_;
}

}  // namespace v4l2cam
