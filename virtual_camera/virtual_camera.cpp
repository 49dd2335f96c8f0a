// A capture library of our own that serves virtual cameras: a moving test
// card (or frames read from a raw file) at a camera-like pace, with faults
// that can be switched on through VCAM_* environment variables (see README).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "capture_interface/capture_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtol(text, nullptr, 0);
}

constexpr long kMaxDevices = 64;

// VCAM_DEVICES: a whole number up to kMaxDevices (larger ones count as that many), so that
// every device counted opens; text that is no number leaves the default of one. A negative
// count is reported as it is, with no device: a library that lies so, for the program's tests.
long deviceCount() {
    const char* text = std::getenv("VCAM_DEVICES");
    if (text == nullptr || *text == '\0') return 1;
    char* end = nullptr;
    const long long count = std::strtoll(text, &end, 0);  // out of range: LLONG_MIN or _MAX
    if (end == text || *end != '\0') return 1;
    if (count < 0) return count < -kMaxDevices ? -kMaxDevices : static_cast<long>(count);
    return count > kMaxDevices ? kMaxDevices : static_cast<long>(count);
}

// One line per entry-point call, flushed at once, so a test sees every call
// even when the program is killed.
class CallLog {
  public:
    CallLog() {
        const char* path = std::getenv("VCAM_LOG");
        if (path != nullptr && *path != '\0') file_ = std::fopen(path, "a");
    }
    ~CallLog() {
        if (file_ != nullptr) std::fclose(file_);
    }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    template <typename... Args>
    void write(const char* format, Args... args) {
        if (file_ == nullptr) return;
        // A line without arguments is written as it is, so no format is
        // ever read from a string that is not a literal with its arguments.
        if constexpr (sizeof...(Args) == 0) {
            std::fputs(format, file_);
        } else {
            std::fprintf(file_, format, args...);
        }
        std::fputc('\n', file_);
        std::fflush(file_);
    }

  private:
    std::FILE* file_ = nullptr;
};

CallLog& callLog() {
    static CallLog log;
    return log;
}

// Frames read from a raw file of little-endian 0x00RRGGBB words, one frame
// after another; frame n of a session is file frame n modulo their number.
class FrameFile {
  public:
    FrameFile() = default;
    ~FrameFile() { close(); }
    FrameFile(const FrameFile&) = delete;
    FrameFile& operator=(const FrameFile&) = delete;

    // False, with nothing left open, unless the file holds whole frames.
    bool open(const char* path, std::size_t frameBytes) {
        close();
        // Only a regular file: opening a FIFO would wait for a writer, past any deadline.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return false;
        file_ = std::fopen(path, "rb");
        if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0) {
            close();
            return false;
        }
        const long size = std::ftell(file_);
        if (size <= 0 || static_cast<std::size_t>(size) % frameBytes != 0) {
            close();
            return false;
        }
        frameBytes_ = frameBytes;
        frames_ = static_cast<std::size_t>(size) / frameBytes;
        return true;
    }

    void close() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }

    bool read(std::size_t frame, std::uint32_t* target) {
        const long offset = static_cast<long>((frame % frames_) * frameBytes_);
        return std::fseek(file_, offset, SEEK_SET) == 0 &&
               std::fread(target, 1, frameBytes_, file_) == frameBytes_;
    }

  private:
    std::FILE* file_ = nullptr;
    std::size_t frameBytes_ = 0;
    std::size_t frames_ = 0;
};

// The built-in test card, top to bottom: colour bars, a grey ramp, a bar that
// moves one step per frame, and the frame number as 16 binary blocks (most
// significant first, lit = light grey).
void drawTestCard(std::uint32_t* target, std::uint32_t width, std::uint32_t height,
                  std::uint32_t frame) {
    static const std::uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                           0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    const std::uint32_t barsEnd = height * 3 / 5;
    const std::uint32_t rampEnd = height * 3 / 4;
    const std::uint32_t movingEnd = height * 7 / 8;
    const std::uint32_t step = width / 32 + 1;
    const std::uint32_t barX = (frame * step) % width;
    const std::uint32_t blockWidth = width >= 16 ? width / 16 : 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint32_t* row = target + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t pixel;
            if (y < barsEnd) {
                pixel = kBars[std::uint64_t{x} * 8 / width];
            } else if (y < rampEnd) {
                const auto grey = static_cast<std::uint32_t>(std::uint64_t{x} * 255 / width);
                pixel = grey << 16 | grey << 8 | grey;
            } else if (y < movingEnd) {
                pixel = x >= barX && x < barX + 2 * step ? 0xFFFFFF : 0x202020;
            } else {
                const std::uint32_t bit = x / blockWidth;
                const bool lit = bit < 16 && ((frame >> (15 - bit)) & 1u) != 0;
                pixel = lit ? 0xC0C0C0 : 0x101010;
            }
            row[x] = pixel;
        }
    }
}

struct Session {
    bool open = false;
    CaptureParams params{};
    std::uint32_t frames = 0;  // frames delivered since initCapture
    bool requested = false;
    bool done = false;
    Clock::time_point due{};
    long polls = 0;
    FrameFile frameFile;
    bool useFile = false;
};

struct Settings {
    long devices = deviceCount();
    long version = envNumber("VCAM_VERSION", kCaptureInterfaceVersion);
    bool busy = envNumber("VCAM_BUSY", 0) != 0;
    long pollsPerFrame = envNumber("VCAM_POLLS", 0);     // 0: paced by time
    long stallFrame = envNumber("VCAM_STALL_FRAME", 0);  // 1-based; 0: none
    bool noDelay = envNumber("VCAM_NO_DELAY", 0) != 0;
    long fps = envNumber("VCAM_FPS", 30);
};

const Settings& settings() {
    static const Settings s;
    return s;
}

std::vector<Session>& sessions() {
    static std::vector<Session> all(static_cast<std::size_t>(std::max(0L, settings().devices)));
    return all;
}

Session* sessionFor(unsigned int device) {
    std::vector<Session>& all = sessions();
    return device < all.size() ? &all[device] : nullptr;
}

[[maybe_unused]] void deliverFrame(Session& s) {
    const auto width = static_cast<std::uint32_t>(s.params.width);
    const auto height = static_cast<std::uint32_t>(s.params.height);
    if (!s.useFile || !s.frameFile.read(s.frames, s.params.targetBuffer)) {
        drawTestCard(s.params.targetBuffer, width, height, s.frames);
    }
    ++s.frames;
}

}  // namespace

// All eight declared from the interface's list, so that each definition below must have the
// interface's type; a variant leaves one of them undefined.
#define VCAM_DECLARE(name, Fn, Result, Params, ...) CAPTURE_EXPORT Result CAPTURE_CALL name Params;
CAPTURE_ENTRY_POINTS(VCAM_DECLARE)
#undef VCAM_DECLARE

#ifndef VCAM_WITHOUT_ESCAPIDLLVersion
CAPTURE_EXPORT int CAPTURE_CALL ESCAPIDLLVersion() {
    callLog().write("ESCAPIDLLVersion");
    return static_cast<int>(settings().version);
}
#endif

#ifndef VCAM_WITHOUT_initCOM
CAPTURE_EXPORT void CAPTURE_CALL initCOM() { callLog().write("initCOM"); }
#endif

#ifndef VCAM_WITHOUT_countCaptureDevices
CAPTURE_EXPORT int CAPTURE_CALL countCaptureDevices() {
    callLog().write("countCaptureDevices");
    return static_cast<int>(settings().devices);
}
#endif

#ifndef VCAM_WITHOUT_getCaptureDeviceName
CAPTURE_EXPORT void CAPTURE_CALL getCaptureDeviceName(unsigned int device, char* name, int length) {
    callLog().write("getCaptureDeviceName %u %d", device, length);
    if (name == nullptr || length <= 0) return;
    if (sessionFor(device) == nullptr) {
        name[0] = '\0';
        return;
    }
    std::snprintf(name, static_cast<std::size_t>(length), "Virtual Camera %u", device);
}
#endif

#ifndef VCAM_WITHOUT_initCapture
CAPTURE_EXPORT int CAPTURE_CALL initCapture(unsigned int device, CaptureParams* params) {
    if (params == nullptr) {
        callLog().write("initCapture %u null", device);
        return 0;
    }
    callLog().write("initCapture %u %dx%d", device, params->width, params->height);
    Session* s = sessionFor(device);
    if (s == nullptr || s->open || settings().busy || params->targetBuffer == nullptr ||
        params->width <= 0 || params->height <= 0) {
        return 0;
    }
    const std::uint64_t frameBytes =
        std::uint64_t(params->width) * std::uint64_t(params->height) * 4;
    if (frameBytes > SIZE_MAX / 2) return 0;
    s->params = *params;
    s->frames = 0;
    s->requested = s->done = false;
    s->useFile = false;
    if (const char* path = std::getenv("VCAM_FRAME_FILE"); path != nullptr && *path != '\0') {
        if (!s->frameFile.open(path, static_cast<std::size_t>(frameBytes))) {
            std::fprintf(stderr, "virtual camera: %s holds no whole %dx%d frames\n", path,
                         params->width, params->height);
            return 0;
        }
        s->useFile = true;
    }
    s->open = true;
    return 1;
}
#endif

#ifndef VCAM_WITHOUT_deinitCapture
CAPTURE_EXPORT void CAPTURE_CALL deinitCapture(unsigned int device) {
    callLog().write("deinitCapture %u", device);
    if (Session* s = sessionFor(device); s != nullptr) {
        s->open = false;
        s->frameFile.close();
    }
}
#endif

#ifndef VCAM_WITHOUT_doCapture
CAPTURE_EXPORT void CAPTURE_CALL doCapture(unsigned int device) {
    callLog().write("doCapture %u", device);
    Session* s = sessionFor(device);
    if (s == nullptr || !s->open) return;
    s->requested = true;
    s->done = false;
    s->polls = 0;
    const long fps = settings().fps > 0 ? settings().fps : 30;
    s->due = Clock::now() + std::chrono::microseconds(1000000 / fps);
}
#endif

#ifndef VCAM_WITHOUT_isCaptureDone
CAPTURE_EXPORT int CAPTURE_CALL isCaptureDone(unsigned int device) {
    Session* s = sessionFor(device);
    int result = 0;
    if (s != nullptr && s->open && s->requested) {
        if (!s->done) {
            ++s->polls;
            const Settings& cfg = settings();
            const bool stalled =
                cfg.stallFrame > 0 && s->frames + 1 == std::uint32_t(cfg.stallFrame);
            bool arrived;
            if (stalled) {
                arrived = false;
            } else if (cfg.pollsPerFrame > 0) {
                arrived = s->polls >= cfg.pollsPerFrame;
            } else {
                arrived = cfg.noDelay || Clock::now() >= s->due;
            }
            if (arrived) {
                deliverFrame(*s);
                s->done = true;
            }
        }
        result = s->done ? 1 : 0;
    }
    callLog().write("isCaptureDone %u %d", device, result);
    return result;
}
#endif
