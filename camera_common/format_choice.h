// Choosing the frame size and pixel format to ask a camera for, shared by the
// capture libraries. The size that shows the most of the view at the request's
// size (see chooseFrameSize), then the format with the highest frame rate there.
// Pixel formats are the caller's own codes.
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

// The share of a camera's view that may be cut away without a word: a size whose aspect ratio
// is this close to the request's counts as the request's own (1366 x 768 counts as 16:9, losing
// 0.1%; 1280 x 1024 does not count as 4:3, losing 6.25%).
inline constexpr double kToleratedViewLoss = 0.05;
// The most a picture of the request's aspect ratio is scaled up before a crop that loses more
// of the view is taken instead (640 x 480 for 800 x 600 is scaled up 1.25 times).
inline constexpr double kToleratedUpscale = 1.5;

// The centred largest part of `source` at `target`'s aspect ratio, each side rounded to the
// nearest pixel and at least 1: all of `source` when the aspect ratios agree.
Size keptPart(Size source, Size target);

// How the picture of one camera size fills a request.
struct SizeFit {
    Size kept;            // keptPart(size, request)
    double viewLost = 0;  // the share of the size's picture cut away, 0 to 1
    double upscale = 0;   // how much `kept` is scaled up to the request; below 1: down
};
SizeFit sizeFit(Size size, Size request);

// Of the offered sizes, the one to ask for; the picture is then cropped to
// keptPart and scaled to `request`. In this order:
//  1. the exact size;
//  2. a size of the request's aspect ratio (within kToleratedViewLoss) that
//     covers it, the smallest: scaled down, the whole view;
//  3. one of that aspect ratio scaled up by at most kToleratedUpscale, the
//     largest: the whole view, a little softer;
//  4. one of another aspect ratio, cropped, that covers the request or is
//     scaled up by at most kToleratedUpscale: the one that loses the least of
//     the view, then one that covers (the smallest), then the least scaled up;
//  5. the rest, all scaled up by more: the one scaled up the least (the most of
//     the camera's detail), then the one that loses the least.
// Sizes of a side 0 are ignored; nothing when nothing is left.
std::optional<Size> chooseFrameSize(const std::vector<Size>& offered, Size request);

// The option to ask for: at the chosen size, the highest frame rate, then the
// lowest rank.
std::optional<FormatOption> chooseFormat(const std::vector<FormatOption>& options, Size request);

}  // namespace camera
