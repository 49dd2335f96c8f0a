// The PipeWire capture session: the stream, the negotiated format and frame hand-over.
#include "linux_camera/pipewire/pipewire_session.h"

// PipeWire's pod builder macros (spa_pod_builder_add_object) are GNU statement expressions,
// which clang's -Wpedantic reports wherever they are used.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <linux/magic.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera_common/crop_notice.h"
#include "camera_common/guarded_buffer.h"
#include "linux_camera/pipewire/pipewire_format.h"
#include "linux_camera/resources.h"
#include "linux_camera/system_calls.h"

namespace linuxcam {
namespace {

// The bytes of a data block handed over as a file (a MemFd, or a DMA-BUF), for reading: only
// what the file holds, so that a block claiming more than its file is cut to it instead of
// faulting (SIGBUS) past its end. A file whose size cannot shrink (a real DMA-BUF, a memfd
// sealed against shrinking, as PipeWire seals its own) is mapped; any other is read into a
// guarded copy, as a server could shrink it while a mapping of it is read. A DMA-BUF is read
// between DMA_BUF_IOCTL_SYNC calls, so the CPU sees what the device wrote.
class FileBlock {
  public:
    // A block whose file cannot be inspected, holds nothing at its offset, or cannot be mapped or
    // read leaves data() null and readable() 0, which readBlock treats as a block with no frame.
    FileBlock(int fd, std::uint32_t mapOffset, std::uint32_t maxSize) : fd_(fd) {
        struct stat status {};
        if (fstat(fd, &status) != 0) return;
        struct statfs filesystem {};
        // A DMA-BUF is recognised by the filesystem its fd lives on, not by the type the buffer
        // claims, so a block announced as MemFd that is really a DMA-BUF is still mapped and
        // synced.
        dmaBuf_ = fstatfs(fd, &filesystem) == 0 && filesystem.f_type == DMA_BUF_MAGIC;
        std::uint64_t fileSize =
            status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
        if (dmaBuf_ && fileSize == 0) {
            // Kernels before 5.3 give a DMA-BUF no size in fstat; its end is where it seeks.
            const off_t end = lseek(fd, 0, SEEK_END);
            fileSize = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        }
        // 64 bits, also where size_t and off_t of a 32-bit build would wrap.
        const std::uint64_t start = mapOffset;
        // Example: an 8192-byte file, mapoffset 4096 and maxsize 8192 give available = min(8192,
        // 4096) = 4096 bytes; a mapoffset of 8192 or more, or a maxsize of 0, leaves nothing to
        // read.
        if (maxSize == 0 || start >= fileSize) return;
        const std::uint64_t available = std::min<std::uint64_t>(maxSize, fileSize - start);
        const int seals = fcntl(fd, F_GET_SEALS);
        // F_GET_SEALS fails with a negative result for a file that is not a memfd, so such a file
        // is copied, as is an unsealed memfd; only a DMA-BUF or a shrink-sealed file is mapped.
        if (dmaBuf_ || (seals >= 0 && (seals & F_SEAL_SHRINK) != 0)) {
            map(start, available);
        } else {
            copy(start, available);
        }
    }
    // The end sync pairs with the start sync that map() issues right after mapping a DMA-BUF; a
    // failed mapping issued no start sync, so none ends here either.
    ~FileBlock() {
        if (mapping_.data() != nullptr && dmaBuf_) sync(DMA_BUF_SYNC_END);
    }
    FileBlock(const FileBlock&) = delete;
    FileBlock& operator=(const FileBlock&) = delete;

    // The block's first byte (at its mapoffset), nullptr when nothing of it can be read.
    const unsigned char* data() const { return data_; }
    // The bytes that may be read from data().
    std::size_t readable() const { return readable_; }

  private:
    // mmap offsets must be page-aligned. Example with 4096-byte pages: start 5000 maps from 4096
    // with length 904 + available, and data_ lies 904 bytes into the mapping.
    void map(std::uint64_t start, std::uint64_t available) {
        // The mapping starts at the page that holds the block's start.
        const std::uint64_t page = camera::pageSize();
        const std::uint64_t pageStart = start / page * page;
        const std::uint64_t length = start - pageStart + available;
        // A length past SIZE_MAX cannot be passed as size_t and a pageStart past INT64_MAX cannot
        // be an off_t, so such a block stays unreadable instead of wrapping.
        if (length > SIZE_MAX || pageStart > static_cast<std::uint64_t>(INT64_MAX)) return;
        int error = 0;
        void* address = systemCalls().mmap(static_cast<std::size_t>(length), PROT_READ, MAP_SHARED,
                                           fd_, static_cast<off_t>(pageStart), &error);
        if (address == nullptr) return;
        mapping_ = MemoryMapping(address, static_cast<std::size_t>(length));
        // The sync starts once the mapping exists and before any byte is read through data_.
        if (dmaBuf_) sync(DMA_BUF_SYNC_START);
        const auto skip = static_cast<std::size_t>(start - pageStart);
        data_ = mapping_.data() + skip;
        // The file goes on to the end of the last page, which is readable whole.
        readable_ = camera::wholePages(mapping_.size()) - skip;
    }

    // Reads until the copy is full; a file that shrank after fstat yields a shorter readable(),
    // and framePlanesFromData then cuts the frame to that length.
    void copy(std::uint64_t start, std::uint64_t available) {
        if (available > SIZE_MAX) return;
        // When the guarded copy cannot be allocated, the block stays unreadable.
        copy_ = camera::GuardedBuffer(static_cast<std::size_t>(available));
        if (!copy_.valid()) return;
        std::size_t done = 0;
        while (done < copy_.size()) {
            const ssize_t got = pread(fd_, copy_.data() + done, copy_.size() - done,
                                      static_cast<off_t>(start + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;  // the end of a file that shrank, or one that cannot be read
            done += static_cast<std::size_t>(got);
        }
        if (done == 0) return;
        data_ = copy_.data();
        readable_ = done;
    }

    // `when` is DMA_BUF_SYNC_START or DMA_BUF_SYNC_END; both are flagged as read access.
    void sync(std::uint64_t when) {
        dma_buf_sync request{};
        request.flags = when | DMA_BUF_SYNC_READ;
        // Interrupted syncs are repeated, as the kernel asks; other failures leave the read as
        // it is (a buffer that needs no sync).
        while (systemCalls().ioctl(fd_, DMA_BUF_IOCTL_SYNC, &request) == -EINTR) {
        }
    }

    // Borrowed from the spa_data: the destructor never closes it.
    int fd_;
    bool dmaBuf_ = false;
    MemoryMapping mapping_;
    camera::GuardedBuffer copy_;
    // Points into mapping_ or copy_, so it is valid only while this FileBlock lives.
    const unsigned char* data_ = nullptr;
    std::size_t readable_ = 0;
};

}  // namespace

// api is null when the session was built without a connection; start() then returns -ENODEV before
// any stream is created.
void PipeWireSession::StreamDeleter::operator()(pw_stream* stream) const {
    if (stream != nullptr && api != nullptr) api->streamDestroy(stream);
}

// connection_ is declared before stream_, so it already holds the connection when the deleter
// takes its api here.
PipeWireSession::PipeWireSession(std::unique_ptr<PipeWireConnection> connection,
                                 PipeWireCamera camera, std::uint32_t* target, camera::Size size,
                                 SessionSettings settings)
    : connection_(std::move(connection)),
      camera_(std::move(camera)),
      target_(target),
      size_(size),
      settings_(settings),
      stream_(nullptr, StreamDeleter{connection_ ? &connection_->api() : nullptr}),
      exposureHold_(settings.exposureHold) {}

// The hook is unlinked before the stream is destroyed, so destroying the stream calls none of this
// session's callbacks; the stream also goes before connection_, which is declared earlier and so
// destroyed later.
PipeWireSession::~PipeWireSession() {
    if (listening_) spa_hook_remove(&streamListener_);
    stream_.reset();
}

// A call with only a format prints it with fputs, so a '%' in such a message is not read as a
// conversion.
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

// failed_ is sticky: only the first reason is logged, and start(), requestFrame() and frameDone()
// all stop on it.
void PipeWireSession::fail(const char* why) {
    if (!failed_) log("%s", why);
    failed_ = true;
}

// Format params are built before the stream, the listener is added before connecting so no event
// is missed, and the loop is then run here until the first buffer, a failure or the timeout.
int PipeWireSession::start() {
    if (!connection_ || !connection_->valid()) return -ENODEV;
    const PipeWireApi& api = connection_->api();

    // The pods point into camera_.offers, which the session owns, so they stay valid while they
    // are used here.
    std::vector<const spa_pod*> offers;
    for (const auto& offer : camera_.offers) {
        offers.push_back(reinterpret_cast<const spa_pod*>(offer.data()));
    }
    // With no convertible offer, choice is empty and the requests fall back to any convertible
    // format at any size and rate.
    const std::optional<camera::FormatOption> choice =
        camera::chooseFormat(offeredOptions(offers, size_), size_);
    if (choice) {
        log("offered %zu format(s); asking for %s %ux%u at %u/%u s per frame", offers.size(),
            fourccText(choice->pixelFormat).c_str(), choice->size.width, choice->size.height,
            choice->fastestInterval.numerator, choice->fastestInterval.denominator);
    } else {
        log("offered %zu format(s), none convertible: taking what the node gives", offers.size());
    }
    // All request pods are built in this 4096-byte buffer and params point into it, so it must
    // outlive streamConnect.
    std::vector<std::uint8_t> memory(4096);
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, memory.data(), static_cast<std::uint32_t>(memory.size()));
    std::vector<const spa_pod*> params;
    if (!buildFormatRequests(&builder, choice, &params)) return -ENOMEM;

    pw_properties* props = api.propertiesNew(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Camera", nullptr);
    if (props == nullptr) return -ENOMEM;
    // With a serial, the node is named by the target-object property and the connect call gets
    // PW_ID_ANY; without one, the node id itself is the target.
    if (!camera_.serial.empty()) {
        api.propertiesSet(props, PW_KEY_TARGET_OBJECT, camera_.serial.c_str());
    }
    // pw_stream_new takes the properties, also when it fails.
    stream_.reset(api.streamNew(connection_->core(), "escapi", props));
    if (!stream_) return -ENOMEM;
    // One event table serves every session; the `this` passed to streamAddListener is what each
    // callback casts back from its data argument.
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
    // DONT_RECONNECT keeps the stream from moving to another node: a lost link shows up as an
    // unconnected or error state, which onStateChanged turns into a failure.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DONT_RECONNECT);
    const std::uint32_t target = camera_.serial.empty() ? camera_.id : PW_ID_ANY;
    int result = api.streamConnect(stream_.get(), PW_DIRECTION_INPUT, target, flags, params.data(),
                                   static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        log("cannot connect the stream: %s", std::strerror(-result));
        return result;
    }

    // Each round runs the loop for at most 100 ms, or the time left plus 1 ms: with 2.5 ms left,
    // 2500000 / 1000000 + 1 = 3 ms. Any buffer ends the wait, requested or not, since takeBuffer
    // counts them all.
    const std::int64_t begin = systemCalls().monotonicNanoseconds();
    const std::int64_t deadline = begin + std::int64_t{kStartTimeoutMs} * 1000000;
    while (buffersSeen_ == 0 && !failed_) {
        const std::int64_t left = deadline - systemCalls().monotonicNanoseconds();
        if (left <= 0) break;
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
    // The exposure hold measures from when the stream was asked to start, not from the first
    // buffer.
    exposureHold_.start(begin);
    log("first buffer after %.1f ms",
        static_cast<double>(systemCalls().monotonicNanoseconds() - begin) / 1e6);
    return 0;
}

// Runs inside connection_->iterate, on the caller's own thread.
void PipeWireSession::onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                                     const char* error) {
    auto* self = static_cast<PipeWireSession*>(data);
    self->log("stream %s%s%s", self->connection_->api().streamStateAsString(state),
              error != nullptr ? ": " : "", error != nullptr ? error : "");
    // Both states end the session: with DONT_RECONNECT the stream does not come back by itself.
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        self->fail("the stream ended");
    }
}

// Only the Format param matters here; other ids are ignored.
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

// configured_ is cleared first, so buffers that arrive after a format the converter refuses are
// not converted with the old layout.
void PipeWireSession::formatChanged(const spa_pod* param) {
    configured_ = false;
    if (!frameFormatFromParam(param, &format_, &interval_)) {
        fail("the node gives a format that cannot be converted");
        return;
    }
    if (!converter_.configure(format_, size_)) {
        log("%s %ux%u: %s", fourccText(format_.pixelFormat).c_str(), format_.width, format_.height,
            converter_.error().c_str());
        fail("the negotiated format cannot be converted");
        return;
    }
    configured_ = true;
    camera::reportCrop("escapi-pipewire: node " + std::to_string(camera_.id) + ": ",
                       {format_.width, format_.height}, size_);
    log("%s %ux%u, bytesperline from each buffer, for %ux%u; %u/%u s per frame",
        fourccText(format_.pixelFormat).c_str(), format_.width, format_.height, size_.width,
        size_.height, interval_.numerator, interval_.denominator);

    // Buffers of any kind this process can read, and each one's header with its time.
    std::uint8_t memory[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, memory, sizeof(memory));
    const spa_pod* params[2];
    // Between 2 and 16 buffers, 4 preferred, of any of the three data types, as readBlock handles
    // all three.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) |
                                 (1 << SPA_DATA_DmaBuf))));
    // The header meta carries the flags, pts and seq that takeBuffer reads; without it, frames
    // fall back to their arrival time.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    // A pod that did not fit in the 512 bytes comes back null; then neither is sent.
    if (params[0] != nullptr && params[1] != nullptr) {
        connection_->api().streamUpdateParams(stream_.get(), params, 2);
    }
}

// Drains every queued buffer and requeues each one right after takeBuffer, so a frame must be
// converted into the picture before takeBuffer returns.
void PipeWireSession::onProcess(void* data) {
    auto* self = static_cast<PipeWireSession*>(data);
    const PipeWireApi& api = self->connection_->api();
    while (pw_buffer* buffer = api.streamDequeueBuffer(self->stream_.get())) {
        self->takeBuffer(buffer);
        api.streamQueueBuffer(self->stream_.get(), buffer);
    }
}

// Example: 1/30 s gives 1 * 1000000000 / 30 = 33333333 ns, truncated; an unknown interval gives 0.
std::int64_t PipeWireSession::intervalNs() const {
    if (!interval_.known()) return 0;
    return std::int64_t{interval_.numerator} * 1000000000 / interval_.denominator;
}

// buffersSeen_ counts every buffer, wanted or not, because start() waits on it. Only one frame is
// delivered per request; later buffers pass through until requestFrame() clears delivered_.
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
    // With no header, the frame's start is worked out from its arrival time.
    const std::int64_t beganNs =
        frameBeganNs(header != nullptr, header ? header->pts : 0, arrivalNs, intervalNs());
    // staleFrames_ is passed to the freshness test and counted here; requestFrame() resets it for
    // each request.
    if (!freshness_.fresh(beganNs, requestNs_, intervalNs(), staleFrames_)) {
        ++staleFrames_;
        return;
    }
    const std::int64_t conversionStartNs = systemCalls().monotonicNanoseconds();
    // A conversion failure returns with delivered_ still false, so the next buffer gets its
    // chance.
    if (!convert(spa)) return;
    freshness_.taken(beganNs, systemCalls().monotonicNanoseconds() - conversionStartNs);
    // A held frame also leaves delivered_ false; the picture already holds it until a later frame
    // replaces it.
    if (exposureHold_.hold(target_, size_, arrivalNs)) {
        log("frame held back: the picture is still getting brighter or darker");
        return;
    }
    delivered_ = true;
    ++framesDelivered_;
    log("frame %d (sequence %llu) requested at %.1f ms, delivered at %.1f ms; %d older frame(s) "
        "skipped",
        framesDelivered_, static_cast<unsigned long long>(header != nullptr ? header->seq : 0),
        static_cast<double>(requestNs_) / 1e6,
        static_cast<double>(systemCalls().monotonicNanoseconds()) / 1e6, staleFrames_);
}

// `file` keeps its mapping or copy alive until this function returns, so `use` runs while the
// bytes exist; the planes must not be kept past it.
bool readBlock(const spa_data& block,
               const std::function<bool(const FramePlanes& planes, std::uint32_t stride)>& use) {
    if (block.chunk == nullptr) return false;
    BufferData data;
    data.maxSize = block.maxsize;
    data.chunkOffset = block.chunk->offset;
    data.chunkSize = block.chunk->size;
    data.chunkStride = block.chunk->stride;
    data.chunkFlags = block.chunk->flags;
    std::unique_ptr<FileBlock> file;
    if ((block.type == SPA_DATA_DmaBuf || block.type == SPA_DATA_MemFd) && block.fd >= 0) {
        // Mapped here, also when PipeWire mapped it too: only here is it checked against its
        // file.
        if (block.fd > INT_MAX) return false;
        file =
            std::make_unique<FileBlock>(static_cast<int>(block.fd), block.mapoffset, block.maxsize);
        if (file->data() == nullptr) return false;
        data.base = file->data();
        data.readable = file->readable();
    } else if (block.type == SPA_DATA_MemPtr && block.data != nullptr) {
        // Memory of ours, or of PipeWire's own mapping: exactly the block's bytes.
        data.base = static_cast<const unsigned char*>(block.data);
        // For memory that is already mapped, maxsize is taken as the readable length.
        data.readable = block.maxsize;
    } else {
        return false;
    }
    FramePlanes planes;
    std::uint32_t stride = 0;
    // When the chunk cannot be used, `use` is not called, so convert() sees `read` still false.
    if (!framePlanesFromData(data, &planes, &stride)) return false;
    return use(planes, stride);
}

// stride_ takes the negotiated bytesPerLine (0 from frameFormatFromParam) only once the converter
// accepts it; a refusal leaves it empty, so the next convert() configures again.
bool StridedConverter::configure(const FrameFormat& format, camera::Size target) {
    format_ = format;
    target_ = target;
    stride_.reset();
    if (!converter_.configure(format, target, -1)) {
        error_ = converter_.error();
        return false;
    }
    stride_ = format.planes[0].bytesPerLine;
    return true;
}

bool StridedConverter::convert(const FramePlanes& planes, std::uint32_t stride,
                               std::uint32_t* picture) {
    error_.clear();
    // Example: configured with bytesPerLine 0, a first buffer with stride 2560 sets up again;
    // later buffers with 2560 reuse that layout, and one with 2576 sets up once more.
    if (!stride_ || stride != *stride_) {
        // The layout is worked out again when the stride changes.
        FrameFormat withStride = format_;
        withStride.planes[0].bytesPerLine = stride;
        // Cleared first, so a refused stride forces a fresh attempt on the next buffer even when
        // that buffer brings the same stride.
        stride_.reset();
        if (!converter_.configure(withStride, target_, -1)) {
            error_ = "stride " + std::to_string(stride) + ": " + converter_.error();
            return false;
        }
        stride_ = stride;
    }
    if (!converter_.convert(planes, picture)) {
        error_ = "short or corrupt (" + std::to_string(planes.size[0]) + " bytes)";
        return false;
    }
    return true;
}

// Only the first data block is read. `read` tells a block without a usable frame apart from one
// whose frame the converter rejected, so each case gets its own log line.
bool PipeWireSession::convert(const spa_buffer& buffer) {
    if (!configured_ || buffer.n_datas < 1 || buffer.datas == nullptr) return false;
    const spa_data& block = buffer.datas[0];
    bool read = false;
    const bool converted = readBlock(block, [&](const FramePlanes& planes, std::uint32_t stride) {
        read = true;
        // Logged once, for the first readable buffer before any delivery.
        if (framesDelivered_ == 0 && !loggedType_) {
            loggedType_ = true;
            log("buffers of type %s, %u bytes, stride %u",
                block.type == SPA_DATA_DmaBuf  ? "DMA-BUF"
                : block.type == SPA_DATA_MemFd ? "MemFd"
                                               : "MemPtr",
                block.maxsize, stride);
        }
        if (!converter_.convert(planes, stride, target_)) {
            log("frame dropped: %s", converter_.error().c_str());
            return false;
        }
        return true;
    });
    if (!read) log("frame dropped: no readable frame in its buffer (type %u)", block.type);
    return converted;
}

void PipeWireSession::requestFrame() {
    // delivered_ is cleared even after a failure, so frameDone() then reports false instead of an
    // earlier frame.
    delivered_ = false;
    if (failed_) return;
    requested_ = true;
    staleFrames_ = 0;
    // requestNs_ is what takeBuffer compares each frame's start against.
    requestNs_ = systemCalls().monotonicNanoseconds();
    // The camera is still taking the first frame that may answer: time to write the pages.
    if (!pictureTouched_) {
        touchPicture(target_, size_);
        pictureTouched_ = true;
    }
}

// Returns false before any request. Otherwise it runs the loop once for up to kPollMs, during
// which onProcess may deliver, and then reports delivered_.
bool PipeWireSession::frameDone() {
    if (!requested_) return false;
    if (delivered_) return true;
    if (failed_) return false;
    if (!connection_->iterate(kPollMs)) fail(connection_->error().c_str());
    return delivered_;
}

}  // namespace linuxcam
