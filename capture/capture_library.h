// Binding to the capture library, which is loaded by name at run time: its
// binary interface (entry points and the CaptureParams record) and the
// process-wide table of its entry points.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Interface version that the program accepts, and no other.
constexpr int kCaptureInterfaceVersion = 0x200;

// Describes one capture to initCapture. The library writes each frame into
// targetBuffer as width x height words 0x00RRGGBB, rows from the top.
struct CaptureParams {
    std::uint32_t* targetBuffer;
    std::int32_t width;
    std::int32_t height;
};

// Signatures of the capture library's entry points (C calling convention).
using CountCaptureDevicesFn = int(CAPTURE_CALL*)();
using InitCaptureFn = int(CAPTURE_CALL*)(unsigned int device, CaptureParams* params);
using DeinitCaptureFn = void(CAPTURE_CALL*)(unsigned int device);
using DoCaptureFn = void(CAPTURE_CALL*)(unsigned int device);
using IsCaptureDoneFn = int(CAPTURE_CALL*)(unsigned int device);
using InitComFn = void(CAPTURE_CALL*)();
using GetCaptureDeviceNameFn = void(CAPTURE_CALL*)(unsigned int device, char* name, int length);
using EscapiDllVersionFn = int(CAPTURE_CALL*)();

struct CaptureEntryPoints {
    CountCaptureDevicesFn countCaptureDevices = nullptr;
    InitCaptureFn initCapture = nullptr;
    DeinitCaptureFn deinitCapture = nullptr;
    DoCaptureFn doCapture = nullptr;
    IsCaptureDoneFn isCaptureDone = nullptr;
    InitComFn initCOM = nullptr;
    GetCaptureDeviceNameFn getCaptureDeviceName = nullptr;
    EscapiDllVersionFn ESCAPIDLLVersion = nullptr;
};

// Filled by setupCaptureLibrary; lives until the process ends.
extern CaptureEntryPoints captureEntryPoints;

// Loads the capture library, accepts it only when all eight entry points are
// present and it reports kCaptureInterfaceVersion, prepares it and returns its
// device count. Returns 0 when the library is missing or refused. Prints nothing.
int setupCaptureLibrary();
