// The eight exported entry points of the DirectShow capture library.
#include "camera_common/capture_exports.h"
#include "dshow_camera/capture_library.h"

DEFINE_CAPTURE_EXPORTS(dshowcam)
