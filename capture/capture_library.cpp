// Run-time binding of the capture library: load, look up all entry points,
// check the version, prepare, count devices.
#include "capture/capture_library.h"

#include "platform/shared_library.h"

CaptureEntryPoints captureEntryPoints;

namespace {

// The library stays loaded until the process ends, whether it was accepted or not.
platform::SharedLibrary& loadedCaptureLibrary() {
    static platform::SharedLibrary library;
    return library;
}

template <typename Fn>
bool lookUp(const platform::SharedLibrary& library, const char* name, Fn& entry) {
    entry = library.function<Fn>(name);
    return entry != nullptr;
}

}  // namespace

int setupCaptureLibrary() {
    platform::SharedLibrary& library = loadedCaptureLibrary();
    if (!library) library = platform::SharedLibrary::load(platform::captureLibraryFileName());
    if (!library) return 0;

    CaptureEntryPoints& e = captureEntryPoints;
    // Every entry point is looked up and stored, even after one is missing.
    bool complete = true;
#define CAPTURE_LOOK_UP(name, ...) complete &= lookUp(library, #name, e.name);
    CAPTURE_ENTRY_POINTS(CAPTURE_LOOK_UP)
#undef CAPTURE_LOOK_UP
    if (!complete) return 0;

    if (e.ESCAPIDLLVersion() != kCaptureInterfaceVersion) return 0;
    e.initCOM();
    return e.countCaptureDevices();
}
