// The settings every session of the library reads from its environment.
#include "linux_camera/session_settings.h"

#include <cstdlib>
#include <cstring>

#include "linux_camera/v4l2/v4l2_device.h"

namespace linuxcam {

// Reads the three variables afresh on every call, so a change to the environment shows in the next
// session.
SessionSettings SessionSettings::fromEnvironment() {
    SessionSettings settings;
    if (const char* text = std::getenv("ESCAPI_V4L2_PIXELFORMAT")) {
        settings.preferredFormat = fourccFromText(text);
    }
    const char* log = std::getenv("ESCAPI_V4L2_LOG");
    // Logging is on only when the variable is set, not empty and not exactly "0": "1" or "yes"
    // turn it on, and "" or "0" leave it off.
    settings.log = log != nullptr && *log != '\0' && std::strcmp(log, "0") != 0;
    const char* hold = std::getenv("ESCAPI_V4L2_EXPOSURE_HOLD");
    // The hold is off only for exactly "0"; unset, "" or any other text keep it on.
    settings.exposureHold = hold == nullptr || std::strcmp(hold, "0") != 0;
    return settings;
}

}  // namespace linuxcam
