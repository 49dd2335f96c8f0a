// An in-memory V4L2 driver behind the system-call seam, for the unit tests.
// Cameras with formats, sizes and frame intervals, a buffer queue fed from a
// script of frames, and switches for the faults real drivers show (errors,
// changed formats, fewer buffers, an unplug, buffers completed at once). Every
// buffer it maps starts at a page and is followed by an inaccessible page, as
// a real mapping is, so a read past a buffer faults. It also counts what is
// open and mapped, so a test sees leaks.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera_common/format_choice.h"
#include "camera_common/guarded_buffer.h"
#include "linux_camera/system_calls.h"

namespace linuxcam::testing {

// One frame the camera will deliver.
struct FakeFrame {
    std::vector<std::vector<std::uint8_t>> planes;  // bytes per memory plane
    std::uint32_t flags = 0;                        // e.g. V4L2_BUF_FLAG_ERROR
    std::int64_t stampOffsetNs = 0;                 // timestamp relative to delivery
    std::int64_t bytesUsed = -1;                    // -1: the size of the plane's bytes
    std::uint32_t dataOffset = 0;                   // multi-planar data_offset of every plane
    std::int64_t index = -1;                        // -1: the buffer it really went into
    // What the timestamp marks: the start of exposure, or (EOF) the frame's end.
    std::uint32_t timestampSource = V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
};

struct FakeCamera {
    std::string name = "video0";  // node name under the fake /dev
    int openError = 0;            // errno of every open, e.g. EACCES for a node of no permission
    std::string card = "Fake Camera";
    std::string busInfo;  // VIDIOC_QUERYCAP's bus_info, e.g. usb-0000:00:14.0-1
    std::uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    bool reportsDeviceCaps = true;  // else only the device-wide capabilities exist
    std::uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

    std::vector<std::uint32_t> formats = {V4L2_PIX_FMT_YUYV};
    std::vector<camera::Size> sizes = {{64, 48}};
    std::vector<camera::Fraction> intervals = {{1, 30}};  // offered at every size
    bool timePerFrame = true;
    std::uint32_t rowPadding = 0;  // bytesperline beyond the row's bytes

    // Called on every S_FMT after the driver's own adjustment.
    std::function<void(v4l2_format&)> adjustFormat;
    // Called on every REQBUFS before the driver allocates, e.g. as another
    // program that sets another format in between.
    std::function<void(FakeCamera&)> beforeRequestBuffers;
    // Called on every REQBUFS after the driver allocated, e.g. as a driver whose G_FMT then
    // reports another size than the buffers were made for.
    std::function<void(FakeCamera&)> afterRequestBuffers;
    std::int64_t grantBuffers = -1;  // -1: as many as asked
    bool unplugged = false;          // every call then fails with ENODEV
    // The next scripted frame completes in QBUF itself, as some drivers do.
    bool completeOnQueue = false;

    // What the camera list reads: sizes of a format where they are not `sizes`, intervals at a
    // size where they are not `intervals`, a range of sizes or of intervals as the only entry
    // (its type and stepwise fields), and another program's hold on the buffers (REQBUFS
    // fails with EBUSY, as it does while another program streams).
    std::map<std::uint32_t, std::vector<camera::Size>> sizesByFormat;
    std::vector<std::pair<camera::Size, std::vector<camera::Fraction>>> intervalsBySize;
    std::optional<v4l2_frmsizeenum> sizeRange;
    std::optional<v4l2_frmivalenum> intervalRange;
    bool heldElsewhere = false;

    // State the library leaves behind.
    v4l2_format format{};
    camera::Fraction interval{1, 5};
    std::vector<v4l2_fract> intervalsSet;                     // every S_PARM request
    std::vector<std::vector<camera::GuardedBuffer>> buffers;  // [index][plane], sizeimage each
    std::deque<std::uint32_t> queued;
    struct Done {
        std::uint32_t index;
        FakeFrame frame;
        std::int64_t stampNs;
        std::int64_t sequence = -1;  // -1: the next of the camera's count
    };
    std::deque<Done> done;
    bool streaming = false;
    std::uint32_t sequence = 0;

    // Frames to deliver, one per poll() while a buffer is queued.
    std::deque<FakeFrame> script;

    // A camera with a frame clock instead of the script, when framePeriodNs is not 0: frame n
    // (from 0) is exposed from STREAMON + n periods on and completes one period later into the
    // oldest queued buffer, with frameAt(camera, n) as its bytes and n as its sequence; with no
    // buffer queued it is lost, as on a real camera. poll() waits for the next completion and
    // advanceClock() lets frames complete. Each frame is stamped at its start (SOE) or its end
    // (EOF) as `timestampSource` of frameAt's frame says.
    std::int64_t framePeriodNs = 0;
    std::function<FakeFrame(const FakeCamera&, std::uint32_t n)> frameAt;
    std::int64_t streamOnNs = 0;
    std::uint32_t framesExposed = 0;  // frames completed (delivered or lost) since STREAMON
    // After this many frames of the clock the camera is unplugged: the buffers still queued
    // come back empty with the error flag, every other call fails with ENODEV, and so does
    // DQBUF once they are taken. -1: never.
    std::int64_t unplugAfter = -1;
    bool disconnected = false;
};

class FakeSystem final : public SystemCalls {
  public:
    // Puts itself behind the seam; the real system comes back on destruction.
    FakeSystem();
    ~FakeSystem() override;
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    FakeCamera& addCamera(const std::string& name = "video0");
    // The folder the nodes are in (/dev unless set).
    void setFolder(const std::string& folder) { folder_ = folder; }
    void addOtherNode(const std::string& name) { otherNodes_.push_back(name); }
    FakeCamera* camera(const std::string& name);

    // The next `count` calls of `request` fail with `error` (before the driver acts).
    void failIoctl(unsigned long request, int error, int count = 1);
    // The next open calls fail or succeed in this order (0: succeed).
    void scriptOpens(std::vector<int> errors) { openErrors_.assign(errors.begin(), errors.end()); }

    // Completes the next scripted frame into the oldest queued buffer now.
    bool deliver(FakeCamera& camera);
    // Lets time pass; cameras with a frame clock complete the frames due.
    void advanceClock(std::int64_t ns);

    int openFds() const { return static_cast<int>(fds_.size()); }
    int liveMappings() const { return liveMappings_; }
    int ioctlCount(unsigned long request) const;

    std::vector<std::string> listDirectory(const std::string& path) override;
    int open(const std::string& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(std::size_t length, int prot, int flags, int fd, off_t offset, int* error) override;
    int munmap(void* address, std::size_t length) override;
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override;
    // The time now; then, when monotonicStepNs is set, time passes by that much (a slow
    // machine, on which every step of the library's takes that long).
    std::int64_t monotonicNanoseconds() override {
        const std::int64_t now = clockNs_;
        if (monotonicStepNs > 0) advanceClock(monotonicStepNs);
        return now;
    }

    int lastOpenFlags = 0;
    std::int64_t monotonicStepNs = 0;

  private:
    int driverIoctl(FakeCamera& camera, unsigned long request, void* arg);
    int setFormat(FakeCamera& camera, v4l2_format* format);
    // Completes the frames of a clocked camera that are due by now.
    void completeDueFrames(FakeCamera& camera);
    bool multiplanar(const FakeCamera& camera) const;

    std::vector<std::unique_ptr<FakeCamera>> cameras_;
    std::vector<std::string> otherNodes_;
    std::string folder_ = "/dev";
    std::map<int, FakeCamera*> fds_;
    int nextFd_ = 100;
    std::map<unsigned long, std::deque<int>> failures_;
    std::deque<int> openErrors_;
    std::map<unsigned long, int> ioctlCounts_;
    int liveMappings_ = 0;
    std::int64_t clockNs_ = 1000000000;
};

// A frame in the camera's current format, every pixel the given Y'CbCr (raw
// YUV formats) or RGB (RGB formats) triple; one entry per memory plane.
std::vector<std::vector<std::uint8_t>> solidFrame(const v4l2_format& format, std::uint8_t a,
                                                  std::uint8_t b, std::uint8_t c);

}  // namespace linuxcam::testing
