// The eight exported entry points of the DirectShow capture library.
#include "dshow_camera/capture_library.h"
#include "platform/platform.h"

CAPTURE_EXPORT int CAPTURE_CALL ESCAPIDLLVersion() { return dshowcam::libraryVersion(); }
CAPTURE_EXPORT void CAPTURE_CALL initCOM() { dshowcam::prepareLibrary(); }
CAPTURE_EXPORT int CAPTURE_CALL countCaptureDevices() { return dshowcam::countCameras(); }
CAPTURE_EXPORT void CAPTURE_CALL getCaptureDeviceName(unsigned int device, char* name, int length) {
    dshowcam::cameraName(device, name, length);
}
CAPTURE_EXPORT int CAPTURE_CALL initCapture(unsigned int device, CaptureParams* params) {
    return dshowcam::openCamera(device, params);
}
CAPTURE_EXPORT void CAPTURE_CALL deinitCapture(unsigned int device) {
    dshowcam::closeCamera(device);
}
CAPTURE_EXPORT void CAPTURE_CALL doCapture(unsigned int device) { dshowcam::requestFrame(device); }
CAPTURE_EXPORT int CAPTURE_CALL isCaptureDone(unsigned int device) {
    return dshowcam::frameDone(device);
}
