// Choosing the frame size and pixel format to ask a camera for, shared by the
// capture libraries. The size closest to the request, then the format with the
// highest frame rate there. Pixel formats are the caller's own codes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace camera {

// The widest and tallest camera frame the libraries take: no camera comes near (8K is 7680 x
// 4320). A frame of this side, at 4 bytes a pixel, is 1 GiB: every size product of its layout
// fits a 32-bit size_t and an int, as libswscale and libv4lconvert need.
inline constexpr std::uint32_t kMaxFrameSide = 16384;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size& other) const {
        return width == other.width && height == other.height;
    }
};

// A frame interval in seconds, numerator / denominator; 0/0 when unknown.
struct Fraction {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    bool known() const { return numerator != 0 && denominator != 0; }
};

// True when interval `a` is shorter (a faster frame rate) than `b`; an
// unknown interval is never shorter than a known one.
bool shorterInterval(const Fraction& a, const Fraction& b);

// A stepwise or continuous range of sizes, as VIDIOC_ENUM_FRAMESIZES gives it.
struct SizeRange {
    Size min;
    Size max;
    Size step;
};

// The size of `range` nearest to `request`: clamped into the range, then
// moved onto its step grid.
Size nearestInRange(const SizeRange& range, Size request);

// What the camera offers: one pixel format at one size, with its fastest
// frame interval. `rank` orders the formats we would rather convert (lower
// first) when the frame rates tie.
struct FormatOption {
    std::uint32_t pixelFormat = 0;
    Size size;
    Fraction fastestInterval;
    int rank = 0;
};

// Of the offered sizes, the one nearest to `request`: the exact size when
// offered; else the smallest that covers the request at its aspect ratio;
// else the smallest that covers it at another aspect ratio (the centre is
// cropped); else the largest, which comes closest to covering it.
std::optional<Size> chooseFrameSize(const std::vector<Size>& offered, Size request);

// The option to ask for: at the chosen size, the highest frame rate, then the
// lowest rank.
std::optional<FormatOption> chooseFormat(const std::vector<FormatOption>& options, Size request);

}  // namespace camera
