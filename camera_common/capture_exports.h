// The eight exported entry points of a capture library of ours, each handing
// on to the C++ function of the same meaning in the library's namespace.
#pragma once

#include "capture/capture_library.h"
#include "platform/platform.h"

// Defines ESCAPIDLLVersion, initCOM, countCaptureDevices, getCaptureDeviceName,
// initCapture, deinitCapture, doCapture and isCaptureDone over namespace `ns`'s
// libraryVersion, prepareLibrary, countCameras, cameraName, openCamera,
// closeCamera, requestFrame and frameDone. Use once, in the library's exports file.
#define DEFINE_CAPTURE_EXPORTS(ns)                                                                \
    CAPTURE_EXPORT int CAPTURE_CALL ESCAPIDLLVersion() { return ns::libraryVersion(); }           \
    CAPTURE_EXPORT void CAPTURE_CALL initCOM() { ns::prepareLibrary(); }                          \
    CAPTURE_EXPORT int CAPTURE_CALL countCaptureDevices() { return ns::countCameras(); }          \
    CAPTURE_EXPORT void CAPTURE_CALL getCaptureDeviceName(unsigned int device, char* name,        \
                                                          int length) {                           \
        ns::cameraName(device, name, length);                                                     \
    }                                                                                             \
    CAPTURE_EXPORT int CAPTURE_CALL initCapture(unsigned int device, CaptureParams* params) {     \
        return ns::openCamera(device, params);                                                    \
    }                                                                                             \
    CAPTURE_EXPORT void CAPTURE_CALL deinitCapture(unsigned int device) {                         \
        ns::closeCamera(device);                                                                  \
    }                                                                                             \
    CAPTURE_EXPORT void CAPTURE_CALL doCapture(unsigned int device) { ns::requestFrame(device); } \
    CAPTURE_EXPORT int CAPTURE_CALL isCaptureDone(unsigned int device) {                          \
        return ns::frameDone(device);                                                             \
    }
