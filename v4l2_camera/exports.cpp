// The eight exported entry points of the V4L2 capture library.
#include "platform/platform.h"
#include "v4l2_camera/capture_library.h"

CAPTURE_EXPORT int CAPTURE_CALL ESCAPIDLLVersion() { return v4l2cam::libraryVersion(); }
CAPTURE_EXPORT void CAPTURE_CALL initCOM() { v4l2cam::prepareLibrary(); }
CAPTURE_EXPORT int CAPTURE_CALL countCaptureDevices() { return v4l2cam::countCameras(); }
CAPTURE_EXPORT void CAPTURE_CALL getCaptureDeviceName(unsigned int device, char* name, int length) {
    v4l2cam::cameraName(device, name, length);
}
CAPTURE_EXPORT int CAPTURE_CALL initCapture(unsigned int device, CaptureParams* params) {
    return v4l2cam::openCamera(device, params);
}
CAPTURE_EXPORT void CAPTURE_CALL deinitCapture(unsigned int device) {
    v4l2cam::closeCamera(device);
}
CAPTURE_EXPORT void CAPTURE_CALL doCapture(unsigned int device) { v4l2cam::requestFrame(device); }
CAPTURE_EXPORT int CAPTURE_CALL isCaptureDone(unsigned int device) {
    return v4l2cam::frameDone(device);
}
