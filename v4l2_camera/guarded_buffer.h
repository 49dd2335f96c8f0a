// The V4L2 library's names for the shared guarded buffer.
#pragma once

#include "camera_common/guarded_buffer.h"

namespace v4l2cam {

using camera::GuardedBuffer;
using camera::pageSize;
using camera::wholePages;

}  // namespace v4l2cam
