// The rule of which frame answers a request.
#include "linux_camera/frame_freshness.h"

#include <algorithm>

namespace linuxcam {

bool FrameFreshness::fresh(std::int64_t beganNs, std::int64_t requestNs, std::int64_t intervalNs,
                           int staleFrames) const {
    if (staleFrames >= kMaxStaleFrames) return true;
    if (!taken_) return beganNs >= requestNs;
    // With no known interval there is no slack: the frame must be newer than the last one taken
    // and must begin at or after the request.
    if (intervalNs <= 0) return beganNs > lastBeganNs_ && beganNs >= requestNs;
    // The last conversion time is clamped to 0..interval. For example, a 33 ms interval with a 50
    // ms conversion gives 33, so a frame that began up to 66 ms before the request still passes.
    const std::int64_t handover = std::clamp<std::int64_t>(lastConversionNs_, 0, intervalNs);
    return beganNs > lastBeganNs_ && beganNs >= requestNs - intervalNs - handover;
}

}  // namespace linuxcam
