// Tests of frame conversion through the entry points.
// Every raw format, rows walked by bytesperline, scaling and centre cropping when the driver
// changes the size, the multi-planar API, and MJPEG decoding.
#include <turbojpeg.h>
#include <unistd.h>

#include <SFML/Graphics/Image.hpp>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "camera_common/guarded_buffer.h"
#include "linux_camera/frame_converter.h"
#include "test_support.h"

namespace linuxcam::testing {
namespace {

constexpr std::uint8_t kRedY = 81, kRedU = 90, kRedV = 239;

struct FormatCase {
    const char* name;
    std::uint32_t pixelFormat;
    bool yuv;  // the triple is Y'CbCr, else R, G, B
    std::uint8_t a, b, c;
    int tolerance;
};

class RawFormats : public CameraTest, public ::testing::WithParamInterface<FormatCase> {};

std::uint32_t expectedColour(const FormatCase& c) {
    return c.yuv ? bt601(c.a, c.b, c.c)
                 : (std::uint32_t{c.a} << 16 | std::uint32_t{c.b} << 8 | c.c);
}

TEST_P(RawFormats, ConvertToTheSameColour) {
    const FormatCase& c = GetParam();
    camera.formats = {c.pixelFormat};
    camera.rowPadding = 16;  // rows longer than the picture: bytesperline must be used
    ASSERT_EQ(open(64, 48), 1);
    ASSERT_EQ(camera.format.fmt.pix.pixelformat, c.pixelFormat);
    script(c.a, c.b, c.c);
    ASSERT_TRUE(takeFrame());
    const std::uint32_t expected = expectedColour(c);
    EXPECT_TRUE(allPixels(expected, c.tolerance));
}

// Example failure is libswscale's row readers reading a few bytes past the frame: at 64x128
// every format's buffer is whole pages, so the frame's last byte is the page's last, and the
// fake driver's next page faults; scaled up, down and cropped, each reader runs.
TEST_P(RawFormats, ReadNothingPastABufferOfWholePages) {
    const FormatCase& c = GetParam();
    camera.formats = {c.pixelFormat};
    camera.sizes = {{64, 128}};
    for (const camera::Size request : {camera::Size{64, 128}, camera::Size{32, 64},
                                       camera::Size{100, 250}, camera::Size{48, 48}}) {
        ASSERT_EQ(open(static_cast<int>(request.width), static_cast<int>(request.height)), 1);
        ASSERT_EQ(camera.format.fmt.pix.sizeimage % camera::pageSize(), 0U);
        script(c.a, c.b, c.c);
        ASSERT_TRUE(takeFrame()) << request.width << "x" << request.height;
        EXPECT_TRUE(allPixels(expectedColour(c), c.tolerance))
            << request.width << "x" << request.height;
        closeCamera(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RawFormats,
                         ::testing::ValuesIn(std::vector<FormatCase>{
                             {"YUYV", V4L2_PIX_FMT_YUYV, true, 168, 165, 16, 3},
                             {"UYVY", V4L2_PIX_FMT_UYVY, true, 168, 165, 16, 3},
                             {"YVYU", V4L2_PIX_FMT_YVYU, true, 168, 165, 16, 3},
                             {"NV12", V4L2_PIX_FMT_NV12, true, 106, 201, 221, 3},
                             {"NV21", V4L2_PIX_FMT_NV21, true, 106, 201, 221, 3},
                             {"YUV420", V4L2_PIX_FMT_YUV420, true, 40, 239, 109, 3},
                             {"YVU420", V4L2_PIX_FMT_YVU420, true, 40, 239, 109, 3},
                             {"YUV422P", V4L2_PIX_FMT_YUV422P, true, 40, 239, 109, 3},
                             {"GREY", V4L2_PIX_FMT_GREY, true, 126, 128, 128, 2},
                             {"RGB24", V4L2_PIX_FMT_RGB24, false, 200, 100, 50, 0},
                             {"BGR24", V4L2_PIX_FMT_BGR24, false, 200, 100, 50, 0},
                             {"XBGR32", V4L2_PIX_FMT_XBGR32, false, 200, 100, 50, 0},
                             {"XRGB32", V4L2_PIX_FMT_XRGB32, false, 200, 100, 50, 0},
                             {"RGBX32", V4L2_PIX_FMT_RGBX32, false, 200, 100, 50, 0},
                             {"BGRX32", V4L2_PIX_FMT_BGRX32, false, 200, 100, 50, 0},
                             {"RGB565", V4L2_PIX_FMT_RGB565, false, 200, 100, 48, 8},
                         }),
                         [](const ::testing::TestParamInfo<FormatCase>& c) {
                             return c.param.name;
                         });

// Example failure is taking the chroma rows' length for the luma stride when the driver leaves
// bytesperline 0, as the V4L2 API lets it: the planar formats were refused.
TEST_P(RawFormats, ConvertWhenTheDriverReportsNoBytesPerLine) {
    const FormatCase& c = GetParam();
    camera.formats = {c.pixelFormat};
    camera.adjustFormat = [](v4l2_format& f) { f.fmt.pix.bytesperline = 0; };
    ASSERT_EQ(open(64, 48), 1);
    script(c.a, c.b, c.c);
    ASSERT_TRUE(takeFrame());
    const std::uint32_t expected = expectedColour(c);
    EXPECT_TRUE(allPixels(expected, c.tolerance));
}

// Four vertical stripes, left to right, in a YUYV frame of the camera's format.
std::vector<std::uint8_t> stripes(const v4l2_format& format) {
    static const std::uint8_t kColours[4][3] = {
        {81, 90, 239}, {144, 54, 34}, {40, 239, 109}, {209, 16, 146}};  // red green blue yellow
    const std::uint32_t w = format.fmt.pix.width, h = format.fmt.pix.height;
    const std::uint32_t bpl = format.fmt.pix.bytesperline;
    std::vector<std::uint8_t> bytes(format.fmt.pix.sizeimage, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; x += 2) {
            const std::uint8_t* c = kColours[x * 4 / w];
            std::uint8_t* p = &bytes[y * bpl + x * 2];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[0];
            p[3] = c[2];
        }
    }
    return bytes;
}

struct GeometryCase {
    const char* name;
    camera::Size cameraSize;  // what the driver sets, whatever was asked
    camera::Size request;
    // (x as a fraction of the width, the stripe expected there: 0 red,
    // 1 green, 2 blue, 3 yellow), sampled in the top, middle and bottom rows.
    std::vector<std::pair<double, int>> samples;
};

// Stripe centres; a plain scale keeps them where they are.
const std::vector<std::pair<double, int>> kStripesInPlace = {
    {0.125, 0}, {0.375, 1}, {0.625, 2}, {0.875, 3}};

class Geometry : public CameraTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(Geometry, ScalesAndCropsTheCentreWithoutDistortion) {
    const GeometryCase& c = GetParam();
    camera.sizes = {c.cameraSize};
    ASSERT_EQ(open(static_cast<int>(c.request.width), static_cast<int>(c.request.height)), 1);
    ASSERT_EQ(camera.format.fmt.pix.width, c.cameraSize.width);
    FakeFrame f;
    f.planes = {stripes(camera.format)};
    camera.script.push_back(f);
    ASSERT_TRUE(takeFrame());
    const std::uint32_t colours[4] = {bt601(81, 90, 239), bt601(144, 54, 34), bt601(40, 239, 109),
                                      bt601(209, 16, 146)};
    for (const auto& [fraction, stripe] : c.samples) {
        const int x = static_cast<int>(c.request.width * fraction);
        for (int y :
             {0, static_cast<int>(c.request.height / 2), static_cast<int>(c.request.height) - 1}) {
            EXPECT_LE(colourDistance(pixel(x, y), colours[stripe]), 4)
                << "at (" << x << "," << y << ") expected stripe " << stripe;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Geometry,
    ::testing::ValuesIn(std::vector<GeometryCase>{
        {"SameSize", {320, 240}, {320, 240}, kStripesInPlace},
        {"Downscaled", {640, 480}, {320, 240}, kStripesInPlace},
        {"Upscaled", {160, 120}, {320, 240}, kStripesInPlace},
        // 320x180 for 320x240: the centre 240x180 (x 40..280) is kept and
        // scaled by 4/3, so the stripe edges land at x 53, 160 and 267; a
        // squashed picture would have them at 80, 160 and 240.
        {"WiderCameraCropsTheSides",
         {320, 180},
         {320, 240},
         {{0.08, 0}, {0.21, 1}, {0.4, 1}, {0.6, 2}, {0.79, 2}, {0.95, 3}}},
        // 640x480 for 640x360: top and bottom go, the stripes stay put.
        {"TallerCameraCropsTopAndBottom", {640, 480}, {640, 360}, kStripesInPlace},
    }),
    [](const ::testing::TestParamInfo<GeometryCase>& c) { return c.param.name; });

// Example failure is the scaler reading 4 bytes past a 640x480 RGB24 frame of exactly 225
// pages, scaled down or up.
TEST_F(CameraTest, PackedRgbOfWholePagesIsScaledWithoutReadingPastIt) {
    for (const std::uint32_t format : {V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24}) {
        camera.formats = {format};
        camera.sizes = {{640, 480}};
        for (const camera::Size request : {camera::Size{320, 240}, camera::Size{800, 600}}) {
            ASSERT_EQ(open(static_cast<int>(request.width), static_cast<int>(request.height)), 1);
            ASSERT_EQ(camera.format.fmt.pix.sizeimage, 225 * 4096U);
            script(200, 100, 50);
            ASSERT_TRUE(takeFrame());
            EXPECT_TRUE(allPixels(0xC86432, 0));
            closeCamera(0);
        }
    }
}

// Example failure is libswscale writing 8 bytes past a 2x3 picture converted from YUV: the
// program's buffer holds exactly width x height words, here followed by an inaccessible page.
TEST_F(CameraTest, WritesNothingPastTheCallersPicture) {
    for (const std::uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420}) {
        camera.formats = {format};
        for (const camera::Size size :
             {camera::Size{2, 3}, camera::Size{3, 5}, camera::Size{1, 1}, camera::Size{200, 150}}) {
            camera::GuardedBuffer picture(std::size_t{size.width} * size.height * 4);
            ASSERT_TRUE(picture.valid());
            CaptureParams guarded{reinterpret_cast<std::uint32_t*>(picture.data()),
                                  static_cast<int>(size.width), static_cast<int>(size.height)};
            ASSERT_EQ(openCamera(0, &guarded), 1);
            script(kRedY, kRedU, kRedV);
            ASSERT_TRUE(takeFrame());
            EXPECT_LE(colourDistance(guarded.targetBuffer[size.width * size.height - 1],
                                     bt601(kRedY, kRedU, kRedV)),
                      3);
            closeCamera(0);
        }
    }
}

TEST_F(CameraTest, MultiplanarSinglePlaneFormat) {
    camera.deviceCaps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
    camera.rowPadding = 8;
    ASSERT_EQ(open(64, 48), 1);
    ASSERT_EQ(camera.format.type, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE);
    script(81, 90, 239);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(bt601(81, 90, 239), 3));
}

TEST_F(CameraTest, MultiplanarTwoPlaneNv12) {
    camera.deviceCaps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
    camera.formats = {V4L2_PIX_FMT_NV12M};
    camera.rowPadding = 8;
    ASSERT_EQ(open(64, 48), 1);
    ASSERT_EQ(camera.format.fmt.pix_mp.num_planes, 2);
    script(144, 54, 34);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(bt601(144, 54, 34), 3));
}

// Example failure is a decoded size above INT_MAX turning negative when cast to int, so that a
// failed decode compared as a success; no size product may wrap.
TEST(ConverterLimits, SizesWhoseProductsDoNotFitAreRefused) {
    FrameFormat mjpeg;
    mjpeg.pixelFormat = V4L2_PIX_FMT_MJPEG;
    mjpeg.width = 30000;
    mjpeg.height = 30000;  // 2.7e9 bytes decoded
    FrameConverter converter;
    EXPECT_FALSE(converter.configure(mjpeg, {640, 480}, -1));
    EXPECT_EQ(converter.error(), "empty or oversized frame");
    FrameFormat yuyv;
    yuyv.pixelFormat = V4L2_PIX_FMT_YUYV;
    yuyv.width = 640;
    yuyv.height = 480;
    yuyv.planes[0] = {1280, 1280 * 480};
    EXPECT_TRUE(converter.configure(yuyv, {640, 480}, -1)) << converter.error();
    EXPECT_FALSE(converter.configure(yuyv, {INT_MAX / 4 + 1, 1}, -1));  // rows beyond an int
    yuyv.height = 100000;
    EXPECT_FALSE(converter.configure(yuyv, {640, 480}, -1));
    EXPECT_EQ(converter.error(), "empty or oversized frame");
}

struct BayerCase {
    const char* name;
    std::uint32_t pixelFormat;
};

class Bayer : public CameraTest, public ::testing::WithParamInterface<BayerCase> {};

// Example failure is the driver's bytesperline 0 handed on to libv4lconvert, which then read
// about 4 GiB past the frame (SIGSEGV on the first frame).
TEST_P(Bayer, DecodesWhenTheDriverReportsNoBytesPerLine) {
    camera.formats = {GetParam().pixelFormat};
    camera.adjustFormat = [](v4l2_format& f) { f.fmt.pix.bytesperline = 0; };
    ASSERT_EQ(open(64, 48), 1);
    script(128, 0, 0);  // every sample 128: grey
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(0x808080, 2));
}

// A driver that claims rows longer than its frames hold: the short frames are dropped, and a
// stride shorter than a row is refused at once.
TEST_P(Bayer, FramesShorterThanTheirRowsAreDropped) {
    camera.formats = {GetParam().pixelFormat};
    camera.adjustFormat = [](v4l2_format& f) {
        f.fmt.pix.bytesperline = 100;
        f.fmt.pix.sizeimage = 100 * 48;
    };
    ASSERT_EQ(open(64, 48), 1);
    FakeFrame shortFrame;
    shortFrame.planes = {std::vector<std::uint8_t>(64 * 48, 128)};  // 100 * 47 + 64 needed
    camera.script.push_back(shortFrame);
    script(128, 0, 0);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(0x808080, 2));
    closeCamera(0);
    camera.adjustFormat = [](v4l2_format& f) { f.fmt.pix.bytesperline = 63; };
    EXPECT_EQ(open(64, 48), 0);
}

// Example failure (found by the fuzzer) is a 1x1 Bayer frame: libv4lconvert's demosaic wrote
// past the decoded picture. Odd sides are refused, the camera is not opened.
TEST_P(Bayer, OddSidesAreRefused) {
    camera.formats = {GetParam().pixelFormat};
    for (const camera::Size size :
         {camera::Size{1, 1}, camera::Size{63, 48}, camera::Size{64, 47}}) {
        camera.sizes = {size};
        EXPECT_EQ(open(64, 48), 0) << size.width << "x" << size.height;
    }
}

// Example failure is libv4lconvert reading past a 2x96 frame into the guard page after it
// (found by the fuzzer), with any bytesperline.
TEST_P(Bayer, FramesNarrowerThanFourPixelsAreRefused) {
    camera.formats = {GetParam().pixelFormat};
    for (const std::uint32_t padding : {0u, 22u}) {
        camera.rowPadding = padding;
        camera.sizes = {camera::Size{2, 96}};
        EXPECT_EQ(open(64, 48), 0) << "2x96, padding " << padding;
        closeCamera(0);
        camera.sizes = {camera::Size{4, 96}};
        EXPECT_EQ(open(64, 48), 1) << "4x96, padding " << padding;
        closeCamera(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Bayer,
                         ::testing::ValuesIn(std::vector<BayerCase>{
                             {"SBGGR8", V4L2_PIX_FMT_SBGGR8},
                             {"SGBRG8", V4L2_PIX_FMT_SGBRG8},
                             {"SGRBG8", V4L2_PIX_FMT_SGRBG8},
                             {"SRGGB8", V4L2_PIX_FMT_SRGGB8},
                         }),
                         [](const ::testing::TestParamInfo<BayerCase>& c) { return c.param.name; });

// The bytes of `image` as SFML writes it in a JPEG file.
std::vector<std::uint8_t> jpegBytes(const sf::Image& image) {
    // Named for this process: ctest runs the cases of this program side by side.
    const std::string path =
        ::testing::TempDir() + "linux_camera_test_frame-" + std::to_string(getpid()) + ".jpg";
    EXPECT_TRUE(image.saveToFile(path));
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

// A JPEG file's bytes, written by SFML from a solid picture.
std::vector<std::uint8_t> jpegOf(unsigned width, unsigned height, sf::Color colour) {
    sf::Image image;
    image.create(width, height, colour);
    return jpegBytes(image);
}

class Mjpeg : public CameraTest {
  protected:
    void SetUp() override {
        camera.formats = {V4L2_PIX_FMT_MJPEG};
        ASSERT_EQ(open(64, 48), 1);
        ASSERT_EQ(camera.format.fmt.pix.pixelformat, V4L2_PIX_FMT_MJPEG);
    }

    void scriptJpeg(std::vector<std::uint8_t> bytes) {
        FakeFrame f;
        f.planes = {std::move(bytes)};
        camera.script.push_back(f);
    }
};

TEST_F(Mjpeg, FrameIsDecoded) {
    scriptJpeg(jpegOf(64, 48, sf::Color(200, 40, 90)));
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(0xC8285A, 8));
}

TEST_F(Mjpeg, CorruptFramesAreDroppedForTheNextGoodOne) {
    const std::vector<std::uint8_t> good = jpegOf(64, 48, sf::Color(30, 160, 220));
    scriptJpeg(std::vector<std::uint8_t>(good.begin(), good.begin() + 20));  // cut short
    scriptJpeg(std::vector<std::uint8_t>(500, 0x55));                        // no JPEG at all
    scriptJpeg(good);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(0x1EA0DC, 8));
}

// Example failure is the scaler reading past the decoded picture, which the library owns.
TEST_F(CameraTest, DecodedMjpegIsScaledWithoutReadingPastIt) {
    camera.formats = {V4L2_PIX_FMT_MJPEG};
    camera.sizes = {{640, 480}};
    const std::vector<std::uint8_t> jpeg = jpegOf(640, 480, sf::Color(200, 40, 90));
    for (const camera::Size request : {camera::Size{320, 240}, camera::Size{800, 600}}) {
        ASSERT_EQ(open(static_cast<int>(request.width), static_cast<int>(request.height)), 1);
        FakeFrame f;
        f.planes = {jpeg};
        camera.script.push_back(f);
        ASSERT_TRUE(takeFrame());
        EXPECT_TRUE(allPixels(0xC8285A, 8));
        closeCamera(0);
    }
}

// Example failure is a frame cut short in transfer: the decoder fills the missing part grey and
// reports success, so the cut frames must be dropped before decoding.
TEST_F(Mjpeg, TruncatedFramesAreDroppedForTheNextGoodOne) {
    const std::vector<std::uint8_t> cut = jpegOf(64, 48, sf::Color(200, 40, 90));
    for (const double kept : {0.5, 0.75, 0.97}) {
        const auto length = static_cast<std::ptrdiff_t>(static_cast<double>(cut.size()) * kept);
        scriptJpeg(std::vector<std::uint8_t>(cut.begin(), cut.begin() + length));
    }
    scriptJpeg(jpegOf(64, 48, sf::Color(30, 160, 220)));
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(0x1EA0DC, 8));
}

// A JPEG of a picture with detail everywhere, so that every part of its data matters.
std::vector<std::uint8_t> detailedJpeg(unsigned width, unsigned height) {
    sf::Image image;
    image.create(width, height);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            image.setPixel(
                x, y,
                sf::Color(static_cast<sf::Uint8>(x * 7 + y), static_cast<sf::Uint8>(y * 5),
                          static_cast<sf::Uint8>((x ^ y) * 3)));
        }
    }
    return jpegBytes(image);
}

// A frame of the requested size is decoded straight into the program's words. Example failure
// is a word with its colours in the wrong order, or with the decoder's 0xFF left in its top byte.
TEST_F(CameraTest, MjpegOfTheRequestedSizeIsTurboJpegsPictureWordForWord) {
    camera.formats = {V4L2_PIX_FMT_MJPEG};
    camera.sizes = {{64, 48}};
    ASSERT_EQ(open(64, 48), 1);
    std::vector<std::uint8_t> jpeg = detailedJpeg(64, 48);
    FakeFrame f;
    f.planes = {jpeg};
    camera.script.push_back(f);
    ASSERT_TRUE(takeFrame());

    std::vector<unsigned char> rgb(64 * 48 * 3);
    tjhandle decoder = tjInitDecompress();
    ASSERT_NE(decoder, nullptr);
    const int failed = tjDecompress2(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                                     rgb.data(), 64, 64 * 3, 48, TJPF_RGB, 0);
    tjDestroy(decoder);
    ASSERT_EQ(failed, 0);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const unsigned char* p = &rgb[static_cast<std::size_t>(y * 64 + x) * 3];
            const std::uint32_t expected =
                std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
            ASSERT_EQ(pixel(x, y), expected) << "at (" << x << "," << y << ")";
        }
    }
}

// Example failure is a frame that lost data in the middle (a lost USB packet) but kept its
// end-of-image marker: libjpeg only warns, fills the rest of the picture grey, and the frame
// was used. Each such frame must be dropped for the next whole one. The losses are USB
// packets' sizes (512 and 1024 bytes, 3072 with high-bandwidth transfers), each of which
// libjpeg notices at every place measured. A loss of a few dozen bytes can go unnoticed:
// the decoder then happens to fall back into step and finish the picture with no warning.
TEST_F(CameraTest, MjpegFramesThatLostDataInTheMiddleAreDropped) {
    camera.formats = {V4L2_PIX_FMT_MJPEG};
    camera.sizes = {{320, 240}};
    ASSERT_EQ(open(320, 240), 1);
    const std::vector<std::uint8_t> whole = detailedJpeg(320, 240);
    for (const double at : {0.2, 0.35, 0.5, 0.65, 0.8, 0.9}) {
        for (const std::size_t lost : {std::size_t{512}, std::size_t{1024}, std::size_t{3072}}) {
            ASSERT_LT(static_cast<double>(whole.size()) * at + static_cast<double>(lost),
                      static_cast<double>(whole.size()) - 2);
            std::vector<std::uint8_t> cut = whole;
            const auto from = static_cast<std::ptrdiff_t>(static_cast<double>(whole.size()) * at);
            cut.erase(cut.begin() + from, cut.begin() + from + static_cast<std::ptrdiff_t>(lost));
            FakeFrame f;
            f.planes = {cut};
            camera.script.push_back(f);
        }
    }
    FakeFrame good;
    good.planes = {jpegOf(320, 240, sf::Color(30, 160, 220))};
    camera.script.push_back(good);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(0x1EA0DC, 8));
}

TEST_F(Mjpeg, ZerosAfterTheEndOfTheImageAreAccepted) {
    std::vector<std::uint8_t> padded = jpegOf(64, 48, sf::Color(200, 40, 90));
    padded.resize(padded.size() + 300, 0);  // as UVC cameras fill their payload
    scriptJpeg(padded);
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(0xC8285A, 8));
}

// Example failure is a camera that pads its MJPEG payload after the end-of-image marker with
// other bytes than zeros: every frame was dropped, and the camera gave no picture at all.
TEST_F(Mjpeg, AnyBytesAfterTheEndOfTheImageAreIgnored) {
    const std::vector<std::uint8_t> whole = jpegOf(64, 48, sf::Color(200, 40, 90));
    const std::vector<std::vector<std::uint8_t>> paddings = {
        {0x12, 0x34},
        std::vector<std::uint8_t>(100, 0xFF),
        {0x00, 0x00, 0xFF, 0xD8, 0xFF, 0xD9, 0x55},
    };
    for (const auto& padding : paddings) {
        std::vector<std::uint8_t> padded = whole;
        padded.insert(padded.end(), padding.begin(), padding.end());
        scriptJpeg(padded);
        ASSERT_TRUE(takeFrame()) << padding.size() << " bytes of padding";
        EXPECT_TRUE(allPixels(0xC8285A, 8));
        EXPECT_TRUE(camera.script.empty());  // that very frame
    }
}

TEST_F(Mjpeg, FramesCutShortAreDroppedWhateverFollows) {
    const std::vector<std::uint8_t> whole = jpegOf(64, 48, sf::Color(200, 40, 90));
    for (const std::size_t end : {whole.size() / 2, whole.size() - 2}) {
        for (const int fill : {0x00, 0xFF, 0x55}) {
            std::vector<std::uint8_t> cut(whole.begin(),
                                          whole.begin() + static_cast<std::ptrdiff_t>(end));
            cut.resize(cut.size() + 100, static_cast<std::uint8_t>(fill));
            scriptJpeg(cut);
        }
    }
    scriptJpeg(jpegOf(64, 48, sf::Color(30, 160, 220)));
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(0x1EA0DC, 8));
}

// A progressive JPEG of `width` x `height` in several scans, from TurboJPEG.
std::vector<std::uint8_t> progressiveJpeg(int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(encoder, rgb.data(), width, width * 3, height, TJPF_RGB, &out,
                                   &size, TJSAMP_420, 90, TJFLAG_PROGRESSIVE);
    std::vector<std::uint8_t> bytes;
    if (result == 0) bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(encoder);
    return bytes;
}

// The image's length is found by its markers and segments, not by its last bytes.
TEST(JpegLength, IsTheImageThroughItsEndMarker) {
    const std::vector<std::uint8_t> baseline = jpegOf(64, 48, sf::Color(200, 40, 90));
    const std::vector<std::uint8_t> progressive = progressiveJpeg(64, 48);
    ASSERT_GT(progressive.size(), 100U);
    // A segment that holds marker bytes (an EXIF thumbnail), after the start of the image.
    std::vector<std::uint8_t> withThumbnail = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08,
                                               0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD9};
    withThumbnail.insert(withThumbnail.end(), baseline.begin() + 2, baseline.end());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t expected;
    };
    auto cut = [](const std::vector<std::uint8_t>& v, std::size_t n) {
        return std::vector<std::uint8_t>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    };
    auto padded = [](std::vector<std::uint8_t> v, std::size_t n, std::uint8_t fill) {
        v.resize(v.size() + n, fill);
        return v;
    };
    const std::vector<Case> cases = {
        {"baseline", baseline, baseline.size()},
        {"baseline zeros after", padded(baseline, 300, 0), baseline.size()},
        {"baseline 0xFF after", padded(baseline, 100, 0xFF), baseline.size()},
        {"progressive", progressive, progressive.size()},
        {"progressive junk after", padded(progressive, 7, 0x5A), progressive.size()},
        {"thumbnail", withThumbnail, withThumbnail.size()},
        {"thumbnail, image cut", cut(withThumbnail, withThumbnail.size() / 2), 0},
        {"cut before the end marker", cut(baseline, baseline.size() - 2), 0},
        {"cut inside the end marker", cut(baseline, baseline.size() - 1), 0},
        {"cut in the headers", cut(baseline, 30), 0},
        {"progressive cut between scans", cut(progressive, progressive.size() * 2 / 3), 0},
        {"cut, 0xFF after", padded(cut(baseline, baseline.size() / 2), 100, 0xFF), 0},
        {"no start marker", std::vector<std::uint8_t>(baseline.begin() + 2, baseline.end()), 0},
        {"not a JPEG", std::vector<std::uint8_t>(500, 0x55), 0},
        {"start and end only", {0xFF, 0xD8, 0xFF, 0xD9}, 4},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jpegLength(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
    }
}

TEST_F(Mjpeg, FrameOfAnotherSizeIsDropped) {
    scriptJpeg(jpegOf(32, 24, sf::Color(200, 40, 90)));
    scriptJpeg(jpegOf(64, 48, sf::Color(30, 160, 220)));
    ASSERT_TRUE(takeFrame());
    EXPECT_TRUE(allPixels(0x1EA0DC, 8));
}

}  // namespace
}  // namespace linuxcam::testing
