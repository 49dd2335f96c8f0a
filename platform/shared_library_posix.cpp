// POSIX side of the platform layer: run-time loading with dlopen/dlsym.
#include <dlfcn.h>

#include <string>

#include "platform/shared_library.h"

namespace platform {

const char* captureLibraryFileName() { return "libescapi.so"; }

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

SharedLibrary SharedLibrary::load(const char* fileName, std::string* why) {
    // A bare file name makes dlopen search LD_LIBRARY_PATH, the program's
    // RUNPATH and the system folders, never the current directory.
    SharedLibrary library;
    library.handle_ = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (library.handle_ == nullptr && why != nullptr) {
        const char* error = dlerror();
        *why = error != nullptr ? error : std::string(fileName) + " cannot be loaded";
    }
    return library;
}

void* SharedLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace platform
