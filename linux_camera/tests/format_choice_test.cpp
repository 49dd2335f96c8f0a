// Tests of the frame size and pixel format choice and of the centre crop.
#include "camera_common/format_choice.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "camera_common/crop_notice.h"
#include "linux_camera/frame_converter.h"

namespace linuxcam {
namespace {

// Every size here is 16:9 except 640x480, the only 4:3 one, so 4:3 and square requests settle on
// 640x480, while 16:9 requests and requests nothing covers go to a 16:9 size.
const std::vector<camera::Size> kVividSizes = {{320, 180},  {640, 360},   {640, 480},
                                               {1280, 720}, {1920, 1080}, {3840, 2160}};
// The two sizes of many cheap webcams: one 4:3, one 16:9.
const std::vector<camera::Size> kTwoSizes = {{640, 480}, {1280, 720}};
// The 4:3 sizes stop at 640x480 and the largest size is 1280x720, so no 4:3 size covers 800x600
// and the 1.25 upscale of 640x480 must beat a crop of 1280x720.
const std::vector<camera::Size> kLaptopSizes = {{160, 120}, {176, 144}, {320, 180}, {320, 240},
                                                {352, 288}, {640, 360}, {640, 480}, {1280, 720}};

// The name becomes the test's name through the lambda of the instantiation, so it must be unique
// and made of letters, digits and underscores only.
struct SizeCase {
    const char* name;
    std::vector<camera::Size> offered;
    camera::Size request;
    camera::Size expected;
};

class FrameSizeChoice : public ::testing::TestWithParam<SizeCase> {};

// The result is optional; the assertion stops the test before the dereference when nothing was
// chosen.
TEST_P(FrameSizeChoice, PicksTheSizeThatShowsTheMostOfTheView) {
    const SizeCase& c = GetParam();
    const std::optional<camera::Size> chosen = camera::chooseFrameSize(c.offered, c.request);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->width, c.expected.width);
    EXPECT_EQ(chosen->height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameSizeChoice,
    ::testing::ValuesIn(std::vector<SizeCase>{
        {"Exact", kVividSizes, {1280, 720}, {1280, 720}},
        {"ExactEvenWhenALargerOneIsOfferedFirst",
         {{1280, 720}, {640, 360}},
         {640, 360},
         {640, 360}},
        {"CoverAtSameAspect", kVividSizes, {320, 240}, {640, 480}},
        {"SmallestCoverAtSameAspect", kVividSizes, {160, 90}, {320, 180}},
        {"SameAspectBeatsSmallerOther",
         {{800, 600}, {1280, 960}, {1024, 1000}},
         {1000, 750},
         {1280, 960}},
        // 640x480 scaled up 1.25 times shows the whole view; 1280x720 would lose a quarter.
        {"SmallUpscaleBeatsACrop", kTwoSizes, {800, 600}, {640, 480}},
        {"SmallUpscaleBeatsACropOnALaptop", kLaptopSizes, {800, 600}, {640, 480}},
        {"SmallUpscaleBeatsACropOnVivid", kVividSizes, {800, 600}, {640, 480}},
        // Up to 1.5 times: 1280x720 for 1920x1080.
        {"UpscaleOfOneAndAHalf", kTwoSizes, {1920, 1080}, {1280, 720}},
        {"LargestOfTheSmallUpscales",
         {{640, 480}, {720, 540}, {1280, 720}},
         {800, 600},
         {720, 540}},
        // 640x480 would be scaled up 1.6 times: the crop of 1280x720 is taken, and reported.
        {"UpscaleBeyondTheLimitLosesToACrop", kTwoSizes, {1024, 768}, {1280, 720}},
        // 1366x768 is 16:9 within 0.1%: it counts as the request's aspect ratio.
        {"NearAspectCountsAsTheSame", {{1366, 768}, {1024, 768}}, {1280, 720}, {1366, 768}},
        // 1280x1024 (5:4) loses 6.25% of a 4:3 view; 800x600 scaled up 1.28 times none.
        {"FiveByFourIsNotFourByThree", {{1280, 1024}, {800, 600}}, {1024, 768}, {800, 600}},
        // Both crop; 1280x1024 loses 6%, 1280x720 25%.
        {"LeastLossAmongCrops", {{1280, 720}, {1280, 1024}}, {800, 600}, {1280, 1024}},
        {"SquareFromTheSquarestSize", kVividSizes, {480, 480}, {640, 480}},
        // 4:3 loses a quarter of the view, scaled up 1.33 times; 16:9, covering, 44%.
        {"LessLossBeatsCoveringAmongCrops", {{64, 48}, {128, 72}}, {64, 64}, {64, 48}},
        {"SquareFromTheSmallestSquarest", kLaptopSizes, {100, 100}, {176, 144}},
        {"OneByOne", kVividSizes, {1, 1}, {640, 480}},
        // Nothing covers and nothing is near enough: the least scaled up.
        {"NothingCoversTakesTheLeastUpscale", kVividSizes, {5000, 4000}, {3840, 2160}},
        {"LargerThanEverySize", kTwoSizes, {4000, 3000}, {1280, 720}},
        {"WideStripe", kVividSizes, {16384, 1}, {3840, 2160}},
        {"TallStripe", kVividSizes, {1, 16384}, {3840, 2160}},
        {"SingleSize", {{352, 288}}, {640, 480}, {352, 288}},
        {"SingleSizeOfOnePixel", {{1, 1}}, {640, 480}, {1, 1}},
        {"ZeroSidesAreIgnored", {{0, 480}, {640, 0}, {320, 240}}, {640, 480}, {320, 240}},
    }),
    [](const ::testing::TestParamInfo<SizeCase>& c) { return c.param.name; });

// An empty list and a list of only zero sizes both give no size, so callers must handle the empty
// optional.
TEST(FrameSizeChoiceEdge, NothingOfferedGivesNothing) {
    EXPECT_FALSE(camera::chooseFrameSize({}, {640, 480}).has_value());
    EXPECT_FALSE(camera::chooseFrameSize({{0, 0}}, {640, 480}).has_value());
}

// What the picture of a size loses to a request, and the line that reports it.
struct NoticeCase {
    const char* name;
    camera::Size size;
    camera::Size request;
    double viewLost;
    double upscale;
    const char* notice;
};

class CropNotice : public ::testing::TestWithParam<NoticeCase> {};

// The fit is checked to within 0.001, the notice exactly; the notice is empty when nothing is cut,
// even if the picture is scaled up.
TEST_P(CropNotice, SaysWhatWasCutAwayBeyondTheTolerance) {
    const NoticeCase& c = GetParam();
    const camera::SizeFit fit = camera::sizeFit(c.size, c.request);
    EXPECT_NEAR(fit.viewLost, c.viewLost, 0.001);
    EXPECT_NEAR(fit.upscale, c.upscale, 0.001);
    EXPECT_EQ(camera::cropNotice(c.size, c.request), c.notice);
}

// Sides traced: 1280x720 at 4:3 keeps 720*4/3 = 960 columns, losing 320/1280 = 25%, and 800/960 =
// 0.833 is the scale. In Stripe the height kept would be 640/16384 of a row, so one row stays,
// 479/480 = 0.998 is lost and the text reads 99%, not 100%.
INSTANTIATE_TEST_SUITE_P(
    Notices, CropNotice,
    ::testing::ValuesIn(std::vector<NoticeCase>{
        {"Exact", {640, 480}, {640, 480}, 0, 1, ""},
        {"ScaledUpWhole", {640, 480}, {800, 600}, 0, 1.25, ""},
        {"Sides",
         {1280, 720},
         {800, 600},
         0.25,
         0.833,
         "no 800x600 mode; cropped 1280x720 to 960x720 (25% of the width lost) and scaled to "
         "800x600"},
        {"TopAndBottom",
         {640, 480},
         {640, 360},
         0.25,
         1,
         "no 640x360 mode; cropped 640x480 to 640x360 (25% of the height lost)"},
        {"FiveByFour",
         {1280, 1024},
         {800, 600},
         0.0625,
         0.625,
         "no 800x600 mode; cropped 1280x1024 to 1280x960 (6% of the height lost) and scaled to "
         "800x600"},
        // 0.1% of 1366x768 is not worth a word.
        {"WithinTheTolerance", {1366, 768}, {1280, 720}, 0.0007, 0.938, ""},
        {"OneByOne",
         {640, 480},
         {1, 1},
         0.25,
         1.0 / 480,
         "no 1x1 mode; cropped 640x480 to 480x480 (25% of the width lost) and scaled to 1x1"},
        // A stripe keeps a row at least, and never reads as all of the view lost.
        {"Stripe",
         {640, 480},
         {16384, 1},
         0.998,
         25.6,
         "no 16384x1 mode; cropped 640x480 to 640x1 (99% of the height lost) and scaled to "
         "16384x1"},
    }),
    [](const ::testing::TestParamInfo<NoticeCase>& c) { return c.param.name; });

// Width steps by 16 and height by 8 from the minimum 16x16: 641 snaps to 16 + 39*16 = 640 and 479
// to 16 + 58*8 = 480; sizes outside clamp to the minimum or maximum.
TEST(RangeSizes, ClampAndSnapToTheStepGrid) {
    const camera::SizeRange range{{16, 16}, {1920, 1080}, {16, 8}};
    EXPECT_EQ(camera::nearestInRange(range, {641, 479}), (camera::Size{640, 480}));
    EXPECT_EQ(camera::nearestInRange(range, {8, 4}), (camera::Size{16, 16}));
    EXPECT_EQ(camera::nearestInRange(range, {4000, 4000}), (camera::Size{1920, 1080}));
}

// The size is chosen first, so the 30 fps YUYV mode at 640x480 does not compete; at 1280x720
// MJPEG's 1/30 beats YUYV's 1/10.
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

// The YUYV entry is listed second, so its win at equal rates comes from its rank and not from the
// order of the options.
TEST(FormatChoice, EqualRatesPreferTheRawFormat) {
    const std::vector<camera::FormatOption> options = {
        {V4L2_PIX_FMT_MJPEG, {640, 480}, {1, 30}, FrameConverter::rank(V4L2_PIX_FMT_MJPEG)},
        {V4L2_PIX_FMT_YUYV, {640, 480}, {1, 30}, FrameConverter::rank(V4L2_PIX_FMT_YUYV)},
    };
    const auto chosen = camera::chooseFormat(options, {640, 480});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->pixelFormat, V4L2_PIX_FMT_YUYV);
}

// A default Fraction counts as an unknown interval and loses to any known one; 1001/30000 (about
// 29.97 frames a second) is shorter than 1/25.
TEST(FormatChoice, KnownIntervalBeatsUnknown) {
    EXPECT_TRUE(camera::shorterInterval({1, 5}, {}));
    EXPECT_FALSE(camera::shorterInterval({}, {1, 5}));
    EXPECT_TRUE(camera::shorterInterval({1, 25}, {1, 5}));
    EXPECT_TRUE(camera::shorterInterval({1001, 30000}, {1, 25}));
}

// alignX is the step the crop's x offset is rounded to; the test passes 2 as the last argument in
// every case.
struct CropCase {
    const char* name;
    camera::Size source;
    camera::Size target;
    std::uint32_t alignX;
    CropRect expected;
};

class CentreCrop : public ::testing::TestWithParam<CropCase> {};

// The crop is compared field by field, so the case names tell which side was cut.
TEST_P(CentreCrop, KeepsTheCentreAtTheTargetAspect) {
    const CropCase& c = GetParam();
    const CropRect crop = centreCrop(c.source, c.target, c.alignX, 2);
    EXPECT_EQ(crop.x, c.expected.x);
    EXPECT_EQ(crop.y, c.expected.y);
    EXPECT_EQ(crop.width, c.expected.width);
    EXPECT_EQ(crop.height, c.expected.height);
}

// 320x180 at 4:3 keeps 240 columns from x = (320-240)/2 = 40; 640x480 at 16:9 keeps 360 rows from
// y = 60; 642x480 to a square would start at x = 81, which alignment to 2 turns into 80.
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
}  // namespace linuxcam
