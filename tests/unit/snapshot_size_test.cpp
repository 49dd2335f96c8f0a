// Which frame sizes can be captured: positive, and countable in 32 bits of bytes.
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
                    SizeCase{65535, 16384, true},                              // 4 GiB - 256 KiB
                    SizeCase{65536, 16384, false},                             // exactly 4 GiB
                    SizeCase{1073741823, 1, true}, SizeCase{1073741824, 1, false},
                    SizeCase{70000, 70000, false}, SizeCase{3840, 2160, true}));

}  // namespace
