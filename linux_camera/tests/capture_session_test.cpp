// Tests of the capture entry points against the fake driver.
// Opening, negotiation, the frame hand-over and the faults of real drivers.
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>

#include "linux_camera/frame_converter.h"
#include "test_support.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace linuxcam::testing {
namespace {

// Y'CbCr of the 100% colour bars' red and green, for frames told apart.
constexpr std::uint8_t kRed[3] = {81, 90, 239};
constexpr std::uint8_t kGreen[3] = {144, 54, 34};
const std::uint32_t kRedRgb = bt601(81, 90, 239);
const std::uint32_t kGreenRgb = bt601(144, 54, 34);
constexpr int kTolerance = 3;

using CaptureEntryPoints = CameraTest;

TEST_F(CaptureEntryPoints, VersionIsTheInterfaceVersion) { EXPECT_EQ(libraryVersion(), 0x200); }

TEST_F(CaptureEntryPoints, FrameArrivesConvertedAtTheRequestedSize) {
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kRedRgb, kTolerance));
}

TEST_F(CaptureEntryPoints, IsCaptureDoneBeforeAnyRequestIsZero) {
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    EXPECT_EQ(frameDone(0), 0);
}

TEST_F(CaptureEntryPoints, DoneStaysDoneUntilTheNextRequest) {
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    ASSERT_TRUE(takeFrame());
    EXPECT_EQ(frameDone(0), 1);
    requestFrame(0);
    EXPECT_EQ(frameDone(0), 0);  // no frame scripted any more
}

TEST_F(CaptureEntryPoints, WaitingFramesAreOlderThanTheRequestAndRequeued) {
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2], 2);
    ASSERT_TRUE(fake.deliver(camera));
    ASSERT_TRUE(fake.deliver(camera));
    script(kGreen[0], kGreen[1], kGreen[2]);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kGreenRgb, kTolerance));
    // All four buffers went back to the driver.
    EXPECT_EQ(camera.queued.size(), 4U);
}

TEST_F(CaptureEntryPoints, FrameStampedBeforeTheRequestIsSkipped) {
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    camera.script.back().stampOffsetNs = -50000000;  // exposure began 50 ms ago
    script(kGreen[0], kGreen[1], kGreen[2]);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kGreenRgb, kTolerance));
}

// Example failure is a driver that stamps the end of a frame: a frame stamped just after the
// request began before it, a frame interval earlier.
TEST_F(CaptureEntryPoints, FrameStampedAtItsEndIsSkippedWhenItBeganBeforeTheRequest) {
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    camera.script.back().timestampSource = V4L2_BUF_FLAG_TSTAMP_SRC_EOF;  // ends 4 ms after
    script(kGreen[0], kGreen[1], kGreen[2]);
    camera.script.back().timestampSource = V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
    camera.script.back().stampOffsetNs = 40000000;  // ends 48 ms after: began after it
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kGreenRgb, kTolerance));
}

// Example failure is another program setting another format between our S_FMT and REQBUFS:
// the buffers then hold frames of a size the converter was not set up for.
TEST_F(CaptureEntryPoints, FormatChangedBeforeTheBuffersAreAllocatedIsConverted) {
    // Shared with the hook, which the fixture's closing REQBUFS calls after this body has ended.
    auto changed = std::make_shared<bool>(false);
    camera.beforeRequestBuffers = [changed](FakeCamera& c) {
        if (*changed) return;
        *changed = true;
        c.format.fmt.pix.width = 32;
        c.format.fmt.pix.height = 24;
        c.format.fmt.pix.bytesperline = 64;
        c.format.fmt.pix.sizeimage = 64 * 24;
    };
    ASSERT_EQ(open(64, 48), 1);
    ASSERT_TRUE(*changed);
    script(kRed[0], kRed[1], kRed[2]);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kRedRgb, kTolerance));
}

// Example failure is a driver that completes the next buffer inside QBUF: the loop that hands
// waiting frames back went on as long as the camera delivered.
TEST_F(CaptureEntryPoints, DriverCompletingBuffersInQueueDoesNotKeepTheRequestBusy) {
    camera.completeOnQueue = true;
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2], 1000);
    ASSERT_TRUE(takeFrame());
    const int dequeued = fake.ioctlCount(VIDIOC_DQBUF);
    ASSERT_TRUE(takeFrame());
    EXPECT_LE(fake.ioctlCount(VIDIOC_DQBUF) - dequeued, 12);
    EXPECT_GT(camera.script.size(), 900U);
}

TEST_F(CaptureEntryPoints, UntrustworthyClockDoesNotStarveTheCaller) {
    ASSERT_EQ(open(64, 48), 1);
    for (int i = 0; i < 20; ++i) {
        script(kRed[0], kRed[1], kRed[2]);
        camera.script.back().stampOffsetNs = -3600LL * 1000000000;  // an hour behind
    }
    EXPECT_TRUE(takeFrame());
}

// A frame that is no picture is dropped, and the next one is used.
struct BadFrameCase {
    const char* name;
    std::function<void(FakeFrame&)> spoil;
    std::size_t buffersBack = 4;  // a buffer the driver misnames cannot be given back
};

class BadFrames : public CameraTest, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadFrames, AreDroppedForTheNextGoodOne) {
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    GetParam().spoil(camera.script.back());
    script(kGreen[0], kGreen[1], kGreen[2]);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kGreenRgb, kTolerance));
    EXPECT_EQ(camera.queued.size(), GetParam().buffersBack);
}

INSTANTIATE_TEST_SUITE_P(Faults, BadFrames,
                         ::testing::ValuesIn(std::vector<BadFrameCase>{
                             {"ErrorFlag", [](FakeFrame& f) { f.flags |= V4L2_BUF_FLAG_ERROR; }},
                             {"Empty", [](FakeFrame& f) { f.bytesUsed = 0; }},
                             {"Short", [](FakeFrame& f) { f.bytesUsed = 64 * 2 * 20; }},
                             {"IndexOutOfRange", [](FakeFrame& f) { f.index = 99; }, 3},
                         }),
                         [](const ::testing::TestParamInfo<BadFrameCase>& c) {
                             return c.param.name;
                         });

// System-call results that mean "not yet" or "again", never "failed".
struct TransientCase {
    const char* name;
    unsigned long request;
    int error;
};

class TransientErrors : public CameraTest, public ::testing::WithParamInterface<TransientCase> {};

TEST_P(TransientErrors, OnlyDelayTheFrame) {
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    fake.failIoctl(GetParam().request, GetParam().error, 3);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kRedRgb, kTolerance));
}

INSTANTIATE_TEST_SUITE_P(Faults, TransientErrors,
                         ::testing::ValuesIn(std::vector<TransientCase>{
                             {"DequeueInterrupted", VIDIOC_DQBUF, EINTR},
                             {"DequeueNotReady", VIDIOC_DQBUF, EAGAIN},
                             {"QueueInterrupted", VIDIOC_QBUF, EINTR},
                         }),
                         [](const ::testing::TestParamInfo<TransientCase>& c) {
                             return c.param.name;
                         });

TEST_F(CaptureEntryPoints, InterruptedSetupCallsAreRetried) {
    fake.failIoctl(VIDIOC_S_FMT, EINTR);
    fake.failIoctl(VIDIOC_REQBUFS, EINTR);
    fake.failIoctl(VIDIOC_STREAMON, EINTR);
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    EXPECT_TRUE(takeFrame());
}

TEST_F(CaptureEntryPoints, UnplugEndsFramesWithOneReasonAndDeinitFreesEverything) {
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    ASSERT_TRUE(takeFrame());
    camera.unplugged = true;
    script(kGreen[0], kGreen[1], kGreen[2]);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    requestFrame(0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(frameDone(0), 0);
    closeCamera(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(": the camera stopped delivering frames (No such device)\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(fake.openFds(), 0);
    EXPECT_EQ(fake.liveMappings(), 0);
}

// Example failure is a camera unplugged while its frame was converted: the frame itself
// arrived, but no request after it may answer "done" with that old picture.
TEST_F(CaptureEntryPoints, FailedRequeueEndsFramesInsteadOfRepeatingTheLastOne) {
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    script(kGreen[0], kGreen[1], kGreen[2], 9);
    fake.failIoctl(VIDIOC_QBUF, ENODEV);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kRedRgb, kTolerance));
    for (int request = 2; request <= 10; ++request) {
        EXPECT_FALSE(takeFrame()) << "request " << request;
    }
}

// Example failure is one transient QBUF error (EIO, EINVAL) ending the stream for good: one
// more try re-queues the buffer; two failures in a row still end it.
TEST_F(CaptureEntryPoints, ATransientRequeueErrorIsTriedOnceMore) {
    // The picture turns from red to green, which the exposure hold would take for a camera
    // still settling and wait out.
    const testsupport::ScopedEnvironment noHold("ESCAPI_V4L2_EXPOSURE_HOLD", "0");
    for (const int error : {EIO, EINVAL}) {
        SCOPED_TRACE(error);
        ASSERT_EQ(open(64, 48), 1);
        script(kRed[0], kRed[1], kRed[2]);
        script(kGreen[0], kGreen[1], kGreen[2], 9);
        fake.failIoctl(VIDIOC_QBUF, error);
        ASSERT_TRUE(takeFrame());
        EXPECT_TRUE(allPixels(kRedRgb, kTolerance));
        for (int request = 2; request <= 4; ++request) {
            ASSERT_TRUE(takeFrame()) << "request " << request;
            EXPECT_TRUE(allPixels(kGreenRgb, kTolerance));
        }
        closeCamera(0);
        camera.script.clear();
    }
    ASSERT_EQ(open(64, 48), 1);
    script(kRed[0], kRed[1], kRed[2]);
    script(kGreen[0], kGreen[1], kGreen[2], 9);
    fake.failIoctl(VIDIOC_QBUF, EIO, 2);
    ASSERT_TRUE(takeFrame());
    EXPECT_FALSE(takeFrame());
}

TEST_F(CaptureEntryPoints, DeinitOfADeviceNotOpenIsHarmless) {
    closeCamera(0);
    closeCamera(7);
    requestFrame(7);
    EXPECT_EQ(frameDone(7), 0);
    ASSERT_EQ(open(64, 48), 1);
    closeCamera(0);
    closeCamera(0);
    EXPECT_EQ(fake.openFds(), 0);
}

TEST_F(CaptureEntryPoints, SetsTheFastestFrameIntervalOfTheSize) {
    camera.intervals = {{1, 5}, {1, 25}, {1, 15}};
    ASSERT_EQ(open(64, 48), 1);
    ASSERT_EQ(camera.intervalsSet.size(), 1U);
    EXPECT_EQ(camera.intervalsSet[0].numerator, 1U);
    EXPECT_EQ(camera.intervalsSet[0].denominator, 25U);
}

TEST_F(CaptureEntryPoints, DriverWithoutFrameRateControlStillStreams) {
    camera.timePerFrame = false;
    ASSERT_EQ(open(64, 48), 1);
    EXPECT_TRUE(camera.intervalsSet.empty());
    script(kRed[0], kRed[1], kRed[2]);
    EXPECT_TRUE(takeFrame());
}

TEST_F(CaptureEntryPoints, FewerBuffersThanAskedAreUsedAsGranted) {
    camera.grantBuffers = 2;
    ASSERT_EQ(open(64, 48), 1);
    EXPECT_EQ(fake.liveMappings(), 2);
    EXPECT_EQ(camera.queued.size(), 2U);
    script(kRed[0], kRed[1], kRed[2], 5);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(takeFrame()) << "frame " << i;
}

// initCapture returns 0, leaving nothing open, whenever it cannot stream.
struct RefusalCase {
    const char* name;
    std::function<void(FakeSystem&, FakeCamera&)> arrange;
    int width = 64;
    int height = 48;
    unsigned int device = 0;
};

class Refusals : public CameraTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, InitCaptureReturnsZero) {
    const RefusalCase& c = GetParam();
    c.arrange(fake, camera);
    frame.assign(64 * 48, 0);
    params = CaptureParams{frame.data(), c.width, c.height};
    EXPECT_EQ(openCamera(c.device, &params), 0);
    EXPECT_EQ(fake.openFds(), 0);
    EXPECT_EQ(fake.liveMappings(), 0);
    EXPECT_EQ(frameDone(c.device), 0);
}

const auto kNothing = [](FakeSystem&, FakeCamera&) {};

INSTANTIATE_TEST_SUITE_P(
    Faults, Refusals,
    ::testing::ValuesIn(std::vector<RefusalCase>{
        {"ZeroWidth", kNothing, 0, 48},
        {"NegativeHeight", kNothing, 64, -1},
        {"DeviceBeyondTheCount", kNothing, 64, 48, 1},
        {"NodeCannotBeOpened",
         [](FakeSystem& f, FakeCamera&) {
             f.scriptOpens({0, EACCES});
         }},
        {"FormatBusy", [](FakeSystem& f, FakeCamera&) { f.failIoctl(VIDIOC_S_FMT, EBUSY); }},
        {"BuffersBusy", [](FakeSystem& f, FakeCamera&) { f.failIoctl(VIDIOC_REQBUFS, EBUSY); }},
        {"StreamOnFails", [](FakeSystem& f, FakeCamera&) { f.failIoctl(VIDIOC_STREAMON, EIO); }},
        {"QueryBufferFails",
         [](FakeSystem& f, FakeCamera&) { f.failIoctl(VIDIOC_QUERYBUF, EINVAL); }},
        {"OneBufferGranted", [](FakeSystem&, FakeCamera& c) { c.grantBuffers = 1; }},
        {"NoBufferGranted", [](FakeSystem&, FakeCamera& c) { c.grantBuffers = 0; }},
        {"UnconvertibleFormatOnly",
         [](FakeSystem&, FakeCamera& c) { c.formats = {V4L2_PIX_FMT_H264}; }},
        {"DriverSwitchesToUnconvertibleFormat",
         [](FakeSystem&, FakeCamera& c) {
             c.adjustFormat = [](v4l2_format& f) { f.fmt.pix.pixelformat = V4L2_PIX_FMT_H264; };
         }},
        {"DriverReportsTooShortRows",
         [](FakeSystem&, FakeCamera& c) {
             c.adjustFormat = [](v4l2_format& f) { f.fmt.pix.bytesperline = 10; };
         }},
        // Example failure is a lying driver's size making the decoder's buffer throw
        // std::bad_alloc out of the C entry point, which aborts the program.
        {"HugeMjpegFrame",
         [](FakeSystem&, FakeCamera& c) {
             c.formats = {V4L2_PIX_FMT_MJPEG};
             c.sizes = {{100000, 100000}};
         }},
        {"HugeRawFrame",
         [](FakeSystem&, FakeCamera& c) {
             c.sizes = {{100000, 100000}};
         }},
        {"NoStreamingIo",
         [](FakeSystem&, FakeCamera& c) { c.deviceCaps = V4L2_CAP_VIDEO_CAPTURE; }},
    }),
    [](const ::testing::TestParamInfo<RefusalCase>& c) { return c.param.name; });

// Example failure is a driver whose buffers cannot hold a frame's rows: initCapture succeeded,
// and the program waited for a frame that could never arrive whole.
const std::vector<RefusalCase> kBuffersTooSmall = {
    {"SizeImageShorterThanTheRows",
     [](FakeSystem&, FakeCamera& c) {
         c.adjustFormat = [](v4l2_format& f) {
             f.fmt.pix.sizeimage = f.fmt.pix.bytesperline * f.fmt.pix.height - 1;
         };
     }},
    {"PlaneShorterThanItsRows",
     [](FakeSystem&, FakeCamera& c) {
         c.deviceCaps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
         c.formats = {V4L2_PIX_FMT_NV12M};
         c.adjustFormat = [](v4l2_format& f) { f.fmt.pix_mp.plane_fmt[1].sizeimage /= 2; };
     }},
    {"FormatGrewAfterTheBuffersWereMade",
     [](FakeSystem&, FakeCamera& c) {
         c.afterRequestBuffers = [](FakeCamera& cam) {
             if (cam.buffers.empty()) return;
             cam.format.fmt.pix.width = 128;
             cam.format.fmt.pix.height = 96;
             cam.format.fmt.pix.bytesperline = 256;
             cam.format.fmt.pix.sizeimage = 256 * 96;
         };
     }},
    {"BayerBufferShorterThanItsRows",
     [](FakeSystem&, FakeCamera& c) {
         c.formats = {V4L2_PIX_FMT_SBGGR8};
         c.adjustFormat = [](v4l2_format& f) { f.fmt.pix.sizeimage = 64 * 47; };
     }},
};

INSTANTIATE_TEST_SUITE_P(BuffersTooSmall, Refusals, ::testing::ValuesIn(kBuffersTooSmall),
                         [](const ::testing::TestParamInfo<RefusalCase>& c) {
                             return c.param.name;
                         });

// Example failure is the fake driver itself writing a frame's rows past the end of its bytes
// when its sizeimage is shorter than them.
TEST_F(CaptureEntryPoints, FakeFramesHoldEveryRowWhateverTheSizeImage) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = 64;
    format.fmt.pix.height = 48;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.bytesperline = 160;
    format.fmt.pix.sizeimage = 100;
    const auto packed = solidFrame(format, 81, 90, 239);
    ASSERT_EQ(packed.size(), 1U);
    EXPECT_GE(packed[0].size(), 160U * 48);
    EXPECT_EQ(packed[0][160 * 47 + 127], 239);  // the last row's last byte: V
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    format.fmt.pix_mp = {};
    format.fmt.pix_mp.width = 64;
    format.fmt.pix_mp.height = 48;
    format.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_NV12M;
    format.fmt.pix_mp.num_planes = 2;
    format.fmt.pix_mp.plane_fmt[0] = {10, 64, {}};
    format.fmt.pix_mp.plane_fmt[1] = {10, 64, {}};
    const auto planes = solidFrame(format, 81, 90, 239);
    ASSERT_EQ(planes.size(), 2U);
    EXPECT_GE(planes[0].size(), 64U * 48);
    EXPECT_GE(planes[1].size(), 64U * 24);
}

TEST_F(CaptureEntryPoints, NullRecordOrBufferIsRefused) {
    EXPECT_EQ(openCamera(0, nullptr), 0);
    CaptureParams noBuffer{nullptr, 64, 48};
    EXPECT_EQ(openCamera(0, &noBuffer), 0);
    EXPECT_EQ(fake.openFds(), 0);
}

TEST_F(CaptureEntryPoints, PreferredPixelFormatIsUsedWhenOffered) {
    camera.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12};
    const int opened = openPreferring("NV12");
    ASSERT_EQ(opened, 1);
    EXPECT_EQ(camera.format.fmt.pix.pixelformat, V4L2_PIX_FMT_NV12);
    script(kRed[0], kRed[1], kRed[2]);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kRedRgb, kTolerance));
}

TEST_F(CaptureEntryPoints, PreferredPixelFormatNotOfferedFallsBack) {
    const int opened = openPreferring("NV12");
    ASSERT_EQ(opened, 1);
    EXPECT_EQ(camera.format.fmt.pix.pixelformat, V4L2_PIX_FMT_YUYV);
}

TEST_F(CaptureEntryPoints, PreferredPixelFormatThatCannotBeConvertedIsIgnored) {
    camera.formats = {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_NV12};
    const int opened = openPreferring("H264");
    ASSERT_EQ(opened, 1);
    EXPECT_EQ(camera.format.fmt.pix.pixelformat, V4L2_PIX_FMT_NV12);
}

// Example failure is a format in the library's table that the installed libswscale cannot read
// (Debian 12's reads no NV16): chosen for its frame rate, it made initCapture fail.
TEST_F(CaptureEntryPoints, FormatTheScalerCannotReadIsNeverChosen) {
    camera.formats = {V4L2_PIX_FMT_NV16, V4L2_PIX_FMT_YUYV};
    ASSERT_EQ(open(64, 48), 1);
    EXPECT_EQ(camera.format.fmt.pix.pixelformat,
              FrameConverter::supports(V4L2_PIX_FMT_NV16) ? V4L2_PIX_FMT_NV16 : V4L2_PIX_FMT_YUYV);
    closeCamera(0);
    const int opened = openPreferring("NV16");
    ASSERT_EQ(opened, 1);
    script(kRed[0], kRed[1], kRed[2]);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kRedRgb, kTolerance));
}

TEST_F(CaptureEntryPoints, SupportedFormatsAreThoseTheScalerReads) {
    EXPECT_EQ(FrameConverter::supports(V4L2_PIX_FMT_NV16),
              sws_isSupportedInput(AV_PIX_FMT_NV16) > 0);
    EXPECT_TRUE(FrameConverter::supports(V4L2_PIX_FMT_YUYV));
    EXPECT_TRUE(FrameConverter::supports(V4L2_PIX_FMT_MJPEG));
    EXPECT_FALSE(FrameConverter::supports(V4L2_PIX_FMT_H264));
}

TEST_F(CaptureEntryPoints, WithoutPreferenceTheRawFormatIsChosen) {
    camera.formats = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV};
    ASSERT_EQ(open(64, 48), 1);
    EXPECT_EQ(camera.format.fmt.pix.pixelformat, V4L2_PIX_FMT_YUYV);
}

TEST_F(CaptureEntryPoints, ReopeningReplacesTheSession) {
    ASSERT_EQ(open(64, 48), 1);
    ASSERT_EQ(open(32, 24), 1);
    EXPECT_EQ(fake.openFds(), 1);
    script(kRed[0], kRed[1], kRed[2]);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(kRedRgb, kTolerance));
}

}  // namespace
}  // namespace linuxcam::testing
