// The layout arithmetic of raw frames, from a table: strides, plane offsets with and without a
// crop, the bytes each buffer plane must hold, and the layouts that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_camera/frame_converter.h"

namespace linuxcam {
namespace {

struct LayoutCase {
    const char* name;
    std::uint32_t pixelFormat;
    camera::Size size;
    std::vector<std::uint32_t> bytesPerLine;  // one per buffer plane
    CropRect crop;                            // width and height 0: the whole frame
    std::vector<RawLayout::Plane> planes;     // expected, in libswscale's order
    std::vector<std::size_t> required;        // expected, per buffer plane
    std::string error;                        // expected; empty when the layout is usable
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, PlaceEveryPlane) {
    const LayoutCase& c = GetParam();
    FrameFormat format;
    format.pixelFormat = c.pixelFormat;
    format.width = c.size.width;
    format.height = c.size.height;
    format.planeCount = static_cast<std::uint32_t>(c.bytesPerLine.size());
    for (std::size_t p = 0; p < c.bytesPerLine.size(); ++p) {
        format.planes[p].bytesPerLine = c.bytesPerLine[p];
    }
    CropRect crop = c.crop;
    if (crop.width == 0) crop = {0, 0, c.size.width, c.size.height};
    const RawLayout layout = rawLayout(format, crop);
    EXPECT_EQ(layout.error, c.error);
    ASSERT_EQ(layout.planes.size(), c.planes.size());
    for (std::size_t p = 0; p < c.planes.size(); ++p) {
        EXPECT_EQ(layout.planes[p].memoryPlane, c.planes[p].memoryPlane) << "plane " << p;
        EXPECT_EQ(layout.planes[p].offset, c.planes[p].offset) << "plane " << p;
        EXPECT_EQ(layout.planes[p].stride, c.planes[p].stride) << "plane " << p;
    }
    for (std::size_t m = 0; m < VIDEO_MAX_PLANES; ++m) {
        EXPECT_EQ(layout.required[m], m < c.required.size() ? c.required[m] : 0) << "plane " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Layouts,
    ::testing::ValuesIn(std::vector<LayoutCase>{
        {"Yuyv", V4L2_PIX_FMT_YUYV, {64, 48}, {128}, {}, {{0, 0, 128}}, {6144}, ""},
        // Rows padded to 144 bytes; the crop starts 6 rows down and 8 pixels in.
        {"YuyvPaddedCropped",
         V4L2_PIX_FMT_YUYV,
         {64, 48},
         {144},
         {8, 6, 48, 36},
         {{0, 6 * 144 + 16, 144}},
         {144 * 47 + 128},
         ""},
        {"Nv12", V4L2_PIX_FMT_NV12, {64, 48}, {64}, {}, {{0, 0, 64}, {0, 3072, 64}}, {4608}, ""},
        // bytesperline 0: the luma row, and chroma strides half of it.
        {"Yuv420WithoutBytesPerLine",
         V4L2_PIX_FMT_YUV420,
         {64, 48},
         {0},
         {},
         {{0, 0, 64}, {0, 3072, 32}, {0, 3840, 32}},
         {4608},
         ""},
        {"Yvu420ChromaSwapped",
         V4L2_PIX_FMT_YVU420,
         {64, 48},
         {64},
         {},
         {{0, 0, 64}, {0, 3840, 32}, {0, 3072, 32}},
         {4608},
         ""},
        {"Yuv422pWithoutBytesPerLine",
         V4L2_PIX_FMT_YUV422P,
         {64, 48},
         {0},
         {},
         {{0, 0, 64}, {0, 3072, 32}, {0, 4608, 32}},
         {6144},
         ""},
        // The crop's chroma starts a chroma row and a chroma sample in.
        {"Yuv420Cropped",
         V4L2_PIX_FMT_YUV420,
         {64, 48},
         {64},
         {2, 2, 60, 44},
         {{0, 2 * 64 + 2, 64}, {0, 3072 + 32 + 1, 32}, {0, 3840 + 32 + 1, 32}},
         {4608},
         ""},
        {"Nv12mTwoBuffers",
         V4L2_PIX_FMT_NV12M,
         {64, 48},
         {72, 72},
         {},
         {{0, 0, 72}, {1, 0, 72}},
         {72 * 47 + 64, 72 * 23 + 64},
         ""},
        {"Rgb24", V4L2_PIX_FMT_RGB24, {640, 480}, {1920}, {}, {{0, 0, 1920}}, {921600}, ""},
        {"Nv12mInOneBuffer",
         V4L2_PIX_FMT_NV12M,
         {64, 48},
         {64},
         {},
         {},
         {},
         "unexpected number of buffer planes"},
        {"RowsShorterThanThePicture",
         V4L2_PIX_FMT_YUYV,
         {64, 48},
         {100},
         {},
         {},
         {},
         "bytesperline shorter than a row"},
        // 15 rows of 2^29 bytes: more than 32 bits, which a 32-bit size_t would wrap.
        {"LargerThanABuffer",
         V4L2_PIX_FMT_YUYV,
         {64, 16},
         {1U << 29},
         {},
         {},
         {},
         "frame larger than a buffer can hold"},
        {"NotRaw", V4L2_PIX_FMT_MJPEG, {64, 48}, {0}, {}, {}, {}, "no conversion from MJPG"},
    }),
    [](const ::testing::TestParamInfo<LayoutCase>& c) { return c.param.name; });

}  // namespace
}  // namespace linuxcam
