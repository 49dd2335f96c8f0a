// The in-memory V4L2 driver used by the unit tests.
#include "fake_v4l2.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace linuxcam::testing {
namespace {

constexpr off_t kBufferStride = 0x100000;  // mmap offset = index * this + plane * 0x10000
// A plane's offset steps by 64 KiB within its buffer's 1 MiB slot, so mmap can decode what
// QUERYBUF handed out: buffer 2, plane 1 is 0x210000.
constexpr off_t kPlaneStride = 0x10000;

// Only NV12M and YUV420M are split across buffers; every other format, single-buffer NV12
// included, has one plane.
std::uint32_t planesOf(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_NV12M:
            return 2;
        case V4L2_PIX_FMT_YUV420M:
            return 3;
        default:
            return 1;
    }
}

// Bytes of one row of the first plane, and the image size for bytesperline `bpl`.
std::uint32_t rowBytes(std::uint32_t pixelFormat, std::uint32_t width) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_YVYU:
        case V4L2_PIX_FMT_RGB565:
            return width * 2;
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24:
            return width * 3;
        case V4L2_PIX_FMT_XBGR32:
        case V4L2_PIX_FMT_ABGR32:
        case V4L2_PIX_FMT_XRGB32:
        case V4L2_PIX_FMT_ARGB32:
        case V4L2_PIX_FMT_RGBX32:
        case V4L2_PIX_FMT_BGRX32:
            return width * 4;
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
        case V4L2_PIX_FMT_PJPG:
        case V4L2_PIX_FMT_H264:
            // Compressed formats have no row length; setFormat then reports bytesperline 0.
            return 0;
        default:  // 8-bit luma first: NV12, NV21, YUV420, YVU420, NV16, YUV422P, GREY
            return width;
    }
}

std::uint32_t imageBytes(std::uint32_t pixelFormat, std::uint32_t bpl, std::uint32_t width,
                         std::uint32_t height) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21:
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420:
            // For example 320x240 NV12 with bpl 320 takes 320 * 240 * 3 / 2 = 115200 bytes.
            return bpl * height * 3 / 2;
        case V4L2_PIX_FMT_NV16:
        case V4L2_PIX_FMT_YUV422P:
            return bpl * height * 2;
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
        case V4L2_PIX_FMT_PJPG:
        case V4L2_PIX_FMT_H264:
            // Compressed formats get room for a 2-bytes-per-pixel picture whatever bpl is, e.g.
            // 320 x 240 gives 153600; deliver and completeDueFrames copy no more than this into a
            // buffer.
            return width * height * 2;
        default:
            return bpl * height;
    }
}

// VIDIOC_ENUM_FMT's description and flags, as the kernel fills them in for a few formats.
void describe(v4l2_fmtdesc* desc) {
    const char* text = nullptr;
    switch (desc->pixelformat) {
        case V4L2_PIX_FMT_YUYV:
            text = "YUYV 4:2:2";
            break;
        case V4L2_PIX_FMT_NV12:
            text = "Y/UV 4:2:0";
            break;
        case V4L2_PIX_FMT_MJPEG:
            text = "Motion-JPEG";
            // Flags are set only for compressed formats; the others keep what the caller passed.
            desc->flags = V4L2_FMT_FLAG_COMPRESSED;
            break;
        case V4L2_PIX_FMT_H264:
            text = "H.264";
            desc->flags = V4L2_FMT_FLAG_COMPRESSED;
            break;
        default:
            // Formats not listed keep the caller's description bytes untouched.
            return;
    }
    // Every text here is shorter than the field, so strncpy pads the rest with NULs.
    std::strncpy(reinterpret_cast<char*>(desc->description), text, sizeof desc->description);
}

// Copies the listed bytes into bytes from index at onward; callers keep at plus the count inside
// the vector.
void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::initializer_list<std::uint8_t> v) {
    std::copy(v.begin(), v.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

// Registers this object through setSystemCalls for its lifetime and sets nullptr when it is
// destroyed.
FakeSystem::FakeSystem() { setSystemCalls(this); }
FakeSystem::~FakeSystem() { setSystemCalls(nullptr); }

FakeCamera& FakeSystem::addCamera(const std::string& name) {
    // Cameras live behind unique_ptr, so references returned here and pointers kept in fds_ stay
    // put as more cameras are added.
    cameras_.push_back(std::make_unique<FakeCamera>());
    cameras_.back()->name = name;
    return *cameras_.back();
}

// Returns the first camera of that name, or nullptr when there is none.
FakeCamera* FakeSystem::camera(const std::string& name) {
    for (auto& camera : cameras_) {
        if (camera->name == name) return camera.get();
    }
    return nullptr;
}

// Queues count copies of the error; each ioctl with that request takes one from the front before
// the driver sees it, so kAlways fails practically every call.
void FakeSystem::failIoctl(unsigned long request, int error, int count) {
    for (int i = 0; i < count; ++i) failures_[request].push_back(error);
}

// Counts every call on a known fd, including ones failed by an injected error, since the count is
// taken before the failure check.
int FakeSystem::ioctlCount(unsigned long request) const {
    const auto found = ioctlCounts_.find(request);
    return found == ioctlCounts_.end() ? 0 : found->second;
}

// A camera offering both single-planar and multiplanar capture is treated as single-planar.
bool FakeSystem::multiplanar(const FakeCamera& camera) const {
    return (camera.deviceCaps & V4L2_CAP_VIDEO_CAPTURE) == 0 &&
           (camera.deviceCaps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0;
}

// Only folder_ has entries: ".", "..", the cameras in the order added, then otherNodes_; any other
// path lists nothing.
std::vector<std::string> FakeSystem::listDirectory(const std::string& path) {
    std::vector<std::string> names = {".", ".."};
    if (path != folder_) return {};
    for (const auto& camera : cameras_) names.push_back(camera->name);
    names.insert(names.end(), otherNodes_.begin(), otherNodes_.end());
    return names;
}

// Each open takes one queued open error, whatever the path; a queued 0 lets that open go on
// normally. The path must be exactly folder_ + "/" + name, and every open hands out a new fd, so
// two opens of one camera share its FakeCamera. Errors come back as negative errno values.
int FakeSystem::open(const std::string& path, int flags) {
    lastOpenFlags = flags;
    if (!openErrors_.empty()) {
        const int error = openErrors_.front();
        openErrors_.pop_front();
        if (error != 0) return -error;
    }
    for (auto& camera : cameras_) {
        if (path == folder_ + "/" + camera->name) {
            if (camera->openError != 0) return -camera->openError;
            if (camera->unplugged) return -ENODEV;
            fds_[nextFd_] = camera.get();
            return nextFd_++;
        }
    }
    return -ENOENT;
}

// Returns -EBADF for a fd never opened or already closed.
int FakeSystem::close(int fd) { return fds_.erase(fd) == 1 ? 0 : -EBADF; }

// Checks run in a fixed order: unknown fd, then counting, then an injected failure, then unplugged
// and disconnected, and only then the driver itself.
int FakeSystem::ioctl(int fd, unsigned long request, void* arg) {
    const auto found = fds_.find(fd);
    if (found == fds_.end()) return -EBADF;
    ++ioctlCounts_[request];
    auto failure = failures_.find(request);
    if (failure != failures_.end() && !failure->second.empty()) {
        const int error = failure->second.front();
        failure->second.pop_front();
        return -error;
    }
    if (found->second->unplugged) return -ENODEV;
    // After disconnection only DQBUF still reaches the driver, so the library can take back the
    // buffers that came back flagged; the DQBUF that finds none left marks the camera unplugged.
    if (found->second->disconnected && request != VIDIOC_DQBUF) return -ENODEV;
    return driverIoctl(*found->second, request, arg);
}

// Expects camera.formats and camera.sizes to be non-empty. An unknown pixel format is replaced by
// the first offered one.
int FakeSystem::setFormat(FakeCamera& camera, v4l2_format* f) {
    const bool mp = multiplanar(camera);
    std::uint32_t width = mp ? f->fmt.pix_mp.width : f->fmt.pix.width;
    std::uint32_t height = mp ? f->fmt.pix_mp.height : f->fmt.pix.height;
    std::uint32_t pixelFormat = mp ? f->fmt.pix_mp.pixelformat : f->fmt.pix.pixelformat;
    if (std::find(camera.formats.begin(), camera.formats.end(), pixelFormat) ==
        camera.formats.end()) {
        pixelFormat = camera.formats.front();
    }
    // Snap to the offered size nearest by area, as drivers do without a word.
    const camera::Size* nearest = &camera.sizes.front();
    // Distance is the difference in area: asking 640x480 (307200) of 320x240 (76800) and 1280x720
    // (921600) gives 230400 against 614400, so 320x240 is chosen.
    auto distance = [&](const camera::Size& s) {
        const long long a = static_cast<long long>(s.width) * s.height;
        const long long b = static_cast<long long>(width) * height;
        return a > b ? a - b : b - a;
    };
    for (const camera::Size& size : camera.sizes) {
        // Strictly less, so of two sizes equally near the one listed first wins.
        if (distance(size) < distance(*nearest)) nearest = &size;
    }
    width = nearest->width;
    height = nearest->height;
    const std::uint32_t row = rowBytes(pixelFormat, width);
    // Uncompressed rows are the row bytes plus rowPadding: YUYV at 320 wide with padding 64 gives
    // 704.
    const std::uint32_t bpl = row == 0 ? 0 : row + camera.rowPadding;
    v4l2_format result{};
    result.type = f->type;
    if (mp) {
        v4l2_pix_format_mplane& p = result.fmt.pix_mp;
        p.width = width;
        p.height = height;
        p.pixelformat = pixelFormat;
        p.field = V4L2_FIELD_NONE;
        p.colorspace = V4L2_COLORSPACE_SRGB;
        p.num_planes = static_cast<std::uint8_t>(planesOf(pixelFormat));
        for (std::uint32_t i = 0; i < p.num_planes; ++i) {
            const std::uint32_t planeBpl =
                i == 0 ? bpl : (pixelFormat == V4L2_PIX_FMT_NV12M ? bpl : bpl / 2);
            const std::uint32_t rows = i == 0 ? height : height / 2;
            p.plane_fmt[i].bytesperline = planeBpl;
            // A single-plane multiplanar format is sized as a whole image; split formats size each
            // plane on its own, e.g. YUV420M 320x240 with bpl 320 gives 76800, then 160 * 120 =
            // 19200 for each chroma plane.
            p.plane_fmt[i].sizeimage = planesOf(pixelFormat) == 1
                                           ? imageBytes(pixelFormat, bpl, width, height)
                                           : planeBpl * rows;
        }
    } else {
        v4l2_pix_format& p = result.fmt.pix;
        p.width = width;
        p.height = height;
        p.pixelformat = pixelFormat;
        p.field = V4L2_FIELD_NONE;
        p.colorspace = V4L2_COLORSPACE_SRGB;
        p.bytesperline = bpl;
        p.sizeimage = imageBytes(pixelFormat, bpl, width, height);
    }
    // The adjustFormat hook sees the final format and may change it; whatever it leaves is what is
    // stored and returned.
    if (camera.adjustFormat) camera.adjustFormat(result);
    // Stored for G_FMT and for REQBUFS, which sizes each buffer from its sizeimage.
    camera.format = result;
    *f = result;
    return 0;
}

int FakeSystem::driverIoctl(FakeCamera& camera, unsigned long request, void* arg) {
    const bool mp = multiplanar(camera);
    // The one buffer type this camera accepts; requests carrying the other type fail with EINVAL.
    const std::uint32_t type =
        mp ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            *cap = v4l2_capability{};
            // Like the kernel's own fields: cut to the size, NUL-terminated when it fits.
            std::memcpy(cap->card, camera.card.data(),
                        std::min(camera.card.size(), sizeof cap->card));
            // The struct was zeroed first, so the four bytes end NUL-terminated.
            std::memcpy(cap->driver, "fake", 4);
            std::memcpy(cap->bus_info, camera.busInfo.data(),
                        std::min(camera.busInfo.size(), sizeof cap->bus_info));
            cap->capabilities = camera.capabilities;
            // Without reportsDeviceCaps, device_caps stays zero and the DEVICE_CAPS flag is
            // absent.
            if (camera.reportsDeviceCaps) {
                cap->capabilities |= V4L2_CAP_DEVICE_CAPS;
                cap->device_caps = camera.deviceCaps;
            }
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* desc = static_cast<v4l2_fmtdesc*>(arg);
            // An index past the list ends the enumeration with EINVAL.
            if (desc->type != type || desc->index >= camera.formats.size()) return -EINVAL;
            desc->pixelformat = camera.formats[desc->index];
            describe(desc);
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* size = static_cast<v4l2_frmsizeenum*>(arg);
            // A size range is a single entry at index 0 and stands for every pixel format.
            if (camera.sizeRange) {
                if (size->index != 0) return -EINVAL;
                size->type = camera.sizeRange->type;
                size->stepwise = camera.sizeRange->stepwise;
                return 0;
            }
            // Per-format lists override camera.sizes here only; setFormat still snaps to
            // camera.sizes.
            const auto byFormat = camera.sizesByFormat.find(size->pixel_format);
            const std::vector<camera::Size>& sizes =
                byFormat != camera.sizesByFormat.end() ? byFormat->second : camera.sizes;
            if (size->index >= sizes.size()) return -EINVAL;
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete.width = sizes[size->index].width;
            size->discrete.height = sizes[size->index].height;
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* interval = static_cast<v4l2_frmivalenum*>(arg);
            // An interval range is likewise a single entry at index 0, for every size.
            if (camera.intervalRange) {
                if (interval->index != 0) return -EINVAL;
                interval->type = camera.intervalRange->type;
                interval->stepwise = camera.intervalRange->stepwise;
                return 0;
            }
            const camera::Size at{interval->width, interval->height};
            // Intervals are keyed by the exact size asked for; any other size falls back to
            // camera.intervals.
            const auto bySize =
                std::find_if(camera.intervalsBySize.begin(), camera.intervalsBySize.end(),
                             [&](const auto& entry) { return entry.first == at; });
            const std::vector<camera::Fraction>& intervals =
                bySize != camera.intervalsBySize.end() ? bySize->second : camera.intervals;
            if (interval->index >= intervals.size()) return -EINVAL;
            interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            interval->discrete.numerator = intervals[interval->index].numerator;
            interval->discrete.denominator = intervals[interval->index].denominator;
            return 0;
        }
        case VIDIOC_S_FMT:
            // The format cannot change while buffers are allocated; REQBUFS with count 0 frees
            // them.
            if (!camera.buffers.empty()) return -EBUSY;
            return setFormat(camera, static_cast<v4l2_format*>(arg));
        case VIDIOC_G_FMT:
            *static_cast<v4l2_format*>(arg) = camera.format;
            return 0;
        case VIDIOC_G_PARM: {
            auto* parm = static_cast<v4l2_streamparm*>(arg);
            parm->parm.capture = v4l2_captureparm{};
            // The TIMEPERFRAME capability is reported only when timePerFrame is set, but the
            // current interval is returned either way.
            if (camera.timePerFrame) parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            parm->parm.capture.timeperframe = {camera.interval.numerator,
                                               camera.interval.denominator};
            return 0;
        }
        case VIDIOC_S_PARM: {
            // Each accepted request is recorded in intervalsSet in order and taken as given, with
            // no snapping to the offered intervals.
            if (!camera.timePerFrame) return -ENOTTY;
            auto* parm = static_cast<v4l2_streamparm*>(arg);
            camera.intervalsSet.push_back(parm->parm.capture.timeperframe);
            camera.interval = {parm->parm.capture.timeperframe.numerator,
                               parm->parm.capture.timeperframe.denominator};
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* req = static_cast<v4l2_requestbuffers*>(arg);
            // Only memory-mapped buffers are supported.
            if (req->type != type || req->memory != V4L2_MEMORY_MMAP) return -EINVAL;
            if (camera.streaming || camera.heldElsewhere) return -EBUSY;
            // The hook runs on every accepted request, count 0 included, before the old buffers
            // and queues are dropped.
            if (camera.beforeRequestBuffers) camera.beforeRequestBuffers(camera);
            camera.buffers.clear();
            camera.queued.clear();
            camera.done.clear();
            // A count of 0 only frees the buffers and returns with count 0.
            if (req->count == 0) return 0;
            // A non-negative grantBuffers caps the count: asking 4 of a camera granting 2 returns
            // count 2.
            if (camera.grantBuffers >= 0) {
                req->count = std::min(req->count, static_cast<std::uint32_t>(camera.grantBuffers));
            }
            const std::uint32_t planes = mp ? camera.format.fmt.pix_mp.num_planes : 1;
            camera.buffers.resize(req->count);
            for (auto& buffer : camera.buffers) {
                for (std::uint32_t p = 0; p < planes; ++p) {
                    const std::uint32_t size = mp ? camera.format.fmt.pix_mp.plane_fmt[p].sizeimage
                                                  : camera.format.fmt.pix.sizeimage;
                    // Each plane gets its own page-aligned GuardedBuffer of the format's
                    // sizeimage; one failed allocation drops them all and returns ENOMEM.
                    buffer.emplace_back(size, camera::GuardedBuffer::Placement::StartAtPage);
                    if (!buffer.back().valid()) {
                        camera.buffers.clear();
                        return -ENOMEM;
                    }
                }
            }
            // Runs only once every buffer has been allocated.
            if (camera.afterRequestBuffers) camera.afterRequestBuffers(camera);
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(arg);
            if (buffer->type != type || buffer->index >= camera.buffers.size()) return -EINVAL;
            const auto& planes = camera.buffers[buffer->index];
            // Buffer n's slot starts at n MiB; single-planar buffers use that offset as is.
            const off_t base = static_cast<off_t>(buffer->index) * kBufferStride;
            if (mp) {
                // The caller's plane array must hold at least as many entries as the buffer has
                // planes; length is then set to the real count.
                if (buffer->length < planes.size()) return -EINVAL;
                buffer->length = static_cast<std::uint32_t>(planes.size());
                for (std::size_t p = 0; p < planes.size(); ++p) {
                    buffer->m.planes[p].length = static_cast<std::uint32_t>(planes[p].size());
                    buffer->m.planes[p].m.mem_offset =
                        static_cast<std::uint32_t>(base + static_cast<off_t>(p) * kPlaneStride);
                }
            } else {
                buffer->length = static_cast<std::uint32_t>(planes[0].size());
                buffer->m.offset = static_cast<std::uint32_t>(base);
            }
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(arg);
            if (buffer->type != type || buffer->index >= camera.buffers.size()) return -EINVAL;
            camera.queued.push_back(buffer->index);
            // With completeOnQueue, a scripted frame is delivered into the oldest queued buffer at
            // once, if streaming.
            if (camera.completeOnQueue) deliver(camera);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(arg);
            if (buffer->type != type) return -EINVAL;
            // Nothing done gives EAGAIN, until the camera is disconnected: then the empty queue
            // gives ENODEV and marks it unplugged, so later ioctls and opens fail with ENODEV too.
            if (camera.done.empty()) {
                // Gone, and every buffer it held handed back: the node is no more.
                if (camera.disconnected) {
                    camera.unplugged = true;
                    return -ENODEV;
                }
                return -EAGAIN;
            }
            const FakeCamera::Done done = camera.done.front();
            camera.done.pop_front();
            // A frame's own non-negative index replaces the index of the buffer it filled.
            buffer->index =
                done.frame.index >= 0 ? static_cast<std::uint32_t>(done.frame.index) : done.index;
            buffer->flags =
                done.frame.flags | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | done.frame.timestampSource;
            // A non-negative sequence, as completeDueFrames gives each frame, is used as is;
            // otherwise the camera's counter supplies the next one.
            buffer->sequence =
                done.sequence >= 0 ? static_cast<std::uint32_t>(done.sequence) : camera.sequence++;
            // timeval's fields are 32 bits wide on 32-bit ARM.
            buffer->timestamp.tv_sec =
                static_cast<decltype(buffer->timestamp.tv_sec)>(done.stampNs / 1000000000);
            buffer->timestamp.tv_usec = static_cast<decltype(buffer->timestamp.tv_usec)>(
                (done.stampNs % 1000000000) / 1000);
            const auto& planes = camera.buffers[done.index];
            // A non-negative bytesUsed is reported for every plane; otherwise each plane reports
            // its frame data's size, 0 for planes the frame lacks.
            auto used = [&](std::size_t p) {
                if (done.frame.bytesUsed >= 0)
                    return static_cast<std::uint32_t>(done.frame.bytesUsed);
                return static_cast<std::uint32_t>(
                    p < done.frame.planes.size() ? done.frame.planes[p].size() : 0);
            };
            if (mp) {
                buffer->length = static_cast<std::uint32_t>(planes.size());
                for (std::size_t p = 0; p < planes.size(); ++p) {
                    buffer->m.planes[p].bytesused = used(p);
                    // Every plane reports the same data offset.
                    buffer->m.planes[p].data_offset = done.frame.dataOffset;
                }
            } else {
                buffer->bytesused = used(0);
            }
            return 0;
        }
        case VIDIOC_STREAMON:
            // Streaming needs buffers; the stream's start time is taken from the clock, so frame 0
            // begins now.
            if (camera.buffers.empty()) return -EINVAL;
            camera.streaming = true;
            camera.streamOnNs = clockNs_;
            camera.framesExposed = 0;
            return 0;
        // Queued and completed buffers are dropped; the buffers themselves stay allocated.
        case VIDIOC_STREAMOFF:
            camera.streaming = false;
            camera.queued.clear();
            camera.done.clear();
            return 0;
        default:
            return -ENOTTY;
    }
}

// Fills the oldest queued buffer with the next scripted frame and returns false when streaming is
// off, the script is empty or no buffer is queued. Each plane copies what fits; planes beyond
// either side's count are skipped. The stamp is the current clock plus the frame's offset.
bool FakeSystem::deliver(FakeCamera& camera) {
    if (camera.script.empty() || camera.queued.empty() || !camera.streaming) return false;
    const std::uint32_t index = camera.queued.front();
    camera.queued.pop_front();
    FakeFrame frame = camera.script.front();
    camera.script.pop_front();
    auto& planes = camera.buffers[index];
    for (std::size_t p = 0; p < planes.size() && p < frame.planes.size(); ++p) {
        std::copy_n(frame.planes[p].begin(), std::min(frame.planes[p].size(), planes[p].size()),
                    planes[p].data());
    }
    camera.done.push_back({index, frame, clockNs_ + frame.stampOffsetNs});
    return true;
}

// Moving the clock completes the due frames on every camera, not only the one being waited on.
void FakeSystem::advanceClock(std::int64_t ns) {
    clockNs_ += ns;
    for (auto& camera : cameras_) completeDueFrames(*camera);
}

// Frame n spans [streamOnNs + n * period, + period), and each frame whose end has passed
// completes. With period 33333333, a start at 0 and the clock at 100 ms, frames 0, 1 and 2 end at
// 33333333, 66666666 and 99999999, so three complete.
void FakeSystem::completeDueFrames(FakeCamera& camera) {
    if (camera.framePeriodNs <= 0 || !camera.streaming || !camera.frameAt) return;
    for (;;) {
        const std::int64_t began =
            camera.streamOnNs + std::int64_t{camera.framesExposed} * camera.framePeriodNs;
        const std::int64_t ended = began + camera.framePeriodNs;
        if (ended > clockNs_) return;
        const std::uint32_t n = camera.framesExposed;
        // The frame numbered unplugAfter never completes: with unplugAfter 4, frames 0 to 3
        // arrive, and at the end of frame 4 every queued buffer returns flagged.
        if (camera.unplugAfter >= 0 && n >= camera.unplugAfter) {
            // The transfers fail: what is queued comes back empty, flagged, and nothing more.
            while (!camera.queued.empty()) {
                FakeFrame failed;
                failed.flags = V4L2_BUF_FLAG_ERROR;
                failed.bytesUsed = 0;
                camera.done.push_back({camera.queued.front(), failed, ended, -1});
                camera.queued.pop_front();
            }
            // framesExposed does not advance, so later calls stop at this frame again with nothing
            // left to queue.
            camera.disconnected = true;
            return;
        }
        ++camera.framesExposed;
        if (camera.queued.empty()) continue;  // no buffer: the frame is lost
        const std::uint32_t index = camera.queued.front();
        camera.queued.pop_front();
        FakeFrame frame = camera.frameAt(camera, n);
        auto& planes = camera.buffers[index];
        for (std::size_t p = 0; p < planes.size() && p < frame.planes.size(); ++p) {
            std::copy_n(frame.planes[p].begin(), std::min(frame.planes[p].size(), planes[p].size()),
                        planes[p].data());
        }
        // End-of-frame stamps take the frame's end, all others its start, plus the frame's own
        // offset.
        const std::int64_t stamp =
            (frame.timestampSource == V4L2_BUF_FLAG_TSTAMP_SRC_EOF ? ended : began) +
            frame.stampOffsetNs;
        // The sequence is the frame's number, so frames lost for want of a buffer leave gaps.
        camera.done.push_back({index, frame, stamp, static_cast<std::int64_t>(n)});
    }
}

// Returns the plane's own memory instead of a copy; prot and flags are ignored, and failures
// return nullptr with the errno in error.
void* FakeSystem::mmap(std::size_t length, int /*prot*/, int /*flags*/, int fd, off_t offset,
                       int* error) {
    const auto found = fds_.find(fd);
    if (found == fds_.end()) {
        *error = EBADF;
        return nullptr;
    }
    FakeCamera& camera = *found->second;
    // Offset 0x210000 gives buffer 2, plane 1; the length must equal that plane's size exactly.
    const auto index = static_cast<std::size_t>(offset / kBufferStride);
    const auto plane = static_cast<std::size_t>((offset % kBufferStride) / kPlaneStride);
    if (index >= camera.buffers.size() || plane >= camera.buffers[index].size() ||
        length != camera.buffers[index][plane].size()) {
        *error = EINVAL;
        return nullptr;
    }
    // liveMappings_ counts successful maps; munmap lowers it whatever the address.
    ++liveMappings_;
    return camera.buffers[index][plane].data();
}

int FakeSystem::munmap(void* /*address*/, std::size_t /*length*/) {
    --liveMappings_;
    return 0;
}

int FakeSystem::poll(pollfd* fds, nfds_t count, int timeoutMs) {
    // With no descriptors the whole timeout passes on the fake clock, completing any frames that
    // fall due.
    if (count == 0) {  // a plain sleep
        advanceClock(std::int64_t{timeoutMs} * 1000000);
        return 0;
    }
    // Only one descriptor is supported per call.
    if (count != 1) return -EINVAL;
    const auto found = fds_.find(fds[0].fd);
    if (found == fds_.end()) return -EBADF;
    FakeCamera& camera = *found->second;
    // Once unplugged, or disconnected with nothing left to dequeue, poll reports an error and a
    // hangup.
    if (camera.unplugged || (camera.disconnected && camera.done.empty())) {
        fds[0].revents = POLLERR | POLLHUP;
        return 1;
    }
    // On a clocked camera, time passes only while nothing is waiting and the stream runs, and only
    // until the next frame ends or the timeout. Ten milliseconds after the start, with a period of
    // 33333333 and no frame exposed, the clock moves about 23.3 ms; if no buffer was queued the
    // frame is lost and poll returns 0.
    if (camera.framePeriodNs > 0) {
        // Waiting lasts until the next frame completes, or the timeout.
        const std::int64_t due =
            camera.streamOnNs + std::int64_t{camera.framesExposed + 1} * camera.framePeriodNs;
        const std::int64_t timeout = std::int64_t{timeoutMs} * 1000000;
        if (camera.done.empty() && camera.streaming) {
            advanceClock(std::min(timeout, std::max<std::int64_t>(due - clockNs_, 0)));
        }
        fds[0].revents = camera.done.empty() ? 0 : POLLIN;
        return fds[0].revents != 0 ? 1 : 0;
    }
    // Waiting lets time pass, and the camera finishes its next frame.
    clockNs_ += std::int64_t{timeoutMs} * 1000000;
    if (camera.done.empty()) deliver(camera);
    fds[0].revents = camera.done.empty() ? 0 : POLLIN;
    return fds[0].revents != 0 ? 1 : 0;
}

// Builds the planes of one frame of the given format: for YUV formats a, b and c are Y, U and V,
// for RGB formats red, green and blue. Formats it does not know, compressed ones included, give no
// planes.
std::vector<std::vector<std::uint8_t>> solidFrame(const v4l2_format& format, std::uint8_t a,
                                                  std::uint8_t b, std::uint8_t c) {
    // Single- or multiplanar is decided by the format's type, not by the camera's capabilities.
    const bool mp = format.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    const std::uint32_t w = mp ? format.fmt.pix_mp.width : format.fmt.pix.width;
    const std::uint32_t h = mp ? format.fmt.pix_mp.height : format.fmt.pix.height;
    const std::uint32_t pf = mp ? format.fmt.pix_mp.pixelformat : format.fmt.pix.pixelformat;
    const std::uint32_t reportedBpl =
        mp ? format.fmt.pix_mp.plane_fmt[0].bytesperline : format.fmt.pix.bytesperline;
    // A driver may leave bytesperline 0: rows are then as long as the picture.
    const std::uint32_t bpl = reportedBpl != 0 ? reportedBpl : rowBytes(pf, w);
    const std::uint32_t size =
        mp ? format.fmt.pix_mp.plane_fmt[0].sizeimage : format.fmt.pix.sizeimage;
    // Padding is filled with a value no pixel has, so reading it shows. The frame holds every
    // row, also when the driver's sizeimage is shorter than its rows (the buffer then takes
    // what fits).
    std::vector<std::uint8_t> bytes(std::max(size, imageBytes(pf, bpl, w, h)), 0xEE);
    std::vector<std::vector<std::uint8_t>> planes;
    auto fillLuma = [&](std::vector<std::uint8_t>& plane, std::uint32_t stride) {
        for (std::uint32_t y = 0; y < h; ++y) std::fill_n(plane.begin() + y * stride, w, a);
    };
    switch (pf) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_YVYU:
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; x += 2) {
                    // Each pair of pixels is four bytes at row y * bpl; the byte order follows the
                    // format.
                    const std::size_t at = y * bpl + x * 2;
                    if (pf == V4L2_PIX_FMT_YUYV) put(bytes, at, {a, b, a, c});
                    if (pf == V4L2_PIX_FMT_UYVY) put(bytes, at, {b, a, c, a});
                    if (pf == V4L2_PIX_FMT_YVYU) put(bytes, at, {a, c, a, b});
                }
            }
            break;
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21:
            fillLuma(bytes, bpl);
            for (std::uint32_t y = 0; y < h / 2; ++y) {
                for (std::uint32_t x = 0; x < w; x += 2) {
                    // Chroma starts after h rows of bpl, with one U and V pair for each 2x2 block.
                    const std::size_t at = bpl * h + y * bpl + x;
                    if (pf == V4L2_PIX_FMT_NV12) put(bytes, at, {b, c});
                    if (pf == V4L2_PIX_FMT_NV21) put(bytes, at, {c, b});
                }
            }
            break;
        case V4L2_PIX_FMT_NV16:
            fillLuma(bytes, bpl);
            for (std::uint32_t y = 0; y < h; ++y) {
                // NV16 chroma has h rows, one pair for every two pixels of a row.
                for (std::uint32_t x = 0; x < w; x += 2) put(bytes, bpl * h + y * bpl + x, {b, c});
            }
            break;
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420:
        case V4L2_PIX_FMT_YUV422P: {
            fillLuma(bytes, bpl);
            const std::uint8_t first = pf == V4L2_PIX_FMT_YVU420 ? c : b;
            const std::uint8_t second = pf == V4L2_PIX_FMT_YVU420 ? b : c;
            const std::uint32_t chromaRows = pf == V4L2_PIX_FMT_YUV422P ? h : h / 2;
            // Each chroma plane has rows of bpl / 2: for YUV420 at 320x240 with bpl 320, luma
            // takes 76800 bytes, U starts at 76800 and is 19200 long, and V starts at 96000.
            const std::size_t chroma = bpl / 2 * chromaRows;
            for (std::uint32_t y = 0; y < chromaRows; ++y) {
                std::fill_n(bytes.begin() + bpl * h + y * (bpl / 2), w / 2, first);
                std::fill_n(bytes.begin() + bpl * h + chroma + y * (bpl / 2), w / 2, second);
            }
            break;
        }
        case V4L2_PIX_FMT_NV12M: {
            // Each of the two planes is sized as the larger of its sizeimage and its rows, and
            // filled with the padding value first.
            const std::uint32_t uvBpl = format.fmt.pix_mp.plane_fmt[1].bytesperline;
            std::vector<std::uint8_t> luma(
                std::max(format.fmt.pix_mp.plane_fmt[0].sizeimage, bpl * h), 0xEE);
            std::vector<std::uint8_t> uv(
                std::max(format.fmt.pix_mp.plane_fmt[1].sizeimage, uvBpl * (h / 2)), 0xEE);
            fillLuma(luma, bpl);
            for (std::uint32_t y = 0; y < h / 2; ++y) {
                for (std::uint32_t x = 0; x < w; x += 2) put(uv, y * uvBpl + x, {b, c});
            }
            return {luma, uv};
        }
        case V4L2_PIX_FMT_GREY:
        case V4L2_PIX_FMT_SBGGR8:  // Bayer: every sample `a`, a grey picture
        case V4L2_PIX_FMT_SGBRG8:
        case V4L2_PIX_FMT_SGRBG8:
        case V4L2_PIX_FMT_SRGGB8:
            fillLuma(bytes, bpl);
            break;
        default: {
            // Packed RGB: the bytes of one pixel in memory order.
            std::vector<std::uint8_t> pixel;
            switch (pf) {
                case V4L2_PIX_FMT_RGB24:
                    pixel = {a, b, c};
                    break;
                case V4L2_PIX_FMT_BGR24:
                    pixel = {c, b, a};
                    break;
                case V4L2_PIX_FMT_XBGR32:
                case V4L2_PIX_FMT_ABGR32:
                    pixel = {c, b, a, 255};
                    break;
                case V4L2_PIX_FMT_XRGB32:
                case V4L2_PIX_FMT_ARGB32:
                    pixel = {255, a, b, c};
                    break;
                case V4L2_PIX_FMT_RGBX32:
                    pixel = {a, b, c, 255};
                    break;
                case V4L2_PIX_FMT_BGRX32:
                    pixel = {255, c, b, a};
                    break;
                case V4L2_PIX_FMT_RGB565: {
                    // Five bits of a, six of b and five of c, stored low byte first: (255, 0, 0)
                    // is 0xF800, stored as 0x00, 0xF8.
                    const auto v =
                        static_cast<std::uint16_t>(((a >> 3) << 11) | ((b >> 2) << 5) | (c >> 3));
                    pixel = {static_cast<std::uint8_t>(v & 0xFF),
                             static_cast<std::uint8_t>(v >> 8)};
                    break;
                }
                default:
                    // Unknown formats return no planes.
                    return {};
            }
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    // Pixel x of row y starts at y * bpl + x * the pixel's size, so any row
                    // padding keeps the fill value.
                    std::copy(pixel.begin(), pixel.end(),
                              bytes.begin() + y * bpl + x * pixel.size());
                }
            }
        }
    }
    // Every single-buffer format returns one plane holding the whole image.
    planes.push_back(std::move(bytes));
    return planes;
}

}  // namespace linuxcam::testing
