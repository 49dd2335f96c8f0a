// Tests of the size the library asks a camera for when it lacks the requested one, and of the
// line on standard error that says what a crop cut away, through the entry points.
#include <string>

#include "test_support.h"

namespace linuxcam::testing {
namespace {

// Y'CbCr of the 100% colour bars' red and green.
constexpr std::uint8_t kRed[3] = {81, 90, 239};
constexpr std::uint8_t kGreen[3] = {144, 54, 34};
constexpr int kTolerance = 3;

struct SizeCase {
    const char* name;
    int width, height;      // the request
    camera::Size camera;    // the size the camera is set to
    const char* errorLine;  // on standard error, "" for none
};

class SizeRequest : public CameraTest, public ::testing::WithParamInterface<SizeCase> {};

// A camera of the two sizes of many cheap webcams, scaled down to keep the frames small.
TEST_P(SizeRequest, TakesTheSizeThatShowsTheMostAndSaysWhatACropCut) {
    const SizeCase& c = GetParam();
    camera.sizes = {{64, 48}, {128, 72}};
    ::testing::internal::CaptureStderr();
    const int opened = open(c.width, c.height);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(opened, 1);
    EXPECT_EQ(camera.format.fmt.pix.width, c.camera.width);
    EXPECT_EQ(camera.format.fmt.pix.height, c.camera.height);
    EXPECT_EQ(errors, c.errorLine);
    script(kGreen[0], kGreen[1], kGreen[2]);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(bt601(kGreen[0], kGreen[1], kGreen[2]), kTolerance));
}

INSTANTIATE_TEST_SUITE_P(
    TwoSizes, SizeRequest,
    ::testing::ValuesIn(std::vector<SizeCase>{
        {"Exact", 128, 72, {128, 72}, ""},
        {"SameAspectScaledDown", 32, 24, {64, 48}, ""},
        // 64x48 scaled up 1.25 times keeps the whole view; 128x72 would lose a quarter.
        {"SameAspectScaledUpRatherThanCropped", 80, 60, {64, 48}, ""},
        // 64x48 would be scaled up 1.56 times: 128x72 is cropped, and that is said.
        {"CroppedAndSaid",
         100,
         75,
         {128, 72},
         "escapi-v4l2: /dev/video0: no 100x75 mode; cropped 128x72 to 96x72 (25% of the width "
         "lost) and scaled to 100x75\n"},
        {"CroppedWithoutScaling",
         128,
         54,
         {128, 72},
         "escapi-v4l2: /dev/video0: no 128x54 mode; cropped 128x72 to 128x54 (25% of the height "
         "lost)\n"},
        // 4:3 loses less of a square than 16:9 does.
        {"SquareFromTheSquarerSize",
         64,
         64,
         {64, 48},
         "escapi-v4l2: /dev/video0: no 64x64 mode; cropped 64x48 to 48x48 (25% of the width "
         "lost) and scaled to 64x64\n"},
    }),
    [](const ::testing::TestParamInfo<SizeCase>& c) { return c.param.name; });

// The picture of a size scaled up is the camera's whole view: its edge columns are there.
using WholeView = CameraTest;

TEST_F(WholeView, ScaledUpPictureKeepsTheEdgesOfTheView) {
    camera.sizes = {{64, 48}, {128, 72}};
    ASSERT_EQ(open(80, 60), 1);
    ASSERT_EQ(camera.format.fmt.pix.pixelformat, V4L2_PIX_FMT_YUYV);
    // Red in the outer 8 columns on either side, green between.
    const std::uint32_t stride = camera.format.fmt.pix.bytesperline;
    FakeFrame f;
    f.planes = {std::vector<std::uint8_t>(std::size_t{stride} * 48)};
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::uint32_t pair = 0; pair < 32; ++pair) {
            const bool edge = pair < 4 || pair >= 28;
            const std::uint8_t* colour = edge ? kRed : kGreen;
            std::uint8_t* p = &f.planes[0][y * stride + pair * 4];
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[0];
            p[3] = colour[2];
        }
    }
    camera.script.push_back(f);
    ASSERT_TRUE(takeFrame());
    const std::uint32_t red = bt601(kRed[0], kRed[1], kRed[2]);
    const std::uint32_t green = bt601(kGreen[0], kGreen[1], kGreen[2]);
    for (int y : {0, 30, 59}) {
        EXPECT_LE(colourDistance(pixel(2, y), red), kTolerance) << y;
        EXPECT_LE(colourDistance(pixel(77, y), red), kTolerance) << y;
        EXPECT_LE(colourDistance(pixel(40, y), green), kTolerance) << y;
    }
}

}  // namespace
}  // namespace linuxcam::testing
