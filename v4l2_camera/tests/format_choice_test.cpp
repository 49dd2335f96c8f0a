// Tests of the frame size and pixel format choice and of the centre crop.
#include "camera_common/format_choice.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "v4l2_camera/frame_converter.h"

namespace v4l2cam {
namespace {

// Sizes a camera offers, at three aspect ratios, shared by most size cases.
const std::vector<camera::Size> kVividSizes = {{320, 180},  {640, 360},   {640, 480},
                                               {1280, 720}, {1920, 1080}, {3840, 2160}};

struct SizeCase {
    const char* name;
    std::vector<camera::Size> offered;
    camera::Size request;
    camera::Size expected;
};

class FrameSizeChoice : public ::testing::TestWithParam<SizeCase> {};

// Each case must yield a size; the empty case is tested on its own.
TEST_P(FrameSizeChoice, PicksTheNearestOfferedSize) {
    const SizeCase& c = GetParam();
    const std::optional<camera::Size> chosen = camera::chooseFrameSize(c.offered, c.request);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->width, c.expected.width);
    EXPECT_EQ(chosen->height, c.expected.height);
}

// SameAspectBeatsSmallerOther: for 1000x750 (4:3), 1024x1000 also covers and has less area, yet
// 1280x960 wins for keeping 4:3; 800x600 does not cover. CoverAtOtherAspect: no square size is
// offered, and 640x480 is the smallest that covers 480x480.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameSizeChoice,
                         ::testing::ValuesIn(std::vector<SizeCase>{
                             {"Exact", kVividSizes, {1280, 720}, {1280, 720}},
                             {"CoverAtSameAspect", kVividSizes, {320, 240}, {640, 480}},
                             {"SmallestCoverAtSameAspect", kVividSizes, {160, 90}, {320, 180}},
                             {"CoverAtOtherAspect", kVividSizes, {480, 480}, {640, 480}},
                             {"SameAspectBeatsSmallerOther",
                              {{800, 600}, {1280, 960}, {1024, 1000}},
                              {1000, 750},
                              {1280, 960}},
                             {"NothingCoversTakesLargest", kVividSizes, {5000, 4000}, {3840, 2160}},
                             {"SingleSize", {{352, 288}}, {640, 480}, {352, 288}},
                         }),
                         [](const ::testing::TestParamInfo<SizeCase>& c) { return c.param.name; });

// A zero size counts as nothing offered.
TEST(FrameSizeChoiceEdge, NothingOfferedGivesNothing) {
    EXPECT_FALSE(camera::chooseFrameSize({}, {640, 480}).has_value());
    EXPECT_FALSE(camera::chooseFrameSize({{0, 0}}, {640, 480}).has_value());
}

// Steps count from the minimum: width 641 snaps to 640 (16 + 39 x 16), height 479 to 480 (16 + 58
// x 8); sizes outside the range clamp to its minimum or maximum.
TEST(RangeSizes, ClampAndSnapToTheStepGrid) {
    const camera::SizeRange range{{16, 16}, {1920, 1080}, {16, 8}};
    EXPECT_EQ(camera::nearestInRange(range, {641, 479}), (camera::Size{640, 480}));
    EXPECT_EQ(camera::nearestInRange(range, {8, 4}), (camera::Size{16, 16}));
    EXPECT_EQ(camera::nearestInRange(range, {4000, 4000}), (camera::Size{1920, 1080}));
}

// Only the 1280x720 options compete for a 1280x720 request, and MJPEG's 1/30 beats YUYV's 1/10
// despite the ranks.
TEST(FormatChoice, HighestFrameRateAtTheChosenSizeWins) {
    // A UVC webcam: raw YUYV is slow at 720p, MJPEG is not.
    const std::vector<camera::FormatOption> options = {
        {V4L2_PIX_FMT_YUYV, {1280, 720}, {1, 10}, FrameConverter::rank(V4L2_PIX_FMT_YUYV)},
        {V4L2_PIX_FMT_MJPEG, {1280, 720}, {1, 30}, FrameConverter::rank(V4L2_PIX_FMT_MJPEG)},
        {V4L2_PIX_FMT_YUYV, {640, 480}, {1, 30}, FrameConverter::rank(V4L2_PIX_FMT_YUYV)},
    };
    const auto chosen = camera::chooseFormat(options, {1280, 720});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->pixelFormat, V4L2_PIX_FMT_MJPEG);
}

// At equal rates the rank decides, and YUYV's is the better one here.
TEST(FormatChoice, EqualRatesPreferTheRawFormat) {
    const std::vector<camera::FormatOption> options = {
        {V4L2_PIX_FMT_MJPEG, {640, 480}, {1, 30}, FrameConverter::rank(V4L2_PIX_FMT_MJPEG)},
        {V4L2_PIX_FMT_YUYV, {640, 480}, {1, 30}, FrameConverter::rank(V4L2_PIX_FMT_YUYV)},
    };
    const auto chosen = camera::chooseFormat(options, {640, 480});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->pixelFormat, V4L2_PIX_FMT_YUYV);
}

// An empty interval is unknown and loses to any known one; 1001/30000 s (about 0.0334) is shorter
// than 1/25 (0.04).
TEST(FormatChoice, KnownIntervalBeatsUnknown) {
    EXPECT_TRUE(camera::shorterInterval({1, 5}, {}));
    EXPECT_FALSE(camera::shorterInterval({}, {1, 5}));
    EXPECT_TRUE(camera::shorterInterval({1, 25}, {1, 5}));
    EXPECT_TRUE(camera::shorterInterval({1001, 30000}, {1, 25}));
}

struct CropCase {
    const char* name;
    camera::Size source;
    camera::Size target;
    std::uint32_t alignX;
    CropRect expected;
};

class CentreCrop : public ::testing::TestWithParam<CropCase> {};

// The crop is the largest centred rectangle of the target's aspect ratio in the source.
TEST_P(CentreCrop, KeepsTheCentreAtTheTargetAspect) {
    const CropCase& c = GetParam();
    const CropRect crop = centreCrop(c.source, c.target, c.alignX, 2);
    EXPECT_EQ(crop.x, c.expected.x);
    EXPECT_EQ(crop.y, c.expected.y);
    EXPECT_EQ(crop.width, c.expected.width);
    EXPECT_EQ(crop.height, c.expected.height);
}

// WiderSourceCutsSides: 4:3 within 320x180 is 240 wide, offset (320 - 240) / 2 = 40. TallerSource:
// 16:9 within 640x480 is 360 high, offset 60. OddOffset: the centred offset (642 - 480) / 2 = 81
// is aligned down to 80 by alignX 2.
INSTANTIATE_TEST_SUITE_P(
    Crops, CentreCrop,
    ::testing::ValuesIn(std::vector<CropCase>{
        {"SameAspect", {640, 480}, {320, 240}, 2, {0, 0, 640, 480}},
        {"WiderSourceCutsSides", {320, 180}, {320, 240}, 2, {40, 0, 240, 180}},
        {"TallerSourceCutsTopAndBottom", {640, 480}, {640, 360}, 2, {0, 60, 640, 360}},
        {"SquareFromFourByThree", {640, 480}, {480, 480}, 2, {80, 0, 480, 480}},
        {"OddOffsetAlignedForChroma", {642, 480}, {480, 480}, 2, {80, 0, 480, 480}},
    }),
    [](const ::testing::TestParamInfo<CropCase>& c) { return c.param.name; });

}  // namespace
}  // namespace v4l2cam
