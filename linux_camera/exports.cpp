// The eight exported entry points of the V4L2 capture library.
#include "camera_common/capture_exports.h"
#include "camera_common/library_functions.h"

DEFINE_CAPTURE_EXPORTS(linuxcam)
