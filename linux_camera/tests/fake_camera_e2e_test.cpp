// End-to-end runs of the built program with the V4L2 capture library over the in-memory
// driver (fake_camera_library.cpp): standard output, the exit status and the saved picture of
// a camera whose exposure settles, one that is unplugged in the middle of the stream, and one
// that pads its MJPEG frames.
#include <gtest/gtest.h>

#include <SFML/Graphics/Image.hpp>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using e2e::Sandbox;

// A sandbox with the program and the library over the fake driver beside it, serving the
// camera `kind`.
void setUp(Sandbox& box, const std::string& kind) {
    std::ifstream in(FAKE_CAMERA_LIBRARY, std::ios::binary);
    std::ofstream out(box.binPath() + "/libescapi.so", std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(in && out) << "cannot install " << FAKE_CAMERA_LIBRARY;
    box.setEnv("ESCAPI_FAKE_V4L2", kind);
}

struct Mean {
    double r = 0, g = 0, b = 0;
};

Mean meanColour(const sf::Image& image) {
    Mean mean;
    const sf::Vector2u size = image.getSize();
    for (unsigned y = 0; y < size.y; ++y) {
        for (unsigned x = 0; x < size.x; ++x) {
            const sf::Color c = image.getPixel(x, y);
            mean.r += c.r;
            mean.g += c.g;
            mean.b += c.b;
        }
    }
    const double count = static_cast<double>(size.x) * size.y;
    mean.r /= count;
    mean.g /= count;
    mean.b /= count;
    return mean;
}

using FakeCameraProgram = testing::Test;

// The settled grey: luma 200 in limited range.
constexpr double kSettledGrey = 1.164383 * (200 - 16);

// Example failure is a picture taken while the camera's exposure still settled: the ten
// frames came in a third of a second, and the picture was dark.
TEST_F(FakeCameraProgram, PictureOfACameraStillSettlingIsTheSettledOne) {
    Sandbox box;
    setUp(box, "ramp");
    const auto result = box.run({"out.png", "0"});
    EXPECT_EQ(result.output, "Args: out.png - 0\n");
    EXPECT_EQ(result.status, 0);
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(box.workPath("out.png")));
    ASSERT_EQ(image.getSize(), sf::Vector2u(320, 240));
    const Mean mean = meanColour(image);
    EXPECT_NEAR(mean.g, kSettledGrey, kSettledGrey * 0.03);
    EXPECT_NEAR(mean.r, mean.g, 2);
    EXPECT_NEAR(mean.b, mean.g, 2);
}

TEST_F(FakeCameraProgram, WithTheExposureHoldOffThePictureIsTakenWhileItSettles) {
    Sandbox box;
    setUp(box, "ramp");
    box.setEnv("ESCAPI_V4L2_EXPOSURE_HOLD", "0");
    const auto result = box.run({"out.png", "0"});
    EXPECT_EQ(result.output, "Args: out.png - 0\n");
    EXPECT_EQ(result.status, 0);
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(box.workPath("out.png")));
    EXPECT_LT(meanColour(image).g, kSettledGrey / 2);  // frame 9 of the ramp: luma 56
}

// Example failure would be a picture saved from a camera that went away: its last buffers come
// back empty and flagged, then the node is gone. The interface has no word for "no frame will
// come", so the program waits out its deadline; it must not save anything.
TEST_F(FakeCameraProgram, UnpluggedCameraGivesNoPicture) {
    Sandbox box;
    setUp(box, "unplug");
    const auto result = box.run({"out.png", "0"});
    EXPECT_EQ(result.output,
              "Args: out.png - 0\nCapture failed - no frame from device 0 within 5 seconds.\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(box.workFiles().empty());
}

TEST_F(FakeCameraProgram, PaddedMjpegFramesAreDecodedAndCutOnesDropped) {
    Sandbox box;
    setUp(box, "padded-mjpeg");
    const auto result = box.run({"out.png", "0"});
    EXPECT_EQ(result.output, "Args: out.png - 0\n");
    EXPECT_EQ(result.status, 0);
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(box.workPath("out.png")));
    const Mean mean = meanColour(image);
    EXPECT_NEAR(mean.r, 200, 6);
    EXPECT_NEAR(mean.g, 40, 6);
    EXPECT_NEAR(mean.b, 90, 6);
    // A frame cut short and decoded leaves a grey part: none in any row.
    for (unsigned y = 0; y < 240; ++y) {
        const sf::Color c = image.getPixel(160, y);
        ASSERT_NEAR(c.r, 200, 12) << "row " << y;
        ASSERT_NEAR(c.g, 40, 12) << "row " << y;
    }
}

}  // namespace
