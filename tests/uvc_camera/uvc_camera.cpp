// uvc-camera: a USB Video Class webcam in user space, for tests against the kernel's uvcvideo
// driver with no hardware. On dummy_hcd (a USB host and device controller in one kernel) and
// gadgetfs this process is the USB device: it answers enumeration and the video probe and
// commit controls on ep0, and streams the colour bars over a bulk endpoint, which dummy_hcd
// moves (it has no isochronous endpoints) and uvcvideo accepts, as from many real webcams.
// The process is one plugged camera: it leaves the bus when it ends. See uvc_device.h for the
// camera and its faults.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <linux/usb/video.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/unique_fd.h"
#include "uvc_device.h"
#include "uvc_frames.h"

namespace uvc_camera {
namespace {

using platform::UniqueFd;

class FileCloser {
  public:
    void operator()(std::FILE* f) const {
        if (f != nullptr && f != stderr) std::fclose(f);
    }
};

const auto kStart = std::chrono::steady_clock::now();
std::mutex logMutex;
std::unique_ptr<std::FILE, FileCloser> logFile;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
}

// One line with the time since the start. The log must not sleep: ep0 is answered on the
// same thread (see main), so it goes to a tmpfs file or a terminal, never to a network share.
__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
    const std::lock_guard<std::mutex> lock(logMutex);
    std::FILE* out = logFile ? logFile.get() : stderr;
    std::fprintf(out, "[%8.3f] ", seconds());
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    std::fflush(out);
}

void onWake(int) {}

// What ep0 and the streamer share.
class Shared {
  public:
    // A new commit: the streamer starts over with it.
    void commit(const Probe& probe) {
        const std::lock_guard<std::mutex> lock(mutex_);
        committed_ = probe;
        ++generation_;
        streaming_ = true;
        changed_.notify_all();
    }
    void stop() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
        streaming_ = false;
        changed_.notify_all();
    }
    void setEndpoint(int fd) {
        const std::lock_guard<std::mutex> lock(mutex_);
        endpoint_ = fd;
        changed_.notify_all();
    }
    // Waits for a stream and an endpoint.
    void wait(Probe& probe, long& generation, int& endpoint) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return streaming_ && endpoint_ >= 0; });
        probe = committed_;
        generation = generation_;
        endpoint = endpoint_;
    }
    long generation() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return generation_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Probe committed_{};
    long generation_ = 0;
    bool streaming_ = false;
    int endpoint_ = -1;
};

class Camera {
  public:
    explicit Camera(const Options& options) : options_(options) {}
    int run();

  private:
    void handleSetup(const usb_ctrlrequest& setup);
    void handleStandard(const usb_ctrlrequest& setup, std::size_t length);
    void handleStreamingControl(const usb_ctrlrequest& setup, const std::uint8_t* data,
                                std::size_t received);
    void reply(const void* data, std::size_t size, std::size_t length);
    void stall(const usb_ctrlrequest& setup);
    void acknowledge();
    void openEndpoint();
    void stream();
    bool sendFrame(int endpoint, long generation, long frame, const Stream& stream, bool frameId);
    const Bytes& picture(const Stream& stream, long frame);

    const Options& options_;
    UniqueFd ep0_;
    UniqueFd endpoint_;
    Shared shared_;
    pthread_t streamer_ = {};
    Bytes ramp_;  // the frame of a dark start, made anew each time
    Probe probe_ = defaultProbe();
    Probe commit_ = defaultProbe();
    std::map<std::pair<const FrameSize*, int>, Bytes> pictures_;  // (size, gain 0 or 256)
    Encoding pictureEncoding_ = Encoding::kYuyv;
};

void Camera::reply(const void* data, std::size_t size, std::size_t length) {
    const std::size_t n = std::min(size, length);
    if (::write(ep0_.get(), data, n) != static_cast<ssize_t>(n))
        say("ep0 reply: %s", std::strerror(errno));
}

void Camera::stall(const usb_ctrlrequest& setup) {
    // gadgetfs stalls a request when it is answered in the wrong direction.
    char none = 0;
    if ((setup.bRequestType & USB_DIR_IN) != 0) {
        if (::read(ep0_.get(), &none, 0) < 0) {
        }
    } else if (::write(ep0_.get(), &none, 0) < 0) {
    }
}

void Camera::acknowledge() {
    char none = 0;
    if (::read(ep0_.get(), &none, 0) < 0) say("ep0 status stage: %s", std::strerror(errno));
}

void Camera::openEndpoint() {
    std::string path;
    for (const auto& entry : std::filesystem::directory_iterator(options_.gadgetDir)) {
        const std::string name = entry.path().filename();
        if (name.rfind("ep1in", 0) == 0) path = entry.path();
    }
    endpoint_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!endpoint_) {
        say("cannot open the bulk endpoint '%s': %s", path.c_str(), std::strerror(errno));
        return;
    }
    // Tag 1, then the full-speed and the high-speed endpoint descriptors.
    Bytes config = {1, 0, 0, 0};
    for (Speed speed : {Speed::kFull, Speed::kHigh}) {
        const Bytes d = endpointDescriptor(speed);
        config.insert(config.end(), d.begin(), d.end());
    }
    if (::write(endpoint_.get(), config.data(), config.size()) !=
        static_cast<ssize_t>(config.size())) {
        say("cannot configure %s: %s", path.c_str(), std::strerror(errno));
        endpoint_.reset();
        return;
    }
    shared_.setEndpoint(endpoint_.get());
    if (options_.verbose) say("endpoint %s ready", path.c_str());
}

void Camera::handleStandard(const usb_ctrlrequest& setup, std::size_t length) {
    const unsigned type = setup.wValue >> 8;
    if (setup.bRequest == USB_REQ_GET_DESCRIPTOR && type == USB_DT_STRING) {
        const Bytes d = stringDescriptor(static_cast<std::uint8_t>(setup.wValue & 0xff));
        if (!d.empty()) return reply(d.data(), d.size(), length);
    } else if (setup.bRequest == USB_REQ_SET_CONFIGURATION) {
        if ((setup.wValue & 0xff) != 0) openEndpoint();
        acknowledge();
        say("configured %u", setup.wValue & 0xff);
        return;
    } else if (setup.bRequest == USB_REQ_SET_INTERFACE) {
        acknowledge();
        say("interface %u alternate setting %u", setup.wIndex, setup.wValue);
        return;
    } else if (setup.bRequest == USB_REQ_GET_INTERFACE) {
        const std::uint8_t alternate = 0;
        return reply(&alternate, 1, length);
    }
    stall(setup);
}

void Camera::handleStreamingControl(const usb_ctrlrequest& setup, const std::uint8_t* data,
                                    std::size_t received) {
    const std::size_t length = setup.wLength;
    const unsigned selector = setup.wValue >> 8;
    if (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL) return stall(setup);
    Probe& control = selector == UVC_VS_PROBE_CONTROL ? probe_ : commit_;
    Probe value{};
    switch (setup.bRequest) {
        case UVC_SET_CUR: {
            Probe asked{};
            std::memcpy(asked.data(), data, std::min(received, asked.size()));
            control = negotiate(asked);
            const Stream s = streamOf(control);
            if (selector == UVC_VS_COMMIT_CONTROL) {
                say("commit %s %ux%u, interval %u00 ns",
                    s.encoding == Encoding::kMjpeg ? "MJPEG" : "YUYV", s.frame->width,
                    s.frame->height, s.interval);
                shared_.commit(control);
                // A write of an earlier stream may still block: wake the streamer.
                pthread_kill(streamer_, SIGUSR1);
            } else if (options_.verbose) {
                say("probe format %u frame %u interval %u", control[2], control[3], s.interval);
            }
            return;
        }
        case UVC_GET_CUR:
            return reply(control.data(), control.size(), length);
        case UVC_GET_MIN:
        case UVC_GET_MAX:
            value = negotiate(probe_);
            return reply(value.data(), value.size(), length);
        case UVC_GET_DEF:
            value = defaultProbe();
            return reply(value.data(), value.size(), length);
        case UVC_GET_RES:
            return reply(value.data(), value.size(), length);
        case UVC_GET_LEN: {
            const std::uint8_t size[2] = {kProbeBytes, 0};
            return reply(size, 2, length);
        }
        case UVC_GET_INFO: {
            const std::uint8_t info = 3;  // supports GET and SET
            return reply(&info, 1, length);
        }
        default:
            return stall(setup);
    }
}

void Camera::handleSetup(const usb_ctrlrequest& setup) {
    const std::size_t length = setup.wLength;
    std::uint8_t data[64] = {};
    std::size_t received = 0;
    // The data stage of a control OUT first: gadgetfs has it already, and loses it (EIDRM)
    // once the host's next request arrives.
    if ((setup.bRequestType & USB_DIR_IN) == 0 && length > 0) {
        const ssize_t n = ::read(ep0_.get(), data, std::min(length, sizeof data));
        if (n < 0) {
            say("the data of request %02x %02x %04x is lost: %s", setup.bRequestType,
                setup.bRequest, setup.wValue, std::strerror(errno));
            return;
        }
        received = static_cast<std::size_t>(n);
    }
    if (options_.verbose) {
        say("setup %02x %02x %04x %04x %zu", setup.bRequestType, setup.bRequest, setup.wValue,
            setup.wIndex, length);
    }
    const unsigned type = setup.bRequestType & USB_TYPE_MASK;
    if (type == USB_TYPE_STANDARD) return handleStandard(setup, length);
    if (type != USB_TYPE_CLASS) return stall(setup);
    if ((setup.wIndex & 0xff) == 1) return handleStreamingControl(setup, data, received);
    // VideoControl: only the request error code control ("invalid request").
    if ((setup.wValue >> 8) == UVC_VC_REQUEST_ERROR_CODE_CONTROL) {
        const std::uint8_t value = setup.bRequest == UVC_GET_INFO ? 1 : 6;
        if (setup.bRequest == UVC_GET_CUR || setup.bRequest == UVC_GET_INFO) {
            return reply(&value, 1, length);
        }
    }
    stall(setup);
}

const Bytes& Camera::picture(const Stream& stream, long frame) {
    const Faults& f = options_.faults;
    int gain = 256;
    if (f.error.contains(frame)) {
        gain = 0;  // a frame the camera marks bad is not the picture
    } else if (frame < f.dark) {
        gain = static_cast<int>(256 * frame / f.dark);
    }
    if (pictureEncoding_ != stream.encoding) pictures_.clear();
    pictureEncoding_ = stream.encoding;
    const bool kept = gain == 0 || gain == 256;
    auto found = pictures_.find({stream.frame, gain});
    if (kept && found != pictures_.end()) return found->second;
    Bytes bytes;
    const std::size_t w = stream.frame->width, h = stream.frame->height;
    if (stream.encoding == Encoding::kYuyv) {
        bytes = yuyvBars(w, h, gain);
    } else {
        std::string error;
        bytes = jpegBars(w, h, error, gain);
        if (bytes.empty()) say("%s", error.c_str());
        if (f.noHuffmanTables) bytes = withoutHuffmanTables(bytes.data(), bytes.size());
        // Stale bytes: the picture's own entropy-coded data again, which holds no marker.
        const std::size_t scan = scanStart(bytes);
        const Bytes coded(bytes.begin() + static_cast<long>(scan), bytes.end() - 2);
        for (std::size_t left = coded.empty() ? 0 : f.stalePadding; left > 0;) {
            const std::size_t n = std::min(left, coded.size());
            bytes.insert(bytes.end(), coded.begin(), coded.begin() + static_cast<long>(n));
            left -= n;
        }
        bytes.resize(bytes.size() + f.zeroPadding, 0);
    }
    if (frame == 0 || kept) {
        say("%s %zux%zu frame, gain %d: %zu bytes",
            stream.encoding == Encoding::kMjpeg ? "MJPEG" : "YUYV", w, h, gain, bytes.size());
    }
    if (!kept) {
        ramp_ = std::move(bytes);
        return ramp_;
    }
    return pictures_.emplace(std::make_pair(stream.frame, gain), std::move(bytes)).first->second;
}

// Sends one frame; false when the stream changed or ended under it.
bool Camera::sendFrame(int endpoint, long generation, long frame, const Stream& stream,
                       bool frameId) {
    const Faults& f = options_.faults;
    const Bytes& data = picture(stream, frame);
    const bool cut = f.truncated.contains(frame) || frame == f.stop || frame == f.unplug;
    const std::size_t size = cut ? data.size() / 2 : data.size();
    const bool error = f.error.contains(frame);
    const std::vector<std::size_t> sizes = payloadSizes(size);
    Bytes packet(kMaxPayloadBytes);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        packet[0] = kPayloadHeaderBytes;
        packet[1] = headerInfo(frameId, i + 1 == sizes.size(), error);
        std::memcpy(&packet[kPayloadHeaderBytes], &data[offset], sizes[i]);
        const std::size_t bytes = kPayloadHeaderBytes + sizes[i];
        while (true) {
            const ssize_t written = ::write(endpoint, packet.data(), bytes);
            if (written >= 0) break;
            if (errno == EINTR && shared_.generation() == generation) continue;
            if (errno != EINTR) {
                say("frame %ld: %s", frame, std::strerror(errno));
                shared_.stop();  // the host is gone or has reset the endpoint
            }
            return false;
        }
        offset += sizes[i];
    }
    if (frame == f.stop) {
        say("fault: frame %ld stops halfway; the camera sends nothing more", frame);
        while (true) pause();
    }
    if (frame == f.unplug) {
        say("fault: frame %ld stops halfway; the camera leaves the bus", frame);
        std::fflush(nullptr);
        _exit(0);  // closing gadgetfs disconnects the device
    }
    if (options_.verbose || frame < 3 || frame % 30 == 0 || error || cut) {
        say("frame %ld sent: %zu of %zu bytes%s", frame, size, data.size(), error ? ", ERR" : "");
    }
    return true;
}

void Camera::stream() {
    while (true) {
        Probe probe{};
        long generation = 0;
        int endpoint = -1;
        shared_.wait(probe, generation, endpoint);
        const Stream s = streamOf(probe);
        const auto interval = std::chrono::nanoseconds(std::int64_t{s.interval} * 100);
        auto next = std::chrono::steady_clock::now();
        bool frameId = false;
        for (long frame = 0; shared_.generation() == generation; ++frame) {
            if (!sendFrame(endpoint, generation, frame, s, frameId)) break;
            frameId = !frameId;
            next += interval;
            const auto now = std::chrono::steady_clock::now();
            if (next > now) {
                std::this_thread::sleep_until(next);
            } else {
                next = now;  // late: no burst to catch up
            }
        }
    }
}

int Camera::run() {
    std::string control;
    for (const auto& entry : std::filesystem::directory_iterator(options_.gadgetDir)) {
        const std::string name = entry.path().filename();
        if (name.rfind("ep", 0) != 0 && name[0] != '.') control = entry.path();
    }
    ep0_ = UniqueFd(::open(control.c_str(), O_RDWR | O_CLOEXEC));
    if (!ep0_) {
        say("no gadget controller file in %s ('%s'): %s", options_.gadgetDir.c_str(),
            control.c_str(), std::strerror(errno));
        return 1;
    }
    // Tag 0, the full-speed and high-speed configurations, the device descriptor.
    const Bytes full = configurationDescriptor(Speed::kFull);
    const Bytes high = configurationDescriptor(Speed::kHigh);
    if (high.size() > kMaxDescriptorBytes) {
        say("configuration of %zu bytes: gadgetfs sends at most %zu", high.size(),
            kMaxDescriptorBytes);
        return 1;
    }
    Bytes all = {0, 0, 0, 0};
    for (const Bytes* d : {&full, &high}) all.insert(all.end(), d->begin(), d->end());
    const Bytes device = deviceDescriptor();
    all.insert(all.end(), device.begin(), device.end());

    struct sigaction wake = {};
    wake.sa_handler = onWake;  // no SA_RESTART: a blocked write returns EINTR
    sigaction(SIGUSR1, &wake, nullptr);
    std::thread streamer([this] { stream(); });
    streamer_ = streamer.native_handle();
    streamer.detach();  // it ends with the process
    // A control OUT's data is lost if the host's next request reaches gadgetfs before this
    // thread has read it. On one CPU a real-time thread is always first, so ep0 runs
    // SCHED_FIFO (the streamer, made before, stays a normal thread).
    sched_param priority = {};
    priority.sched_priority = 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0) {
        say("SCHED_FIFO not granted: control requests may be lost");
    }
    if (::write(ep0_.get(), all.data(), all.size()) != static_cast<ssize_t>(all.size())) {
        say("cannot write the descriptors to %s: %s", control.c_str(), std::strerror(errno));
        return 1;
    }
    say("gadget %s up, %zu-byte configuration", control.c_str(), high.size());

    while (true) {
        usb_gadgetfs_event events[5];
        const ssize_t n = ::read(ep0_.get(), events, sizeof events);
        if (n < 0) {
            if (errno == EINTR) continue;
            say("ep0: %s", std::strerror(errno));
            return 1;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
            switch (events[i].type) {
                case GADGETFS_CONNECT:
                    say("connected, speed %d", events[i].u.speed);
                    break;
                case GADGETFS_DISCONNECT:
                    say("disconnected");
                    shared_.stop();
                    pthread_kill(streamer_, SIGUSR1);
                    break;
                case GADGETFS_SETUP:
                    handleSetup(events[i].u.setup);
                    break;
                default:
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace uvc_camera

int main(int argc, char** argv) {
    using namespace uvc_camera;
    std::string error;
    const auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "%s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (!options->log.empty()) {
        logFile.reset(std::fopen(options->log.c_str(), "a"));
        if (!logFile) {
            std::fprintf(stderr, "uvc-camera: cannot open the log %s: %s\n", options->log.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    try {
        Camera camera(*options);
        return camera.run();
    } catch (const std::exception& e) {
        say("%s", e.what());
        return 1;
    }
}
