// The eight exported entry points of a capture library of ours, each handing
// on to the C++ function of the same meaning in the library's namespace,
// behind the exception barrier: nothing thrown ever leaves an entry point.
#pragma once

#include "camera_common/no_throw.h"
#include "capture/capture_library.h"
#include "platform/platform.h"

// Defines ESCAPIDLLVersion, initCOM, countCaptureDevices, getCaptureDeviceName,
// initCapture, deinitCapture, doCapture and isCaptureDone over namespace `ns`'s
// libraryVersion, prepareLibrary, countCameras, cameraName, openCamera,
// closeCamera, requestFrame and frameDone. Use once, in the library's exports file.
// A function that throws counts as failed: 0 from those that return a number, and
// getCaptureDeviceName leaves an empty name.
#define DEFINE_CAPTURE_EXPORTS(ns)                                                            \
    CAPTURE_EXPORT int CAPTURE_CALL ESCAPIDLLVersion() {                                      \
        return camera::noThrow(0, [] { return ns::libraryVersion(); });                       \
    }                                                                                         \
    CAPTURE_EXPORT void CAPTURE_CALL initCOM() {                                              \
        camera::noThrow([] { ns::prepareLibrary(); });                                        \
    }                                                                                         \
    CAPTURE_EXPORT int CAPTURE_CALL countCaptureDevices() {                                   \
        return camera::noThrow(0, [] { return ns::countCameras(); });                         \
    }                                                                                         \
    CAPTURE_EXPORT void CAPTURE_CALL getCaptureDeviceName(unsigned int device, char* name,    \
                                                          int length) {                       \
        const bool named = camera::noThrow(false, [&] {                                       \
            ns::cameraName(device, name, length);                                             \
            return true;                                                                      \
        });                                                                                   \
        if (!named && name != nullptr && length > 0) name[0] = '\0';                          \
    }                                                                                         \
    CAPTURE_EXPORT int CAPTURE_CALL initCapture(unsigned int device, CaptureParams* params) { \
        return camera::noThrow(0, [&] { return ns::openCamera(device, params); });            \
    }                                                                                         \
    CAPTURE_EXPORT void CAPTURE_CALL deinitCapture(unsigned int device) {                     \
        camera::noThrow([&] { ns::closeCamera(device); });                                    \
    }                                                                                         \
    CAPTURE_EXPORT void CAPTURE_CALL doCapture(unsigned int device) {                         \
        camera::noThrow([&] { ns::requestFrame(device); });                                   \
    }                                                                                         \
    CAPTURE_EXPORT int CAPTURE_CALL isCaptureDone(unsigned int device) {                      \
        return camera::noThrow(0, [&] { return ns::frameDone(device); });                     \
    }
