// The exported entry points of a capture library of ours, made from the interface's list: each
// hands on to the C++ function of the same meaning in the library's namespace, behind the
// exception barrier of no_throw.h.
#pragma once

#include "camera_common/no_throw.h"
#include "capture_interface/capture_interface.h"

namespace camera {

// What an entry point gives its caller when its work threw: 0 from those that return a number.
template <typename Fn>
struct EntryFailure;
template <typename Result, typename... Args>
struct EntryFailure<Result(CAPTURE_CALL*)(Args...)> {
    static Result result(Args...) { return Result(); }
};
// getCaptureDeviceName leaves an empty name: a part-written one must not reach the caller.
template <>
struct EntryFailure<GetCaptureDeviceNameFn> {
    static void result(unsigned int, char* name, int length) {
        if (name != nullptr && length > 0) name[0] = '\0';
    }
};

}  // namespace camera

#define CAPTURE_DEFINE_EXPORT(name, Fn, Result, Params, Args, libraryFunction)                  \
    CAPTURE_EXPORT Result CAPTURE_CALL name Params noexcept {                                   \
        return camera::noThrowOr([&] { return capture_exports_library::libraryFunction Args; }, \
                                 [&] { return camera::EntryFailure<Fn>::result Args; });        \
    }

// Defines the eight entry points over namespace `ns`'s functions of the names the list gives
// (libraryVersion, prepareLibrary, countCameras, cameraName, openCamera, closeCamera,
// requestFrame, frameDone). Use once, in the library's exports file.
#define DEFINE_CAPTURE_EXPORTS(ns)          \
    namespace capture_exports_library = ns; \
    CAPTURE_ENTRY_POINTS(CAPTURE_DEFINE_EXPORT)
