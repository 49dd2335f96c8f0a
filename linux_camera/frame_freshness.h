// Which frame may answer a frame request, the same for both back ends.
//
// The first request after the stream starts takes only a frame that the camera began after the
// request: whatever was waiting then shows the moment before the program asked. Each later
// request also takes a frame that began up to one frame interval before it, and before that by
// as long as converting the frame taken last took (one more interval at most), as long as that
// frame is newer than the one taken last: the camera began it while the previous frame was
// still being converted and handed over, so no newer one could have been had, and refusing it
// would cost a second interval for every frame whenever the hand-over takes a noticeable share
// of one, or once in a while takes longer than one. The program's own time between requests
// is not forgiven: a frame older than that is refused, and the next one waited for.
#pragma once

#include <cstdint>

namespace linuxcam {

// Frames refused as older in a row, after which their time stamps are not trusted (a stamp
// from another clock) and the next frame is taken.
constexpr int kMaxStaleFrames = 8;

// What the rule remembers of the stream: when the frame taken last began.
class FrameFreshness {
  public:
    // The stream (re)started: nothing taken yet.
    void reset() { taken_ = false; }
    // Whether a frame that began at `beganNs` may answer a request made at `requestNs`, with
    // frames `intervalNs` apart (0 when unknown), after `staleFrames` frames were refused in a
    // row for this request. All times in CLOCK_MONOTONIC nanoseconds.
    bool fresh(std::int64_t beganNs, std::int64_t requestNs, std::int64_t intervalNs,
               int staleFrames) const;
    // The frame that began at `beganNs` was taken for a request (handed over, or held back);
    // converting it took `conversionNs`.
    void taken(std::int64_t beganNs, std::int64_t conversionNs) {
        taken_ = true;
        lastBeganNs_ = beganNs;
        lastConversionNs_ = conversionNs;
    }
    bool anyTaken() const { return taken_; }

  private:
    bool taken_ = false;
    std::int64_t lastBeganNs_ = 0;
    std::int64_t lastConversionNs_ = 0;
};

}  // namespace linuxcam
