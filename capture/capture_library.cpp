// Run-time binding of the capture library: load, look up all entry points,
// check the version, prepare, count devices.
#include "capture/capture_library.h"

#include <cstddef>
#include <type_traits>

// The library reads the record through its own declaration of it: three
// 32-bit fields with nothing between them on the 32-bit target.
static_assert(sizeof(void*) != 4 || sizeof(CaptureParams) == 12, "CaptureParams must be 12 bytes");
static_assert(offsetof(CaptureParams, targetBuffer) == 0, "targetBuffer must come first");
static_assert(sizeof(void*) != 4 || offsetof(CaptureParams, width) == 4, "width at offset 4");
static_assert(sizeof(void*) != 4 || offsetof(CaptureParams, height) == 8, "height at offset 8");

// The library's entry points follow the C calling convention (cdecl on 32-bit
// Windows): the caller pops the arguments, and the names are exported undecorated.
#define CAPTURE_C_TYPE(Fn, Signature) \
    static_assert(std::is_same_v<Fn, Signature>, #Fn " must use the C calling convention")
CAPTURE_C_TYPE(CountCaptureDevicesFn, int(CAPTURE_C_CONVENTION*)());
CAPTURE_C_TYPE(InitCaptureFn, int(CAPTURE_C_CONVENTION*)(unsigned int, CaptureParams*));
CAPTURE_C_TYPE(DeinitCaptureFn, void(CAPTURE_C_CONVENTION*)(unsigned int));
CAPTURE_C_TYPE(DoCaptureFn, void(CAPTURE_C_CONVENTION*)(unsigned int));
CAPTURE_C_TYPE(IsCaptureDoneFn, int(CAPTURE_C_CONVENTION*)(unsigned int));
CAPTURE_C_TYPE(InitComFn, void(CAPTURE_C_CONVENTION*)());
CAPTURE_C_TYPE(GetCaptureDeviceNameFn, void(CAPTURE_C_CONVENTION*)(unsigned int, char*, int));
CAPTURE_C_TYPE(EscapiDllVersionFn, int(CAPTURE_C_CONVENTION*)());
#undef CAPTURE_C_TYPE

CaptureEntryPoints captureEntryPoints;

namespace {

// The library stays loaded until the process ends, whether it was accepted or not.
platform::SharedLibrary& loadedCaptureLibrary() {
    static platform::SharedLibrary library;
    return library;
}

template <typename Fn>
bool lookUp(const platform::SharedLibrary& library, const char* name, Fn& entry) {
    entry = reinterpret_cast<Fn>(library.symbol(name));
    return entry != nullptr;
}

}  // namespace

int setupCaptureLibrary() {
    platform::SharedLibrary& library = loadedCaptureLibrary();
    if (!library) library = platform::SharedLibrary::load(platform::captureLibraryFileName());
    if (!library) return 0;

    CaptureEntryPoints& e = captureEntryPoints;
    // Every entry point is looked up and stored, even after one is missing.
    bool complete = lookUp(library, "countCaptureDevices", e.countCaptureDevices);
    complete &= lookUp(library, "initCapture", e.initCapture);
    complete &= lookUp(library, "deinitCapture", e.deinitCapture);
    complete &= lookUp(library, "doCapture", e.doCapture);
    complete &= lookUp(library, "isCaptureDone", e.isCaptureDone);
    complete &= lookUp(library, "initCOM", e.initCOM);
    complete &= lookUp(library, "getCaptureDeviceName", e.getCaptureDeviceName);
    complete &= lookUp(library, "ESCAPIDLLVersion", e.ESCAPIDLLVersion);
    if (!complete) return 0;

    if (e.ESCAPIDLLVersion() != kCaptureInterfaceVersion) return 0;
    e.initCOM();
    return e.countCaptureDevices();
}
