// Our capture libraries' entry points as C++ functions, declared in each library's namespace
// from the interface's list (its libraryFunction column): the exports hand on to them
// (capture_exports.h), and the unit tests and fuzzers drive exactly what the exported C entry
// points do by calling them directly. Beyond the entry points' meaning:
//   cameraName   writes the camera's name, NUL-terminated and cut to `length` bytes in all;
//   openCamera   is 1 when the camera delivers into params->targetBuffer, else 0 (bad record,
//                no such device, busy, nothing convertible);
//   closeCamera  is harmless for a device that is not open.
#pragma once

#include "capture_interface/capture_interface.h"

#define CAPTURE_DECLARE_LIBRARY_FUNCTION(name, Fn, Result, Params, Args, libraryFunction) \
    Result libraryFunction Params;

// Over V4L2 and PipeWire (Linux).
namespace linuxcam {
CAPTURE_ENTRY_POINTS(CAPTURE_DECLARE_LIBRARY_FUNCTION)
}  // namespace linuxcam

// Over DirectShow (Windows).
namespace dshowcam {
CAPTURE_ENTRY_POINTS(CAPTURE_DECLARE_LIBRARY_FUNCTION)
}  // namespace dshowcam

#undef CAPTURE_DECLARE_LIBRARY_FUNCTION
