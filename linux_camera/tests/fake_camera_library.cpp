// The V4L2 capture library over the in-memory driver, for end-to-end runs of the program: the
// library's own code behind its eight entry points, with only the kernel replaced. Loaded
// beside the program as libescapi.so, it puts the fake driver in place as it is loaded.
//   ESCAPI_FAKE_V4L2_NODES  the folder the camera node video0 is listed in (a real folder, so
//                           that a test can hold a real file of that name open as its holder)
//   ESCAPI_FAKE_V4L2        the camera:
//     camera        YUYV, delivers red frames
//     no-permission its node may not be opened
//     busy          another program streams from it
//     h264          offers H264 only
//     none          no node at all
//   and, with a frame clock, 320 x 240 at 30 frames a second:
//     ramp          YUYV, dark when the stream starts and bright 1.5 s later, then steady, as a
//                   webcam's automatic exposure settles
//     unplug        YUYV, steady; unplugged after 4 frames
//     padded-mjpeg  MJPEG, each frame followed by 100 bytes of 0xFF; every third frame cut
//                   short
// The clock's time is the driver's own: it passes while the library waits for a frame, so a
// run takes no longer than its computing.
#include <turbojpeg.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_v4l2.h"
#include "linux_camera/v4l2/device_list.h"

namespace linuxcam::testing {
namespace {

constexpr std::int64_t kPeriodNs = 33333333;
constexpr std::uint32_t kWidth = 320, kHeight = 240;

std::uint8_t rampLuma(std::uint32_t n) {
    const std::int64_t t = std::int64_t{n} * kPeriodNs;
    const std::int64_t rise = 1500000000;
    return static_cast<std::uint8_t>(t >= rise ? 200 : 20 + 180 * t / rise);
}

// A JPEG of a solid (200, 40, 90) picture, as TurboJPEG writes it.
std::vector<std::uint8_t> solidJpeg() {
    std::vector<std::uint8_t> rgb(std::size_t{kWidth} * kHeight * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 200;
        rgb[i + 1] = 40;
        rgb[i + 2] = 90;
    }
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> bytes;
    if (encoder != nullptr && tjCompress2(encoder, rgb.data(), kWidth, kWidth * 3, kHeight,
                                          TJPF_RGB, &out, &size, TJSAMP_422, 90, 0) == 0) {
        bytes.assign(out, out + size);
    }
    tjFree(out);
    if (encoder != nullptr) tjDestroy(encoder);
    return bytes;
}

constexpr std::uint8_t kRed[3] = {81, 90, 239};
constexpr int kAlways = 1 << 20;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class FakeDriver {
  public:
    FakeDriver() {
        const std::string folder = environment("ESCAPI_FAKE_V4L2_NODES");
        if (!folder.empty()) {
            system_.setFolder(folder);
            setDeviceFolder(folder);
        }
        const std::string kind = environment("ESCAPI_FAKE_V4L2");
        if (kind == "none") return;
        FakeCamera& camera = system_.addCamera("video0");
        if (kind == "ramp" || kind == "unplug" || kind == "padded-mjpeg") {
            clocked(camera, kind);
            return;
        }
        camera.card = "Fake Camera";
        if (kind == "no-permission") camera.openError = EACCES;
        if (kind == "busy") system_.failIoctl(VIDIOC_S_FMT, EBUSY, kAlways);
        if (kind == "h264") camera.formats = {V4L2_PIX_FMT_H264};
        camera.beforeRequestBuffers = [](FakeCamera& c) {
            FakeFrame red;
            red.planes = solidFrame(c.format, kRed[0], kRed[1], kRed[2]);
            c.script.assign(64, red);
        };
    }
    ~FakeDriver() { setDeviceFolder(""); }
    FakeDriver(const FakeDriver&) = delete;
    FakeDriver& operator=(const FakeDriver&) = delete;

  private:
    static void clocked(FakeCamera& camera, const std::string& kind) {
        camera.card = "Fake Webcam";
        camera.sizes = {{kWidth, kHeight}};
        camera.intervals = {{1, 30}};
        camera.framePeriodNs = kPeriodNs;
        if (kind == "ramp") {
            camera.frameAt = [](const FakeCamera& c, std::uint32_t n) {
                FakeFrame f;
                f.planes = solidFrame(c.format, rampLuma(n), 128, 128);
                return f;
            };
        } else if (kind == "unplug") {
            camera.unplugAfter = 4;
            camera.frameAt = [](const FakeCamera& c, std::uint32_t) {
                FakeFrame f;
                f.planes = solidFrame(c.format, 128, 128, 128);
                return f;
            };
        } else {
            camera.formats = {V4L2_PIX_FMT_MJPEG};
            const std::vector<std::uint8_t> jpeg = solidJpeg();
            camera.frameAt = [jpeg](const FakeCamera&, std::uint32_t n) {
                std::vector<std::uint8_t> bytes = jpeg;
                if (n % 3 == 2) bytes.resize(bytes.size() / 2);
                bytes.resize(bytes.size() + 100, 0xFF);
                FakeFrame f;
                f.planes = {bytes};
                return f;
            };
        }
    }

    FakeSystem system_;
};

const FakeDriver driver;

}  // namespace
}  // namespace linuxcam::testing
