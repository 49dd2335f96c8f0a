// Holds requested frames back while the picture is still getting brighter or darker after the
// stream starts. A webcam's automatic exposure and white balance take 0.5 to 2 s to settle
// once it streams, while ten frames at 30 frames a second take a third of a second; the
// library sees every frame, so it waits until the picture has stopped changing. It measures
// the mean luma of a sparse grid of the converted picture (at most 32 x 32 points), compares
// it with that of the frame taken about 200 ms earlier (the oldest one while the stream is
// younger), and holds a frame back while they differ by more than noise and flicker do; from
// 2.5 s after the stream started on, nothing is held. A camera whose picture is steady loses
// no frame: the first frame has nothing to compare with and is taken, every later one
// matches the one before.
#pragma once

#include <cstdint>
#include <deque>

#include "camera_common/format_choice.h"

namespace linuxcam {

// The mean luma of a sparse grid of points of a width x height picture of 0x00RRGGBB words, in
// 1/16 of a level (0 to 255 * 16).
int sampledLuma(const std::uint32_t* picture, camera::Size size);

class ExposureHold {
  public:
    // From this long after the stream started, no frame is held back: well inside the
    // program's per-frame deadline.
    static constexpr std::int64_t kLimitNs = 2500000000;
    // The picture's change is measured over this long: a few frames at the usual rates, so
    // that a camera that changes its exposure every few frames is seen to still change.
    static constexpr std::int64_t kWindowNs = 200000000;

    explicit ExposureHold(bool enabled) : enabled_(enabled) {}

    // The stream started at `nowNs` (CLOCK_MONOTONIC): what was measured before is forgotten.
    void start(std::int64_t nowNs);
    // Measures `picture`, a frame just converted at `nowNs`; true when it must be held back
    // because the picture still changes.
    bool hold(const std::uint32_t* picture, camera::Size size, std::int64_t nowNs);

  private:
    struct Sample {
        std::int64_t ns;
        int luma;  // sampledLuma's units
    };

    bool enabled_;
    std::int64_t startNs_ = 0;
    std::deque<Sample> samples_;  // oldest first; one at most from before the window
};

}  // namespace linuxcam
