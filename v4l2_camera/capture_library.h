// The library's entry points as C++ functions, for the exports and the tests.
// The unit tests drive exactly what the exported C entry points do.
#pragma once

#include "capture/capture_library.h"

namespace v4l2cam {

int libraryVersion();
void prepareLibrary();
int countCameras();
// The camera's card name, NUL-terminated and cut to `length` bytes in all.
void cameraName(unsigned int device, char* name, int length);
// 1 when the camera streams into params->targetBuffer, else 0 (bad record,
// no such device, busy, nothing convertible).
int openCamera(unsigned int device, CaptureParams* params);
// Harmless for a device that is not open.
void closeCamera(unsigned int device);
void requestFrame(unsigned int device);
int frameDone(unsigned int device);

}  // namespace v4l2cam
