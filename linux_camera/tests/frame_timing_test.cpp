// Tests of which frames answer the requests, against cameras with a frame clock: fresh frames
// at the camera's pace, the hold while the picture's brightness settles after the stream
// starts, and a camera that goes away in the middle of the stream.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "linux_camera/exposure_hold.h"
#include "linux_camera/frame_freshness.h"
#include "linux_camera/v4l2/capture_session.h"
#include "test_support.h"

namespace linuxcam::testing {
namespace {

constexpr std::int64_t kMs = 1000000;
using ScriptedCamera = CameraTest;

// ---- the rule ------------------------------------------------------------------------------

struct FreshCase {
    const char* name;
    bool taken;               // a frame was taken before, since the stream started
    std::int64_t lastBegan;   // when that one began
    std::int64_t conversion;  // how long converting it took
    std::int64_t began, request, interval;
    int stale;
    bool fresh;
};

class Freshness : public ::testing::TestWithParam<FreshCase> {};

TEST_P(Freshness, DecidesWhichFrameAnswersARequest) {
    const FreshCase& c = GetParam();
    FrameFreshness rule;
    if (c.taken) rule.taken(c.lastBegan, c.conversion);
    EXPECT_EQ(rule.fresh(c.began, c.request, c.interval, c.stale), c.fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Freshness,
    ::testing::Values(
        // The first request takes only what began after it.
        FreshCase{"first_began_after", false, 0, 0, 101 * kMs, 100 * kMs, 80 * kMs, 0, true},
        FreshCase{"first_began_just_before", false, 0, 0, 99 * kMs, 100 * kMs, 80 * kMs, 0, false},
        // Later requests take a newer frame begun up to one interval before them.
        FreshCase{"later_within_an_interval", true, 10 * kMs, 0, 30 * kMs, 100 * kMs, 80 * kMs, 0,
                  true},
        FreshCase{"later_more_than_an_interval", true, 10 * kMs, 0, 19 * kMs, 100 * kMs, 80 * kMs,
                  0, false},
        FreshCase{"later_not_newer", true, 30 * kMs, 0, 30 * kMs, 100 * kMs, 80 * kMs, 0, false},
        FreshCase{"later_older", true, 50 * kMs, 0, 40 * kMs, 100 * kMs, 80 * kMs, 0, false},
        // ... and before that by as long as the last conversion took,
        FreshCase{"later_after_a_slow_conversion", true, 10 * kMs, 50 * kMs, 75 * kMs, 200 * kMs,
                  80 * kMs, 0, true},
        FreshCase{"later_older_than_the_slow_conversion", true, 10 * kMs, 50 * kMs, 69 * kMs,
                  200 * kMs, 80 * kMs, 0, false},
        // ... one more interval at most, whatever the conversion took.
        FreshCase{"later_after_a_stall", true, 10 * kMs, 900 * kMs, 845 * kMs, 1000 * kMs, 80 * kMs,
                  0, true},
        FreshCase{"later_older_than_two_intervals", true, 10 * kMs, 900 * kMs, 839 * kMs,
                  1000 * kMs, 80 * kMs, 0, false},
        // No known interval: only what began after the request.
        FreshCase{"later_no_interval", true, 10 * kMs, 50 * kMs, 99 * kMs, 100 * kMs, 0, 0, false},
        FreshCase{"later_no_interval_after", true, 10 * kMs, 50 * kMs, 101 * kMs, 100 * kMs, 0, 0,
                  true},
        // After kMaxStaleFrames refused in a row, the stamps are not trusted.
        FreshCase{"stale_limit", true, 50 * kMs, 0, 40 * kMs, 100 * kMs, 80 * kMs, kMaxStaleFrames,
                  true},
        FreshCase{"below_stale_limit", false, 0, 0, 40 * kMs, 100 * kMs, 80 * kMs,
                  kMaxStaleFrames - 1, false}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- cameras with a frame clock ------------------------------------------------------------

// Frame n's chroma tells it from the others; its luma is the same in all, so that the
// exposure hold sees a steady picture.
constexpr int kMaxCoded = 30;
std::uint8_t codedU(std::uint32_t n) { return static_cast<std::uint8_t>(68 + 4 * (n % kMaxCoded)); }

class ClockedCamera : public CameraTest {
  protected:
    void SetUp() override { camera.intervals = {{2, 25}}; }  // 80 ms, as vivid at 12.5 fps

    // Frames from the clock, each `luma(n)` bright with its number in its chroma (`coded`),
    // or grey.
    void runClock(std::int64_t periodNs, std::uint32_t timestampSource,
                  std::function<std::uint8_t(std::uint32_t)> luma, bool coded = true) {
        camera.framePeriodNs = periodNs;
        camera.frameAt = [timestampSource, luma, coded](const FakeCamera& c, std::uint32_t n) {
            FakeFrame f;
            f.planes = solidFrame(c.format, luma(n), coded ? codedU(n) : 128, 128);
            f.timestampSource = timestampSource;
            return f;
        };
    }

    // The number of the frame in the picture, from its chroma; -1 when it is none of them.
    int pictureNumber(std::uint8_t luma = 128) const {
        for (int n = 0; n < kMaxCoded; ++n) {
            if (allPixels(bt601(luma, codedU(static_cast<std::uint32_t>(n)), 128), 3)) return n;
        }
        return -1;
    }

    // As the program waits for a frame: until it is done, or 5 s have passed.
    bool takeFrameWithinDeadline() {
        requestFrame(0);
        const std::int64_t deadline = fake.monotonicNanoseconds() + 5000 * 1000000LL;
        while (fake.monotonicNanoseconds() < deadline) {
            if (frameDone(0) != 0) return true;
        }
        return false;
    }

    // The grey level of the picture's centre.
    int grey() const {
        return static_cast<int>((pixel(params.width / 2, params.height / 2) >> 8) & 0xFF);
    }
};

struct StampCase {
    const char* name;
    std::uint32_t source;
};

class FreshFrames : public ClockedCamera, public ::testing::WithParamInterface<StampCase> {};

// Example failure is a frame that the camera began while the previous one was converted,
// before the next request: it was refused as older, and every request waited for the frame
// after it, two intervals a frame.
TEST_P(FreshFrames, TenRequestsTakeTenConsecutiveFramesWhenHandOverTakesMostOfAnInterval) {
    constexpr std::int64_t kPeriod = 80 * kMs;
    runClock(kPeriod, GetParam().source, [](std::uint32_t) { return 128; });
    ASSERT_EQ(open(64, 48), 1);
    fake.advanceClock(10 * kMs);  // the program asks a little after the stream started
    const std::int64_t first = fake.monotonicNanoseconds();
    std::vector<int> numbers;
    std::int64_t last = 0;
    for (int request = 0; request < 10; ++request) {
        ASSERT_TRUE(takeFrame()) << "request " << request;
        last = fake.monotonicNanoseconds();
        numbers.push_back(pictureNumber());
        // Converting the frame and handing it over take 90% of an interval before the
        // program asks again.
        fake.advanceClock(kPeriod * 9 / 10);
    }
    // Frame 0 began before the first request; 1 to 10 follow one another.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i + 1);
    // The physical limit: ten intervals from the first request (the first of them begun
    // after it), plus one hand-over.
    EXPECT_LE(last - first, 10 * kPeriod + kPeriod * 9 / 10);
}

// Example failure is a machine that is slow once in a while: one conversion took longer than
// an interval, the frame the camera began meanwhile was refused as older, and the next request
// waited for the one after it.
TEST_P(FreshFrames, AConversionLongerThanAnIntervalOnceCostsNoFrame) {
    constexpr std::int64_t kPeriod = 80 * kMs;
    runClock(kPeriod, GetParam().source, [](std::uint32_t) { return 128; });
    ASSERT_EQ(open(64, 48), 1);
    fake.advanceClock(10 * kMs);
    std::vector<int> numbers;
    for (int request = 0; request < 10; ++request) {
        // For the fifth frame every step of the library's takes 25 ms: the conversion, and
        // the hand-over after it, 100 ms in all.
        fake.monotonicStepNs = request == 4 ? 25 * kMs : 0;
        ASSERT_TRUE(takeFrame()) << "request " << request;
        fake.monotonicStepNs = 0;
        numbers.push_back(pictureNumber());
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i + 1);
}

INSTANTIATE_TEST_SUITE_P(Stamps, FreshFrames,
                         ::testing::Values(StampCase{"StartOfExposure",
                                                     V4L2_BUF_FLAG_TSTAMP_SRC_SOE},
                                           StampCase{"EndOfFrame", V4L2_BUF_FLAG_TSTAMP_SRC_EOF}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ClockedCamera, FramesWaitingBeforeTheFirstRequestStayRefused) {
    runClock(80 * kMs, V4L2_BUF_FLAG_TSTAMP_SRC_SOE, [](std::uint32_t) { return 128; });
    ASSERT_EQ(open(64, 48), 1);
    fake.advanceClock(250 * kMs);  // frames 0 to 2 are done and wait, frame 3 has begun
    ASSERT_EQ(camera.done.size(), 3U);
    ASSERT_TRUE(takeFrame());
    EXPECT_EQ(pictureNumber(), 4);  // the first begun after the request
}

// A frame that waits when a later request comes, but began less than an interval before it
// (stamped at the start of its exposure, sent quickly), answers that request at once.
TEST_F(ScriptedCamera, AFreshFrameWaitingAtALaterRequestAnswersIt) {
    ASSERT_EQ(open(64, 48), 1);
    script(81, 90, 239, 2);
    script(144, 54, 34);
    ASSERT_TRUE(takeFrame());
    fake.advanceClock(10 * kMs);
    ASSERT_TRUE(fake.deliver(camera));  // the second red frame, begun 10 ms ago
    fake.advanceClock(10 * kMs);
    requestFrame(0);
    EXPECT_EQ(frameDone(0), 1);
    EXPECT_TRUE(allPixels(bt601(81, 90, 239), 3));
    EXPECT_EQ(camera.script.size(), 1U);  // the green frame was not needed
}

// The program's picture is fresh memory whose pages the kernel hands out one fault at a time.
// They are written while the first request waits, so the first frame's conversion does not pay
// for them (on a slow machine enough to miss the camera's next frame).
TEST_F(ScriptedCamera, TheFirstRequestWritesThePicturesPagesBeforeItsFrameComes) {
    constexpr int kWidth = 640, kHeight = 480;
    const std::size_t bytes = std::size_t{kWidth} * kHeight * 4;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    std::vector<unsigned char> pages((bytes + page - 1) / page);
    auto resident = [&] {
        EXPECT_EQ(mincore(memory, bytes, pages.data()), 0);
        return std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; });
    };
    params = CaptureParams{static_cast<std::uint32_t*>(memory), kWidth, kHeight};
    ASSERT_EQ(openCamera(0, &params), 1);
    EXPECT_EQ(resident(), 0);
    requestFrame(0);
    EXPECT_EQ(resident(), static_cast<std::ptrdiff_t>(pages.size()));
    EXPECT_EQ(frameDone(0), 0);  // no frame has come: the pages were written ahead of it
    closeCamera(0);
    munmap(memory, bytes);
}

// ---- the exposure hold ---------------------------------------------------------------------

constexpr std::int64_t k30Fps = 33333333;

// A webcam's automatic exposure: dark when the stream starts, bright 1.5 s later, then steady.
std::uint8_t ramp(std::uint32_t n) {
    const std::int64_t t = std::int64_t{n} * k30Fps;
    const std::int64_t rise = 1500 * kMs;
    return static_cast<std::uint8_t>(t >= rise ? 200 : 20 + 180 * t / rise);
}

// Example failure is the picture of a camera whose exposure was still settling: ten frames at
// 30 frames a second are a third of a second, and the picture came out dark.
TEST_F(ClockedCamera, PictureOfACameraStillSettlingIsTheSettledOne) {
    camera.intervals = {{1, 30}};
    runClock(k30Fps, V4L2_BUF_FLAG_TSTAMP_SRC_SOE, ramp, false);
    ASSERT_EQ(open(64, 48), 1);
    const std::int64_t start = fake.monotonicNanoseconds();
    for (int request = 0; request < 10; ++request) {
        ASSERT_TRUE(takeFrameWithinDeadline()) << request;
    }
    const int settled = static_cast<int>((bt601(200, 128, 128) >> 8) & 0xFF);
    EXPECT_NEAR(grey(), settled, settled * 3 / 100);
    EXPECT_LT(fake.monotonicNanoseconds() - start, ExposureHold::kLimitNs);
}

TEST_F(ClockedCamera, WithTheHoldOffThePictureIsTheTenthFrame) {
    const testsupport::ScopedEnvironment off("ESCAPI_V4L2_EXPOSURE_HOLD", "0");
    camera.intervals = {{1, 30}};
    runClock(k30Fps, V4L2_BUF_FLAG_TSTAMP_SRC_SOE, ramp, false);
    ASSERT_EQ(open(64, 48), 1);
    for (int request = 0; request < 10; ++request) ASSERT_TRUE(takeFrame()) << request;
    // Frames 0 to 9 (frame 0 began with the request), still dark.
    EXPECT_EQ(camera.framesExposed, 10U);
    EXPECT_NEAR(grey(), (bt601(ramp(9), 128, 128) >> 8) & 0xFF, 2);
}

// On a steady camera the hold costs no frame: a level of noise in the brightness (which the
// conversion's rounding, different on each architecture, makes up to two), and the ten
// requests take the ten frames after the first request as before.
TEST_F(ClockedCamera, SteadyCameraLosesNoFrame) {
    camera.intervals = {{1, 30}};
    runClock(k30Fps, V4L2_BUF_FLAG_TSTAMP_SRC_EOF,
             [](std::uint32_t n) { return static_cast<std::uint8_t>(n % 2 == 0 ? 128 : 129); });
    ASSERT_EQ(open(64, 48), 1);
    fake.advanceClock(5 * kMs);
    for (int request = 0; request < 10; ++request) {
        ASSERT_TRUE(takeFrame()) << request;
        const std::uint8_t luma = request % 2 == 0 ? 129 : 128;
        EXPECT_EQ(pictureNumber(luma), request + 1);
    }
    EXPECT_EQ(camera.framesExposed, 11U);
}

// A picture that never settles (a flashing light) is held no longer than the limit.
TEST_F(ClockedCamera, HoldEndsAtItsLimit) {
    camera.intervals = {{1, 30}};
    runClock(k30Fps, V4L2_BUF_FLAG_TSTAMP_SRC_SOE,
             [](std::uint32_t n) { return static_cast<std::uint8_t>(n % 2 == 0 ? 40 : 200); });
    ASSERT_EQ(open(64, 48), 1);
    const std::int64_t start = fake.monotonicNanoseconds();
    for (int request = 0; request < 10; ++request) {
        ASSERT_TRUE(takeFrameWithinDeadline()) << request;
    }
    EXPECT_GE(fake.monotonicNanoseconds() - start, ExposureHold::kLimitNs);
    EXPECT_LE(fake.monotonicNanoseconds() - start, ExposureHold::kLimitNs + 11 * k30Fps);
}

TEST(SampledLuma, IsTheMeanLumaOfThePicture) {
    std::vector<std::uint32_t> picture(640 * 480, 0x808080);
    EXPECT_EQ(sampledLuma(picture.data(), {640, 480}), 128 * 16);
    for (std::size_t i = 0; i < picture.size() / 2; ++i) picture[i] = 0;  // top half black
    EXPECT_NEAR(sampledLuma(picture.data(), {640, 480}), 64 * 16, 16);
    EXPECT_EQ(sampledLuma(picture.data(), {1, 1}), 0);
    std::uint32_t white = 0xFFFFFF;
    EXPECT_EQ(sampledLuma(&white, {1, 1}), 255 * 16);
}

// ---- a camera that goes away ---------------------------------------------------------------

// Example failure is a picture saved from a camera that was unplugged: its last buffers come
// back empty and flagged, then every call fails with ENODEV. No request after may be done,
// and the wait for one sleeps instead of spinning.
TEST_F(ClockedCamera, UnplugMidStreamEndsTheFramesForGood) {
    runClock(80 * kMs, V4L2_BUF_FLAG_TSTAMP_SRC_SOE, [](std::uint32_t) { return 128; });
    camera.unplugAfter = 4;
    ASSERT_EQ(open(64, 48), 1);
    int taken = 0;
    while (taken < 10 && takeFrame()) ++taken;
    EXPECT_EQ(taken, 4);  // frames 0 to 3; 4 never came
    const int number = pictureNumber();
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(camera.disconnected);
    for (int request = 0; request < 5; ++request) {
        requestFrame(0);
        for (int poll = 0; poll < 20; ++poll) {
            const std::int64_t before = fake.monotonicNanoseconds();
            EXPECT_EQ(frameDone(0), 0);
            EXPECT_GE(fake.monotonicNanoseconds() - before, CaptureSession::kPollMs * kMs);
        }
    }
    EXPECT_EQ(pictureNumber(), number);  // the flagged, empty buffers were never converted
}

TEST_F(ScriptedCamera, DeviceGoneAtDequeueEndsTheFrames) {
    ASSERT_EQ(open(64, 48), 1);
    script(81, 90, 239, 5);
    ASSERT_TRUE(takeFrame());
    ASSERT_TRUE(fake.deliver(camera));
    fake.failIoctl(VIDIOC_DQBUF, ENODEV);
    EXPECT_FALSE(takeFrame());
    EXPECT_FALSE(takeFrame());
}

// A camera that stops in the middle of a frame never completes its buffer: each isCaptureDone
// waits no more than its few milliseconds and answers "not yet", so the program's own
// deadline can end the wait.
TEST_F(ScriptedCamera, CameraThatStopsMidFrameNeverBlocksTheCaller) {
    ASSERT_EQ(open(64, 48), 1);
    script(81, 90, 239);
    ASSERT_TRUE(takeFrame());
    requestFrame(0);
    for (int poll = 0; poll < 50; ++poll) {
        const std::int64_t before = fake.monotonicNanoseconds();
        EXPECT_EQ(frameDone(0), 0);
        EXPECT_LE(fake.monotonicNanoseconds() - before, CaptureSession::kPollMs * kMs);
    }
}

// uvcvideo with nodrop=1 hands over frames with a payload error, whole in size but flagged.
TEST_F(ClockedCamera, ErrorFlaggedFramesNeverBecomeThePicture) {
    camera.framePeriodNs = 80 * kMs;
    camera.frameAt = [](const FakeCamera& c, std::uint32_t n) {
        FakeFrame f;
        f.planes = solidFrame(c.format, 128, codedU(n), 128);
        if (n % 2 == 1) f.flags = V4L2_BUF_FLAG_ERROR;
        return f;
    };
    ASSERT_EQ(open(64, 48), 1);
    for (int request = 0; request < 5; ++request) {
        ASSERT_TRUE(takeFrame());
        EXPECT_EQ(pictureNumber() % 2, 0) << request;
    }
}

}  // namespace
}  // namespace linuxcam::testing
