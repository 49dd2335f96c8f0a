// The library's own settings, read from its environment, for every session of either back end.
#pragma once

#include <cstdint>

namespace linuxcam {

struct SessionSettings {
    // ESCAPI_V4L2_PIXELFORMAT: a four-character code to use when the camera
    // offers it, e.g. NV12; 0 for the library's own choice.
    std::uint32_t preferredFormat = 0;
    // ESCAPI_V4L2_LOG: negotiation and frame timing on standard error.
    bool log = false;
    // ESCAPI_V4L2_EXPOSURE_HOLD (0 turns it off): hold requested frames back while the
    // picture's brightness still settles after the stream starts.
    bool exposureHold = true;

    static SessionSettings fromEnvironment();
};

}  // namespace linuxcam
