// V4L2 node access through the system-call seam.
#include "linux_camera/v4l2/v4l2_device.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace linuxcam {

// Any node already open is closed first, so the device holds at most one descriptor. On failure
// the device stays closed and the negative result of the open is passed back unchanged.
int V4l2Device::open(const std::string& path) {
    close();
    // Because the node is non-blocking, DQBUF reports -EAGAIN instead of waiting, and waitForFrame
    // does the waiting through poll.
    const int fd = systemCalls().open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    fd_ = UniqueFd(fd);
    return 0;
}

void V4l2Device::close() { fd_.reset(); }

// Every ioctl of the class goes through here. A negative result is -errno, as the -EINTR test
// reads it.
int V4l2Device::xioctl(unsigned long request, void* arg) {
    int result;
    // A signal may cut any ioctl short; it has done nothing then.
    do {
        result = systemCalls().ioctl(fd_.get(), request, arg);
    } while (result == -EINTR);
    return result;
}

int V4l2Device::queryCapabilities(NodeCapabilities* capabilities) {
    v4l2_capability cap{};
    const int result = xioctl(VIDIOC_QUERYCAP, &cap);
    if (result < 0) return result;
    // The card and bus_info arrays need not end in a NUL when they are full, so strnlen caps each
    // copy at the array size.
    const auto* card = reinterpret_cast<const char*>(cap.card);
    capabilities->card.assign(card, strnlen(card, sizeof cap.card));
    const auto* bus = reinterpret_cast<const char*>(cap.bus_info);
    capabilities->busInfo.assign(bus, strnlen(bus, sizeof cap.bus_info));
    // With V4L2_CAP_DEVICE_CAPS set, device_caps describe this node alone, while capabilities
    // cover every node of the device. Without this choice, a metadata node of a capture device
    // would also read as capture.
    capabilities->caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    return 0;
}

std::vector<std::uint32_t> V4l2Device::pixelFormats() {
    std::vector<std::uint32_t> formats;
    for (const v4l2_fmtdesc& desc : formatDescriptions()) formats.push_back(desc.pixelformat);
    return formats;
}

std::vector<camera::Size> V4l2Device::frameSizes(std::uint32_t pixelFormat, camera::Size request) {
    std::vector<camera::Size> sizes;
    for (const v4l2_frmsizeenum& size : frameSizeEntries(pixelFormat)) {
        // A discrete entry is one exact size and is kept as listed.
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({size.discrete.width, size.discrete.height});
            continue;
        }
        // A continuous range allows every size between min and max, so steps of 1 are used. A
        // stepwise range uses the driver's own steps.
        const v4l2_frmsize_stepwise& s = size.stepwise;
        const std::uint32_t stepWidth =
            size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : s.step_width;
        const std::uint32_t stepHeight =
            size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : s.step_height;
        // frameSizeEntries stops after a range, so a range adds exactly one size here: the one
        // nearestInRange picks for `request`.
        sizes.push_back(camera::nearestInRange(
            {{s.min_width, s.min_height}, {s.max_width, s.max_height}, {stepWidth, stepHeight}},
            request));
    }
    return sizes;
}

// The interval is time per frame, so the shortest interval is the highest frame rate: 1/60 beats
// 1/30.
camera::Fraction V4l2Device::fastestInterval(std::uint32_t pixelFormat, camera::Size size) {
    // When the driver lists no interval, this default-constructed value is what comes back.
    camera::Fraction fastest;
    for (const v4l2_frmivalenum& interval : frameIntervalEntries(pixelFormat, size)) {
        // For stepwise and continuous entries, min is the shortest interval the range allows.
        const v4l2_fract& f =
            interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        const camera::Fraction candidate{f.numerator, f.denominator};
        if (camera::shorterInterval(candidate, fastest)) fastest = candidate;
    }
    return fastest;
}

namespace {

// A memory-mapped buffer record of `type` for QUERYBUF, QBUF or DQBUF; a multi-planar one
// points at `planes`, room for every plane.
v4l2_buffer mmapBuffer(std::uint32_t type, bool multiplanar, v4l2_plane* planes,
                       std::uint32_t index = 0) {
    // Zero-initialised, so every field not set below, reserved ones included, reaches the driver
    // as zero.
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = type;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (multiplanar) {
        buffer.m.planes = planes;
        // For multi-planar types, length is the capacity of the planes array on the way in.
        // QUERYBUF and DQBUF write the real plane count back into it.
        buffer.length = VIDEO_MAX_PLANES;
    }
    return buffer;
}

// The fields that the single- and multi-planar format records share.
template <typename PixFormat>
void requestInto(PixFormat& pix, const FrameFormat& format) {
    // Only these fields are requested. The rest of the record stays zero, and the driver fills in
    // strides, image sizes and colour fields.
    pix.width = format.width;
    pix.height = format.height;
    pix.pixelformat = format.pixelFormat;
    pix.field = format.field;
}

// Also copies the colour fields, which requestInto never sends, so a read-back format holds more
// than a request.
template <typename PixFormat>
void readBack(const PixFormat& pix, FrameFormat* format) {
    format->width = pix.width;
    format->height = pix.height;
    format->pixelFormat = pix.pixelformat;
    format->field = pix.field;
    format->colorspace = pix.colorspace;
    format->ycbcrEncoding = pix.ycbcr_enc;
    format->quantization = pix.quantization;
}

}  // namespace

bool sameFormat(const FrameFormat& a, const FrameFormat& b) {
    if (a.width != b.width || a.height != b.height || a.pixelFormat != b.pixelFormat ||
        a.field != b.field || a.colorspace != b.colorspace || a.ycbcrEncoding != b.ycbcrEncoding ||
        a.quantization != b.quantization || a.planeCount != b.planeCount) {
        return false;
    }
    // Planes are compared only up to planeCount, so stale entries past it do not count. The
    // VIDEO_MAX_PLANES bound keeps an out-of-range planeCount from reading past the arrays.
    for (std::uint32_t p = 0; p < a.planeCount && p < VIDEO_MAX_PLANES; ++p) {
        if (a.planes[p].bytesPerLine != b.planes[p].bytesPerLine ||
            a.planes[p].sizeImage != b.planes[p].sizeImage) {
            return false;
        }
    }
    return true;
}

// S_FMT may adjust any field it cannot honour, so callers must read the result from `format`.
// sameFormat can compare the request with the reply.
int V4l2Device::setFormat(FrameFormat* format) {
    v4l2_format f{};
    f.type = bufferType();
    if (multiplanar_) {
        requestInto(f.fmt.pix_mp, *format);
    } else {
        requestInto(f.fmt.pix, *format);
    }
    const int result = xioctl(VIDIOC_S_FMT, &f);
    if (result < 0) return result;
    return readFormat(f, format);
}

int V4l2Device::getFormat(FrameFormat* format) {
    v4l2_format f{};
    f.type = bufferType();
    const int result = xioctl(VIDIOC_G_FMT, &f);
    if (result < 0) return result;
    return readFormat(f, format);
}

int V4l2Device::readFormat(const v4l2_format& f, FrameFormat* format) const {
    *format = FrameFormat{};
    if (multiplanar_) {
        const v4l2_pix_format_mplane& p = f.fmt.pix_mp;
        readBack(p, format);
        format->planeCount = p.num_planes;
        // A plane count of 0 or above VIDEO_MAX_PLANES is refused before the loop indexes
        // plane_fmt. `format` then keeps what readBack already wrote.
        if (format->planeCount == 0 || format->planeCount > VIDEO_MAX_PLANES) return -EINVAL;
        for (std::uint32_t i = 0; i < format->planeCount; ++i) {
            format->planes[i] = {p.plane_fmt[i].bytesperline, p.plane_fmt[i].sizeimage};
        }
    } else {
        const v4l2_pix_format& p = f.fmt.pix;
        readBack(p, format);
        format->planeCount = 1;
        format->planes[0] = {p.bytesperline, p.sizeimage};
    }
    return 0;
}

int V4l2Device::setFrameInterval(camera::Fraction* interval) {
    v4l2_streamparm parm{};
    parm.type = bufferType();
    // G_PARM comes first so that S_PARM sends back the driver's own current capture settings, with
    // only the interval changed.
    int result = xioctl(VIDIOC_G_PARM, &parm);
    if (result < 0) return result;
    // timeperframe may only be set when the driver reports V4L2_CAP_TIMEPERFRAME, so its absence
    // is reported as -ENOTTY.
    if ((parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) == 0) return -ENOTTY;
    parm.parm.capture.timeperframe = {interval->numerator, interval->denominator};
    result = xioctl(VIDIOC_S_PARM, &parm);
    // The driver may round the interval, so `interval` is overwritten with the value it kept.
    if (result < 0) return result;
    *interval = {parm.parm.capture.timeperframe.numerator,
                 parm.parm.capture.timeperframe.denominator};
    return 0;
}

int V4l2Device::requestBuffers(std::uint32_t* count) {
    v4l2_requestbuffers request{};
    // The driver may grant a different count than asked. A count of 0 asks it to release this
    // file's buffers, which is what probeBufferOwner relies on.
    request.count = *count;
    request.type = bufferType();
    request.memory = V4L2_MEMORY_MMAP;
    const int result = xioctl(VIDIOC_REQBUFS, &request);
    if (result < 0) return result;
    *count = request.count;
    return 0;
}

int V4l2Device::mapBuffers(std::uint32_t count, std::vector<MappedBuffer>* buffers) {
    // Built locally and moved into `*buffers` only once every buffer is mapped. An early return
    // leaves `*buffers` untouched and drops the partial mappings together with `mapped`.
    std::vector<MappedBuffer> mapped(count);
    for (std::uint32_t index = 0; index < count; ++index) {
        v4l2_plane planes[VIDEO_MAX_PLANES] = {};
        v4l2_buffer buffer = mmapBuffer(bufferType(), multiplanar_, planes, index);
        const int result = xioctl(VIDIOC_QUERYBUF, &buffer);
        if (result < 0) return result;
        const std::uint32_t planeCount = multiplanar_ ? buffer.length : 1;
        if (planeCount == 0 || planeCount > VIDEO_MAX_PLANES) return -EINVAL;
        for (std::uint32_t p = 0; p < planeCount; ++p) {
            // A multi-planar buffer gives each plane its own length and mmap offset; a
            // single-planar one has one length and offset for the whole buffer.
            const std::size_t length = multiplanar_ ? planes[p].length : buffer.length;
            const off_t offset = multiplanar_ ? planes[p].m.mem_offset : buffer.m.offset;
            int error = 0;
            // MAP_SHARED lets this process see the frames the driver writes. The offset is the one
            // QUERYBUF returned for that buffer or plane.
            void* address = systemCalls().mmap(length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                               fd_.get(), offset, &error);
            // The seam reports a failed mmap as nullptr, with the errno in `error`.
            if (address == nullptr) return -error;
            mapped[index].planes.emplace_back(address, length);
        }
    }
    *buffers = std::move(mapped);
    return 0;
}

// For memory-mapped buffers, the index, type and memory fields name the buffer. The zeroed planes
// array only gives a multi-planar QBUF room for the plane records.
int V4l2Device::queueBuffer(std::uint32_t index) {
    v4l2_plane planes[VIDEO_MAX_PLANES] = {};
    v4l2_buffer buffer = mmapBuffer(bufferType(), multiplanar_, planes, index);
    return xioctl(VIDIOC_QBUF, &buffer);
}

int V4l2Device::dequeueBuffer(DequeuedBuffer* out) {
    v4l2_plane planes[VIDEO_MAX_PLANES] = {};
    v4l2_buffer buffer = mmapBuffer(bufferType(), multiplanar_, planes);
    // Returns at once on the non-blocking node. On success the driver has filled in index, flags,
    // sequence, timestamp and per-plane byte counts.
    const int result = xioctl(VIDIOC_DQBUF, &buffer);
    if (result < 0) return result;
    *out = DequeuedBuffer{};
    out->index = buffer.index;
    out->flags = buffer.flags;
    out->sequence = buffer.sequence;
    // Seconds are widened to 64 bits before multiplying, so a 32-bit time_t cannot overflow. For
    // example, 3 s and 250 µs give 3,000,250,000 ns.
    out->timestampNs =
        std::int64_t{buffer.timestamp.tv_sec} * 1000000000 + buffer.timestamp.tv_usec * 1000;
    if (multiplanar_) {
        // A count above VIDEO_MAX_PLANES yields 0 planes, so the loop never reads past `planes`.
        out->planeCount = buffer.length <= VIDEO_MAX_PLANES ? buffer.length : 0;
        for (std::uint32_t p = 0; p < out->planeCount; ++p) {
            out->bytesUsed[p] = planes[p].bytesused;
            out->dataOffset[p] = planes[p].data_offset;
        }
    } else {
        // A single-planar buffer has no data offset, so dataOffset[0] stays 0 from the reset
        // above.
        out->planeCount = 1;
        out->bytesUsed[0] = buffer.bytesused;
    }
    return 0;
}

int V4l2Device::streamOn() {
    // STREAMON and STREAMOFF take a pointer to the buffer type as an int.
    int type = static_cast<int>(bufferType());
    return xioctl(VIDIOC_STREAMON, &type);
}

int V4l2Device::streamOff() {
    int type = static_cast<int>(bufferType());
    return xioctl(VIDIOC_STREAMOFF, &type);
}

int V4l2Device::waitForFrame(int timeoutMs) {
    pollfd fds{fd_.get(), POLLIN, 0};
    const int result = systemCalls().poll(&fds, 1, timeoutMs);
    // A poll result of 0 is a timeout. An interrupted poll also counts as "not yet", so the caller
    // simply waits again; other negative results pass through.
    if (result <= 0) return result == -EINTR ? 0 : result;
    // An error or hang-up flag without POLLIN means this wait can yield no frame.
    if ((fds.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds.revents & POLLIN) == 0) {
        return -EIO;  // not streaming, or the device is gone; DQBUF tells which
    }
    return (fds.revents & POLLIN) != 0 ? 1 : 0;
}

std::vector<v4l2_fmtdesc> V4l2Device::formatDescriptions() {
    std::vector<v4l2_fmtdesc> formats;
    // Enumerates by index until the driver refuses, which is how the list ends. Any error ends it,
    // so a failure midway returns only what came before. The 1024 bound stops a driver that never
    // refuses.
    for (std::uint32_t index = 0; index < 1024; ++index) {
        v4l2_fmtdesc desc{};
        desc.index = index;
        desc.type = bufferType();
        if (xioctl(VIDIOC_ENUM_FMT, &desc) < 0) break;
        formats.push_back(desc);
    }
    return formats;
}

std::vector<v4l2_frmsizeenum> V4l2Device::frameSizeEntries(std::uint32_t pixelFormat) {
    std::vector<v4l2_frmsizeenum> entries;
    for (std::uint32_t index = 0; index < 1024; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = pixelFormat;
        if (xioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
        entries.push_back(size);
        if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;  // a range is the only entry
    }
    return entries;
}

std::vector<v4l2_frmivalenum> V4l2Device::frameIntervalEntries(std::uint32_t pixelFormat,
                                                               camera::Size size) {
    std::vector<v4l2_frmivalenum> entries;
    for (std::uint32_t index = 0; index < 1024; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = size.width;
        interval.height = size.height;
        if (xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
        entries.push_back(interval);
        // Like a size range, a stepwise or continuous interval is a single entry covering the
        // whole range, so enumeration stops after it.
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
    }
    return entries;
}

// Like every ioctl here, this uses the current buffer type, so setMultiplanar must already match
// the node.
int V4l2Device::probeBufferOwner() {
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = bufferType();
    request.memory = V4L2_MEMORY_MMAP;
    return xioctl(VIDIOC_REQBUFS, &request);
}

// The fourcc packs its first character into the lowest byte. Unprintable bytes show as '?', so the
// text has four printable characters before trimming.
std::string fourccText(std::uint32_t pixelFormat) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((pixelFormat >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::uint32_t fourccFromText(const std::string& text) {
    if (text.empty() || text.size() > 4) return 0;
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Short text is padded with spaces, the reverse of fourccText's trimming: "AB" becomes
        // 'A', 'B', ' ', ' '.
        const auto c = static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
        code |= std::uint32_t{c} << (8 * i);
    }
    return code;
}

}  // namespace linuxcam
