// The eight exported entry points of the V4L2 capture library.
#include "camera_common/capture_exports.h"
#include "v4l2_camera/capture_library.h"

DEFINE_CAPTURE_EXPORTS(v4l2cam)
