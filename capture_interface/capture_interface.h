// The binary interface between the program and a capture library that it loads by name at run
// time: the interface version, the record that describes a capture, the calling convention,
// and the one list of the eight entry points. The program's loader, our libraries' exports,
// their export map and every check of the exports are made from that list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/linkage.h"

// The interface version that the program accepts, and no other.
constexpr int kCaptureInterfaceVersion = 0x200;

// Describes one capture to initCapture. The library writes each frame into
// targetBuffer as width x height words 0x00RRGGBB, rows from the top.
struct CaptureParams {
    std::uint32_t* targetBuffer;
    std::int32_t width;
    std::int32_t height;
};

// Holds a record's layout against the library's own declaration of it: three 32-bit fields
// with nothing between them on a 32-bit target.
template <typename Record>
constexpr bool captureParamsLayoutHolds() {
    static_assert(sizeof(void*) != 4 || sizeof(Record) == 12, "CaptureParams must be 12 bytes");
    static_assert(std::is_same_v<decltype(Record::targetBuffer), std::uint32_t*>,
                  "targetBuffer must point to 32-bit words");
    static_assert(std::is_same_v<decltype(Record::width), std::int32_t>,
                  "width must be a signed 32-bit integer");
    static_assert(std::is_same_v<decltype(Record::height), std::int32_t>,
                  "height must be a signed 32-bit integer");
    static_assert(offsetof(Record, targetBuffer) == 0, "targetBuffer must come first");
    static_assert(sizeof(void*) != 4 || offsetof(Record, width) == 4, "width at offset 4");
    static_assert(sizeof(void*) != 4 || offsetof(Record, height) == 8, "height at offset 8");
    return true;
}
static_assert(captureParamsLayoutHolds<CaptureParams>());

// Every entry point follows the C calling convention, so that the names are exported
// undecorated and a call made through the program's pointer types fits the library's code.
#ifndef CAPTURE_CALL
#define CAPTURE_CALL PLATFORM_C_CALL
#endif
#define CAPTURE_EXPORT extern "C" PLATFORM_EXPORT

// The entry points, in the order in which the program looks them up:
// X(name, FunctionPointerType, Result, (parameters), (arguments), libraryFunction).
// `libraryFunction` names the C++ function in each of our libraries' namespaces that does
// the entry point's work (declared in camera_common/library_functions.h; capture_exports.h
// binds the two).
#define CAPTURE_ENTRY_POINTS(X)                                                           \
    X(countCaptureDevices, CountCaptureDevicesFn, int, (), (), countCameras)              \
    X(initCapture, InitCaptureFn, int, (unsigned int device, CaptureParams* params),      \
      (device, params), openCamera)                                                       \
    X(deinitCapture, DeinitCaptureFn, void, (unsigned int device), (device), closeCamera) \
    X(doCapture, DoCaptureFn, void, (unsigned int device), (device), requestFrame)        \
    X(isCaptureDone, IsCaptureDoneFn, int, (unsigned int device), (device), frameDone)    \
    X(initCOM, InitComFn, void, (), (), prepareLibrary)                                   \
    X(getCaptureDeviceName, GetCaptureDeviceNameFn, void,                                 \
      (unsigned int device, char* name, int length), (device, name, length), cameraName)  \
    X(ESCAPIDLLVersion, EscapiDllVersionFn, int, (), (), libraryVersion)

// The entry points' pointer types, each held against the C calling convention.
#define CAPTURE_DECLARE_TYPE(name, Fn, Result, Params, Args, libraryFunction) \
    using Fn = Result(CAPTURE_CALL*) Params;                                  \
    static_assert(std::is_same_v<Fn, Result(PLATFORM_C_CALL*) Params>,        \
                  #Fn " must use the C calling convention");
CAPTURE_ENTRY_POINTS(CAPTURE_DECLARE_TYPE)
#undef CAPTURE_DECLARE_TYPE

// The entry points' exported names, in the same order.
#define CAPTURE_NAME(name, ...) #name,
inline constexpr const char* kCaptureEntryPointNames[] = {CAPTURE_ENTRY_POINTS(CAPTURE_NAME)};
#undef CAPTURE_NAME
