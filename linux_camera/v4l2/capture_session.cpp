// The capture session: negotiation, streaming and frame hand-over.
#include "linux_camera/v4l2/capture_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "camera_common/crop_notice.h"
#include "linux_camera/failure_reason.h"

namespace linuxcam {

CaptureSession::CaptureSession(std::string path, std::uint32_t* target, camera::Size size,
                               SessionSettings settings)
    : path_(std::move(path)),
      target_(target),
      size_(size),
      settings_(settings),
      exposureHold_(settings.exposureHold) {}

template <typename... Args>
void CaptureSession::log(const char* format, Args... args) const {
    if (!settings_.log) return;
    std::fprintf(stderr, "escapi-v4l2: %s: ", path_.c_str());
    std::fprintf(stderr, format, args...);
    std::fputc('\n', stderr);
}

int CaptureSession::start() {
    stop();
    lost_ = false;
    offered_.clear();
    int result = device_.open(path_);
    if (result < 0) {
        log("cannot open: %s", std::strerror(-result));
        return result;
    }
    result = negotiate();
    if (result == 0) result = startStreaming();
    if (result < 0) {
        log("cannot start: %s", std::strerror(-result));
        stop();
    }
    return result;
}

int CaptureSession::negotiate() {
    NodeCapabilities caps;
    int result = device_.queryCapabilities(&caps);
    if (result < 0) return result;
    if (!caps.videoCapture() || (caps.caps & V4L2_CAP_STREAMING) == 0) return -ENODEV;
    device_.setMultiplanar(caps.multiplanarOnly());

    offered_ = device_.pixelFormats();
    const std::vector<std::uint32_t>& offered = offered_;
    bool preferredOffered = false;
    for (std::uint32_t pixelFormat : offered) {
        preferredOffered |=
            pixelFormat == settings_.preferredFormat && FrameConverter::supports(pixelFormat);
    }
    if (settings_.preferredFormat != 0 && !preferredOffered) {
        log("%s not offered or not convertible, choosing another format",
            fourccText(settings_.preferredFormat).c_str());
    }
    std::vector<camera::FormatOption> options;
    for (std::uint32_t pixelFormat : offered) {
        if (!FrameConverter::supports(pixelFormat)) continue;
        if (preferredOffered && pixelFormat != settings_.preferredFormat) continue;
        std::vector<camera::Size> sizes = device_.frameSizes(pixelFormat, size_);
        // A driver that does not enumerate sizes adjusts the request in S_FMT.
        if (sizes.empty()) sizes.push_back(size_);
        for (const camera::Size& size : sizes) {
            options.push_back({pixelFormat, size, device_.fastestInterval(pixelFormat, size),
                               FrameConverter::rank(pixelFormat)});
        }
    }
    // A driver that enumerates no formats is offered the most common one.
    const camera::FormatOption choice =
        camera::chooseFormat(options, size_)
            .value_or(camera::FormatOption{V4L2_PIX_FMT_YUYV, size_, {}, 0});

    format_ = FrameFormat{};
    format_.width = choice.size.width;
    format_.height = choice.size.height;
    format_.pixelFormat = choice.pixelFormat;
    format_.field = V4L2_FIELD_NONE;
    result = device_.setFormat(&format_);
    if (result < 0) return result;
    // Drivers change what they cannot do without saying so; go by what came back.
    if (!converter_.configure(format_, size_, device_.fd())) {
        log("%s %ux%u: %s", fourccText(format_.pixelFormat).c_str(), format_.width, format_.height,
            converter_.error().c_str());
        return -EINVAL;
    }
    camera::reportCrop("escapi-v4l2: " + path_ + ": ", {format_.width, format_.height}, size_);

    // The highest frame rate at the size set; many drivers keep an older,
    // slower rate until they are told.
    interval_ = device_.fastestInterval(format_.pixelFormat, {format_.width, format_.height});
    if (!interval_.known()) interval_ = {1, 1000};  // the driver clamps it to its fastest
    result = device_.setFrameInterval(&interval_);
    if (result == -EBUSY || result == -ENODEV) return result;
    if (result < 0) interval_ = {};
    log("%s %ux%u, bytesperline %u, %u plane(s), for %dx%d; %u/%u s per frame",
        fourccText(format_.pixelFormat).c_str(), format_.width, format_.height,
        format_.planes[0].bytesPerLine, format_.planeCount, static_cast<int>(size_.width),
        static_cast<int>(size_.height), interval_.numerator, interval_.denominator);
    return 0;
}

int CaptureSession::startStreaming() {
    std::uint32_t count = kBufferCount;
    int result = device_.requestBuffers(&count);
    if (result < 0) return result;
    buffersRequested_ = true;
    if (count < kMinBufferCount) {
        log("the driver grants %u buffer(s), %u needed", count, kMinBufferCount);
        return -ENOMEM;
    }
    // Another program may have set another format between S_FMT and REQBUFS; from here on the
    // buffers are ours and the format is fixed, so convert what it is now.
    FrameFormat now;
    result = device_.getFormat(&now);
    if (result < 0) return result;
    if (!sameFormat(now, format_)) {
        log("the format changed before the buffers were allocated: %s %ux%u",
            fourccText(now.pixelFormat).c_str(), now.width, now.height);
        format_ = now;
        if (!converter_.configure(format_, size_, device_.fd())) {
            log("%s", converter_.error().c_str());
            return -EINVAL;
        }
    }
    result = device_.mapBuffers(count, &buffers_);
    if (result < 0) return result;
    // A frame larger than the buffers could never arrive whole (a driver whose sizeimage is
    // shorter than its rows, or whose format grew after the buffers were made): refused now
    // rather than waited for.
    for (const MappedBuffer& buffer : buffers_) {
        for (std::uint32_t p = 0; p < VIDEO_MAX_PLANES; ++p) {
            const std::size_t length = p < buffer.planes.size() ? buffer.planes[p].size() : 0;
            if (converter_.requiredBytes(p) > length) {
                log("buffers of %zu bytes in plane %u, frames need %zu", length, p,
                    converter_.requiredBytes(p));
                return -EINVAL;
            }
        }
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        result = device_.queueBuffer(index);
        if (result < 0) return result;
    }
    result = device_.streamOn();
    if (result < 0) return result;
    streaming_ = true;
    freshness_.reset();
    exposureHold_.start(systemCalls().monotonicNanoseconds());
    log("streaming with %u buffers", count);
    return 0;
}

void CaptureSession::lose(int error) {
    if (!lost_) {
        log("the device stopped delivering: %s", std::strerror(-error));
        // The program can only wait out its deadline (a request has no "failed" answer), so
        // the reason is said at once.
        tellFailure(path_ + ": the camera stopped delivering frames (" + std::strerror(-error) +
                    ")");
    }
    lost_ = true;
}

void CaptureSession::requestFrame() {
    // A new request forgets the last frame even when no other can come.
    delivered_ = false;
    if (!streaming_ || lost_) return;
    requested_ = true;
    staleFrames_ = 0;
    framesHeld_ = 0;
    requestNs_ = systemCalls().monotonicNanoseconds();
    // Frames already waiting go back to the driver, unless their time stamps show them fresh
    // for a request after the first. No more than the ring holds can be waiting; a driver that
    // completes buffers in QBUF itself would otherwise keep this loop going.
    const Take take = freshness_.anyTaken() ? Take::Proven : Take::None;
    DequeuedBuffer buffer;
    for (std::size_t drained = 0; drained < buffers_.size() && !lost_ && !delivered_; ++drained) {
        const int result = device_.dequeueBuffer(&buffer);
        if (result == -EAGAIN) break;
        if (result < 0) {
            lose(result);
            break;
        }
        takeBuffer(buffer, take);
    }
    // The camera is still taking the first frame that may answer: time to write the pages.
    if (!pictureTouched_ && !delivered_) {
        touchPicture(target_, size_);
        pictureTouched_ = true;
    }
}

bool CaptureSession::frameDone() {
    if (!streaming_ || !requested_) return false;
    if (delivered_) return true;
    if (lost_) {
        // No frame can come; the interface has no word for that, so the caller polls on until
        // its own deadline. It sleeps here meanwhile instead of spinning.
        systemCalls().poll(nullptr, 0, kPollMs);
        return false;
    }
    for (int pass = 0; pass < 2 && !lost_; ++pass) {
        DequeuedBuffer buffer;
        // Bounded for the same reason; what is left waits for the next call.
        for (std::size_t taken = 0; taken < buffers_.size(); ++taken) {
            const int result = device_.dequeueBuffer(&buffer);
            if (result == -EAGAIN) break;
            if (result < 0) {
                lose(result);
                return false;
            }
            if (takeBuffer(buffer, Take::Fresh)) return true;
            if (lost_) return false;
        }
        // Nothing yet: wait a little for the driver, never long, so the
        // caller's busy poll sleeps here instead of spinning.
        if (pass == 0 && device_.waitForFrame(kPollMs) <= 0) return false;
    }
    return false;
}

bool CaptureSession::takeBuffer(const DequeuedBuffer& buffer, Take take) {
    if (buffer.index >= buffers_.size()) {
        log("the driver returned buffer %u of %zu", buffer.index, buffers_.size());
        return false;
    }
    bool use = take != Take::None;
    if (use && (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0) {
        log("frame %u dropped: error flag", buffer.sequence);
        use = false;
    }
    const bool monotonic =
        (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    // Most drivers stamp a frame when its last line arrives; its exposure began about a frame
    // interval before.
    const bool endOfFrame =
        (buffer.flags & V4L2_BUF_FLAG_TSTAMP_SRC_MASK) == V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
    const std::int64_t beganNs = buffer.timestampNs - (endOfFrame ? intervalNs() : 0);
    if (use && !monotonic) {
        use = take == Take::Fresh;  // no time to go by: only what arrives after the request
    } else if (use && !freshness_.fresh(beganNs, requestNs_, intervalNs(),
                                        take == Take::Fresh ? staleFrames_ : 0)) {
        if (take == Take::Fresh) ++staleFrames_;
        use = false;
    }
    if (use) {
        const MappedBuffer& mapped = buffers_[buffer.index];
        FramePlanes planes;
        planes.count = std::min<std::uint32_t>(buffer.planeCount,
                                               static_cast<std::uint32_t>(mapped.planes.size()));
        for (std::uint32_t p = 0; p < planes.count; ++p) {
            const std::size_t length = mapped.planes[p].size();
            const std::size_t used = std::min<std::size_t>(buffer.bytesUsed[p], length);
            const std::size_t offset = std::min<std::size_t>(buffer.dataOffset[p], used);
            planes.data[p] = mapped.planes[p].data() + offset;
            planes.size[p] = used - offset;
            // A mapping is whole pages: the rest of its last page is readable too.
            planes.readable[p] = std::max(camera::wholePages(length), length) - offset;
        }
        if (planes.count == 0 || planes.size[0] == 0) {
            log("frame %u dropped: empty", buffer.sequence);
            use = false;
        } else if (!convert(planes)) {
            log("frame %u dropped: short or corrupt (%zu bytes)", buffer.sequence, planes.size[0]);
            use = false;
        } else {
            freshness_.taken(beganNs, conversionNs_);
            if (exposureHold_.hold(target_, size_, systemCalls().monotonicNanoseconds())) {
                ++framesHeld_;
                log("frame %u held back: the picture is still getting brighter or darker",
                    buffer.sequence);
                use = false;
            }
        }
    }
    int result = device_.queueBuffer(buffer.index);
    // A transient failure (EIO, EINVAL from a driver in a hiccup) gets one more try before the
    // stream counts as lost; ENODEV and the like do not.
    if (result == -EIO || result == -EINVAL) result = device_.queueBuffer(buffer.index);
    if (result < 0) lose(result);
    if (!use) return false;
    delivered_ = true;
    ++framesDelivered_;
    log("frame %d (sequence %u) requested at %.1f ms, delivered at %.1f ms; %d older frame(s) "
        "skipped, %d held back, conversion %.1f ms",
        framesDelivered_, buffer.sequence, static_cast<double>(requestNs_) / 1e6,
        static_cast<double>(systemCalls().monotonicNanoseconds()) / 1e6, staleFrames_, framesHeld_,
        static_cast<double>(conversionNs_) / 1e6);
    return true;
}

std::int64_t CaptureSession::intervalNs() const {
    if (!interval_.known()) return 0;
    return std::int64_t{interval_.numerator} * 1000000000 / interval_.denominator;
}

bool CaptureSession::convert(const FramePlanes& planes) {
    const std::int64_t begin = systemCalls().monotonicNanoseconds();
    const bool converted = converter_.convert(planes, target_);
    conversionNs_ = systemCalls().monotonicNanoseconds() - begin;
    return converted;
}

void CaptureSession::stop() {
    if (streaming_) device_.streamOff();
    streaming_ = false;
    buffers_.clear();
    if (buffersRequested_ && device_.isOpen()) {
        std::uint32_t none = 0;
        device_.requestBuffers(&none);
    }
    buffersRequested_ = false;
    device_.close();
    requested_ = false;
    delivered_ = false;
}

}  // namespace linuxcam
