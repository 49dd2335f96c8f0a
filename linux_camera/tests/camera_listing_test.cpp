// Tests of the camera list: the numbered lines, the mark of a camera another program holds,
// each camera's formats, sizes and frame rates, and why no camera is seen.
#include "linux_camera/camera_listing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_v4l2.h"
#include "tests/support/scoped_environment.h"

namespace linuxcam::testing {
namespace {

// Metadata capture without video capture: the list skips such a node and gives it no number.
constexpr std::uint32_t kMeta = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
// Multiplanar video capture with streaming, for a node whose formats use separate planes.
constexpr std::uint32_t kMplane = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;

class CameraList : public ::testing::Test {
  protected:
    // Every descriptor the listing opened, including on its failure paths, must have been closed
    // by the end of each test.
    void TearDown() override { EXPECT_EQ(fake.openFds(), 0); }

    // The V4L2 back end alone, so that no PipeWire server on the machine answers.
    testsupport::ScopedEnvironment env{"ESCAPI_BACKEND", "v4l2"};
    FakeSystem fake;
};

TEST_F(CameraList, NumbersCamerasAndMarksTheOneAnotherProgramHolds) {
    FakeCamera& second = fake.addCamera("video0");
    second.card = "HD Pro Webcam C920";
    second.busInfo = "usb-0000:00:14.0-2";
    second.heldElsewhere = true;
    FakeCamera& first = fake.addCamera("video2");
    first.card = "Integrated Camera";
    first.busInfo = "usb-0000:00:14.0-1";
    fake.addCamera("video4").deviceCaps = kMeta;
    EXPECT_EQ(cameraListText(false),
              "0: Integrated Camera (/dev/video2)\n"
              "1: HD Pro Webcam C920 (/dev/video0) in use by another program\n");
}

// The holder is found without touching the camera's state: no format is set and no buffer is left
// behind.
TEST_F(CameraList, ProbingForAHolderLeavesTheBuffersAndFormatAlone) {
    FakeCamera& camera = fake.addCamera("video0");
    ASSERT_EQ(cameraListText(false), "0: Fake Camera (/dev/video0)\n");
    // One REQBUFS that asks for no buffers; no format set.
    EXPECT_EQ(fake.ioctlCount(VIDIOC_REQBUFS), 1);
    EXPECT_EQ(fake.ioctlCount(VIDIOC_S_FMT), 0);
    EXPECT_TRUE(camera.buffers.empty());
}

struct FormatCase {
    const char* name;
    std::function<void(FakeCamera&)> setUp;
    std::vector<std::string> expected;  // the camera's format lines, unindented
};

// Makes gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatList : public CameraList, public ::testing::WithParamInterface<FormatCase> {};

// The same lines are checked twice: indented four spaces under the camera's line in the full list,
// and bare from formatLines.
TEST_P(FormatList, ShowsEachFormatWithItsSizesAndRates) {
    FakeCamera& camera = fake.addCamera("video0");
    GetParam().setUp(camera);
    std::string expected = "0: Fake Camera (/dev/video0)\n";
    for (const std::string& line : GetParam().expected) expected += "    " + line + "\n";
    EXPECT_EQ(cameraListText(true), expected);
    EXPECT_EQ(formatLines("/dev/video0"), GetParam().expected);
}

// The stepwise fields are, in kernel order, min, max and step width, then min, max and step
// height. The Size pairs let cases be written as width by height.
v4l2_frmsizeenum sizeRange(std::uint32_t type, camera::Size min, camera::Size max,
                           camera::Size step) {
    v4l2_frmsizeenum range{};
    range.type = type;
    range.stepwise = {min.width, max.width, step.width, min.height, max.height, step.height};
    return range;
}

v4l2_frmivalenum intervalRange(std::uint32_t type, v4l2_fract min, v4l2_fract max) {
    v4l2_frmivalenum range{};
    range.type = type;
    // The step is fixed at one second per frame. The cases shown use only the range's ends.
    range.stepwise = {min, max, {1, 1}};
    return range;
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, FormatList,
    ::testing::ValuesIn(std::vector<FormatCase>{
        {"OneSize", [](FakeCamera&) {}, {"YUYV (YUYV 4:2:2): 64x48 at 30 fps"}},
        // A webcam: raw sizes in runs of the same rates, in the driver's order, and MJPEG.
        {"WebcamWithRunsOfRates",
         [](FakeCamera& c) {
             c.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
             // Neighbouring sizes with the same rates share a line: 640x480 and 320x240 both run
             // at 30 and 15. 1280x720 is overridden to 10 and breaks the run, and 160x120 starts a
             // new run rather than joining the first.
             c.sizes = {{640, 480}, {320, 240}, {1280, 720}, {160, 120}};
             c.intervals = {{1, 30}, {1, 15}};
             c.intervalsBySize = {{{1280, 720}, {{1, 10}}}, {{1920, 1080}, {{1, 30}}}};
             // MJPEG lists its own sizes; 1920x1080 gets its rate from intervalsBySize even though
             // the default list has no such size.
             c.sizesByFormat = {{V4L2_PIX_FMT_MJPEG, {{1920, 1080}, {1280, 720}}}};
         },
         {"YUYV (YUYV 4:2:2): 640x480, 320x240 at 30, 15 fps; 1280x720 at 10 fps; 160x120 at "
          "30, 15 fps",
          "MJPG (Motion-JPEG, compressed): 1920x1080 at 30 fps; 1280x720 at 10 fps"}},
        {"RatesThatAreNotWhole",
         [](FakeCamera& c) {
             // Intervals are seconds per frame, so the rate is their inverse: 1001/30000 gives
             // 29.97, 2/15 gives 7.5 and 1/1 gives 1. The zero interval {0, 0} gets no rate in the
             // expected line.
             c.intervals = {{1001, 30000}, {2, 15}, {0, 0}, {1, 1}};
         },
         {"YUYV (YUYV 4:2:2): 64x48 at 29.97, 7.5, 1 fps"}},
        {"NoIntervalsListed",
         [](FakeCamera& c) { c.intervals = {}; },
         {"YUYV (YUYV 4:2:2): 64x48"}},
        {"StepwiseSizesAndIntervals",
         [](FakeCamera& c) {
             // The shortest interval, 1/60 s, becomes the highest rate, which is why the line
             // reads "1 to 60 fps".
             c.sizeRange = sizeRange(V4L2_FRMSIZE_TYPE_STEPWISE, {16, 16}, {1920, 1080}, {2, 2});
             c.intervalRange = intervalRange(V4L2_FRMIVAL_TYPE_CONTINUOUS, {1, 60}, {1, 1});
         },
         {"YUYV (YUYV 4:2:2): 16x16 to 1920x1080 in steps of 2x2 at 1 to 60 fps"}},
        {"ContinuousSizesOneRate",
         [](FakeCamera& c) {
             // Continuous sizes are shown without a step, and an interval range whose ends are
             // equal is shown as its one rate.
             c.sizeRange = sizeRange(V4L2_FRMSIZE_TYPE_CONTINUOUS, {48, 32}, {640, 480}, {1, 1});
             c.intervalRange = intervalRange(V4L2_FRMIVAL_TYPE_STEPWISE, {1, 25}, {1, 25});
         },
         {"YUYV (YUYV 4:2:2): 48x32 to 640x480 at 25 fps"}},
        // Formats the kernel has no description for show their code alone.
        {"FormatWithoutDescription",
         [](FakeCamera& c) { c.formats = {V4L2_PIX_FMT_RGB24}; },
         {"RGB3: 64x48 at 30 fps"}},
        // The top bit of a code marks the big-endian variant of a format.
        {"BigEndianVariant",
         [](FakeCamera& c) {
             // Each of these codes has its top bit set, and the expected lines show the code
             // followed by "-BE".
             c.formats = {V4L2_PIX_FMT_XRGB555X, V4L2_PIX_FMT_Y16_BE};
         },
         {"XR15-BE: 64x48 at 30 fps", "Y16-BE: 64x48 at 30 fps"}},
        {"MultiplanarNode",
         [](FakeCamera& c) {
             // The node is treated as multiplanar only when both capability fields say so.
             c.deviceCaps = kMplane;
             c.capabilities = kMplane;
             c.formats = {V4L2_PIX_FMT_NV12M};
         },
         {"NM12: 64x48 at 30 fps"}},
        {"NoFormats",
         [](FakeCamera& c) { c.formats = {}; },
         {"no pixel formats listed by the driver"}},
    }),
    [](const ::testing::TestParamInfo<FormatCase>& c) { return c.param.name; });

TEST_F(CameraList, FormatsOfANodeThatCannotBeOpenedAreNotKnown) {
    fake.addCamera("video0");
    // The camera keeps its numbered line; only its formats part reports that the node cannot be
    // opened.
    fake.scriptOpens({0, 0, ENODEV});  // listed, probed, then gone
    EXPECT_EQ(cameraListText(true),
              "0: Fake Camera (/dev/video0)\n"
              "    formats not known: /dev/video0 cannot be opened\n");
}

struct NoCameraCase {
    const char* name;
    std::function<void(FakeSystem&)> setUp;
    std::string reason;
};

void PrintTo(const NoCameraCase& c, std::ostream* os) { *os << c.name; }

class NoCamera : public CameraList, public ::testing::WithParamInterface<NoCameraCase> {};

TEST_P(NoCamera, SaysWhy) {
    GetParam().setUp(fake);
    // Whatever the cause, the whole output is one line that starts "no cameras: ".
    EXPECT_EQ(cameraListText(false), "no cameras: " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NoCamera,
    ::testing::ValuesIn(std::vector<NoCameraCase>{
        {"NoVideoNodes", [](FakeSystem& f) { f.addOtherNode("media0"); },
         "no video device nodes in /dev (no camera plugged in, or no driver for it)"},
        // Each node is opened twice: to list it, then to tell why it is not listed.
        {"NoPermission",
         [](FakeSystem& f) {
             f.addCamera("video0");
             f.addCamera("video1");
             // Two nodes times two opens makes four failures. Nodes that share a reason are joined
             // with "and" into one clause.
             f.scriptOpens({EACCES, EACCES, EACCES, EACCES});
         },
         "/dev/video0 and /dev/video1 cannot be opened (Permission denied: the user needs to be "
         "in the video group)"},
        {"OnlyAMetadataNode", [](FakeSystem& f) { f.addCamera("video1").deviceCaps = kMeta; },
         "/dev/video1 is no video capture node (metadata, output, radio, ...)"},
        {"EachNodeItsReason",
         [](FakeSystem& f) {
             f.addCamera("video0");
             f.addCamera("video1").deviceCaps = kMeta;
             f.addCamera("video2").deviceCaps = kMeta;
             f.addCamera("video3");
             // The opens follow node order, twice over. video0 and video3 fail with different
             // errors and keep separate clauses, while the neighbouring metadata nodes share one
             // plural clause; clauses are separated by ";".
             f.scriptOpens({EACCES, 0, 0, EBUSY, EACCES, 0, 0, EBUSY});
         },
         "/dev/video0 cannot be opened (Permission denied: the user needs to be in the video "
         "group); /dev/video1 and /dev/video2 are no video capture nodes (metadata, output, "
         "radio, ...); /dev/video3 cannot be opened (Device or resource busy)"},
        {"NodeThatDoesNotAnswer",
         [](FakeSystem& f) {
             f.addCamera("video0");
             // The failure count of 2 covers the query made on each of the node's two opens.
             f.failIoctl(VIDIOC_QUERYCAP, EIO, 2);
         },
         "/dev/video0 does not answer VIDIOC_QUERYCAP (Input/output error)"},
    }),
    [](const ::testing::TestParamInfo<NoCameraCase>& c) { return c.param.name; });

TEST_F(CameraList, InAutoModeSaysThatNoPipeWireServerIsInReach) {
    // With ESCAPI_BACKEND cleared the list runs in auto mode. With PIPEWIRE_REMOTE and
    // XDG_RUNTIME_DIR cleared, the expected text adds the PipeWire reason after the V4L2 one.
    testsupport::ScopedEnvironment autoMode;
    autoMode.set("ESCAPI_BACKEND", nullptr);
    autoMode.set("PIPEWIRE_REMOTE", nullptr);
    autoMode.set("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(cameraListText(false),
              "no cameras: no video device nodes in /dev (no camera plugged in, or no driver for "
              "it); no PipeWire server in reach either\n");
}

TEST_F(CameraList, ARefusedBackendIsTheReason) {
    // "v4l" is not one of the accepted names, so the refusal alone is reported, even though video0
    // could be listed.
    const testsupport::ScopedEnvironment refused("ESCAPI_BACKEND", "v4l");
    fake.addCamera("video0");
    EXPECT_EQ(cameraListText(false), "no cameras: ESCAPI_BACKEND is not auto, v4l2 or pipewire\n");
}

}  // namespace
}  // namespace linuxcam::testing
