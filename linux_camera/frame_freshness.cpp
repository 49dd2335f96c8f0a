// The rule of which frame answers a request.
#include "linux_camera/frame_freshness.h"

#include <algorithm>

namespace linuxcam {

bool FrameFreshness::fresh(std::int64_t beganNs, std::int64_t requestNs, std::int64_t intervalNs,
                           int staleFrames) const {
    if (staleFrames >= kMaxStaleFrames) return true;
    if (!taken_) return beganNs >= requestNs;
    return beganNs > lastBeganNs_ && beganNs >= requestNs - std::max<std::int64_t>(intervalNs, 0);
}

}  // namespace linuxcam
