// Windows side of the platform layer: LoadLibraryA/GetProcAddress with the
// current directory taken out of the DLL search.
#include <windows.h>

#include <string>

#include "platform/shared_library.h"

namespace platform {

const char* captureLibraryFileName() { return "escapi.dll"; }

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

SharedLibrary SharedLibrary::load(const char* fileName, std::string* why) {
    // An empty string removes the current directory from the DLL search, so a
    // DLL planted wherever the user happens to stand is never loaded; the
    // program's own folder, the system folders and PATH still serve.
    SetDllDirectoryA("");
    SharedLibrary library;
    library.handle_ = LoadLibraryA(fileName);
    if (library.handle_ == nullptr && why != nullptr) {
        *why = std::string(fileName) + " cannot be loaded (error " +
               std::to_string(GetLastError()) + ")";
    }
    return library;
}

void* SharedLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace platform
