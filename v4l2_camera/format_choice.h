// The V4L2 library's names for the shared frame size and format choice.
#pragma once

#include "camera_common/format_choice.h"

namespace v4l2cam {

using camera::chooseFormat;
using camera::chooseFrameSize;
using camera::FormatOption;
using camera::Fraction;
using camera::nearestInRange;
using camera::shorterInterval;
using camera::Size;
using camera::SizeRange;

}  // namespace v4l2cam
