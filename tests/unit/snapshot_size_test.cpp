// Which frame sizes can be captured: positive, and within what every encoder writes.
#include <gtest/gtest.h>

#include "capture/snapshot.h"

namespace {

struct SizeCase {
    std::uint32_t width, height;
    bool usable;
};

class CaptureSizeUsable : public testing::TestWithParam<SizeCase> {};

TEST_P(CaptureSizeUsable, Decides) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(captureSizeUsable(c.width, c.height), c.usable) << c.width << " x " << c.height;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureSizeUsable,
    testing::Values(SizeCase{320, 240, true}, SizeCase{1, 1, true}, SizeCase{0, 240, false},
                    SizeCase{320, 0, false}, SizeCase{0xFFFFFFFFu, 1, false},  // -1
                    SizeCase{0x80000000u, 1, false},                           // INT_MIN
                    SizeCase{16384, 16384, true},   // 2^28 pixels, 1 GiB of picture
                    SizeCase{16384, 16385, false},  // one row more
                    SizeCase{65535, 4096, true},    // the widest side
                    SizeCase{65536, 1, false},      // wider than JPEG and TGA can say
                    SizeCase{1, 65536, false},      // taller than that
                    SizeCase{32768, 16385, false},  // 2 GiB + 128 KiB of picture
                    SizeCase{65535, 16384, false},  // 4 GiB - 256 KiB
                    SizeCase{70000, 70000, false}, SizeCase{3840, 2160, true},
                    SizeCase{7680, 4320, true}));

// JPEG sides stop at what decoders read; the other formats go on to 65535.
TEST(CaptureSizeUsable, JpegSidesStopAt65500) {
    EXPECT_TRUE(captureSizeUsable(65500, 16, PictureFormat::Jpeg));
    EXPECT_TRUE(captureSizeUsable(16, 65500, PictureFormat::Jpeg));
    EXPECT_FALSE(captureSizeUsable(65501, 16, PictureFormat::Jpeg));
    EXPECT_FALSE(captureSizeUsable(16, 65501, PictureFormat::Jpeg));
    for (PictureFormat other :
         {PictureFormat::Png, PictureFormat::Bmp, PictureFormat::Tga, PictureFormat::Unknown}) {
        EXPECT_TRUE(captureSizeUsable(65535, 16, other));
    }
}

}  // namespace
