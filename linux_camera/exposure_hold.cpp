// Waiting for the picture's brightness to settle after the stream starts.
#include "linux_camera/exposure_hold.h"

#include <algorithm>
#include <cstdlib>

namespace linuxcam {
namespace {

constexpr std::uint32_t kGridSide = 32;
// What the mean luma of a steady picture may change by, in sampledLuma's units: 1.5 levels
// (sensor noise, lamp flicker) and 3% of the brightness per window, a part of it for a shorter
// time.
constexpr int kNoise = 24;
constexpr int kDriftPercent = 3;

}  // namespace

int sampledLuma(const std::uint32_t* picture, camera::Size size) {
    if (picture == nullptr || size.width == 0 || size.height == 0) return 0;
    const std::uint32_t columns = std::min(size.width, kGridSide);
    const std::uint32_t rows = std::min(size.height, kGridSide);
    std::uint64_t sum = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
        // The middle of each cell of the grid.
        const std::uint64_t y = (std::uint64_t{r} * 2 + 1) * size.height / (rows * 2);
        const std::uint32_t* row = picture + y * size.width;
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint64_t x = (std::uint64_t{c} * 2 + 1) * size.width / (columns * 2);
            const std::uint32_t v = row[x];
            // BT.601 weights in 1/256.
            sum += 77 * ((v >> 16) & 0xFF) + 150 * ((v >> 8) & 0xFF) + 29 * (v & 0xFF);
        }
    }
    return static_cast<int>(sum * 16 / 256 / (std::uint64_t{rows} * columns));
}

void ExposureHold::start(std::int64_t nowNs) {
    startNs_ = nowNs;
    samples_.clear();
}

bool ExposureHold::hold(const std::uint32_t* picture, camera::Size size, std::int64_t nowNs) {
    if (!enabled_ || nowNs - startNs_ >= kLimitNs) return false;
    const int luma = sampledLuma(picture, size);
    // Keep one sample from before the window, the newest such: it is the one to compare with.
    while (samples_.size() >= 2 && samples_[1].ns <= nowNs - kWindowNs) samples_.pop_front();
    bool changing = false;
    if (!samples_.empty()) {
        const Sample& then = samples_.front();
        const std::int64_t span = std::clamp<std::int64_t>(nowNs - then.ns, 0, kWindowNs);
        const std::int64_t brightness = std::max(luma, then.luma);
        const std::int64_t allowed = kNoise + brightness * kDriftPercent / 100 * span / kWindowNs;
        changing = std::abs(luma - then.luma) > allowed;
    }
    samples_.push_back({nowNs, luma});
    return changing;
}

}  // namespace linuxcam
