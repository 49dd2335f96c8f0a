// The DirectShow library's entry points as C++ functions, for the exports.
#pragma once

#include "capture_interface/capture_interface.h"

namespace dshowcam {

int libraryVersion();
void prepareLibrary();
int countCameras();
// The camera's FriendlyName in UTF-8, NUL-terminated and cut to `length`
// bytes in all without splitting a character.
void cameraName(unsigned int device, char* name, int length);
// 1 when the camera's graph runs into params->targetBuffer, else 0 (bad
// record, no such device, busy, nothing convertible).
int openCamera(unsigned int device, CaptureParams* params);
// Harmless for a device that is not open.
void closeCamera(unsigned int device);
void requestFrame(unsigned int device);
int frameDone(unsigned int device);

}  // namespace dshowcam
