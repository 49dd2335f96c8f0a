// The line that says how much of the camera's view a crop cut away, shared by the capture
// libraries: the picture is always the size asked for, so a camera without a size of that
// aspect ratio loses the sides or the top and bottom, and the user is told.
#pragma once

#include <string>

#include "camera_common/format_choice.h"

namespace camera {

// When the picture of a camera of `size` loses more than kToleratedViewLoss of its view to
// fill `request`, the line that says so, without a prefix:
// "no 800x600 mode; cropped 1280x720 to 960x720 (25% of the width lost) and scaled to 800x600".
// Empty when it loses no more.
std::string cropNotice(Size size, Size request);

// Writes cropNotice(size, request), after `prefix` ("escapi-v4l2: /dev/video0: "), as one line
// on standard error; nothing when it is empty.
void reportCrop(const std::string& prefix, Size size, Size request);

}  // namespace camera
