// Windows side of the platform layer: LoadLibraryA/GetProcAddress with the
// current directory taken out of the DLL search, CreateFileA and MoveFileExA.
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

const char* captureLibraryFileName() { return "escapi.dll"; }

const char* pathSeparators() { return "\\/:"; }

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

SharedLibrary SharedLibrary::load(const char* fileName) {
    // An empty string removes the current directory from the DLL search, so a
    // DLL planted wherever the user happens to stand is never loaded; the
    // program's own folder, the system folders and PATH still serve.
    SetDllDirectoryA("");
    SharedLibrary library;
    library.handle_ = LoadLibraryA(fileName);
    return library;
}

void* SharedLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string createUniqueFile(const std::string& prefix, const std::string& suffix,
                             const std::string& /*modeFrom*/) {
    // New files inherit the folder's access rights on Windows, as the picture
    // written in place would.
    const unsigned long seed = GetCurrentProcessId() ^ GetTickCount();
    for (unsigned long attempt = 0; attempt < 100; ++attempt) {
        char unique[16];
        std::snprintf(unique, sizeof unique, "%06lx", (seed + attempt * 7919UL) & 0xFFFFFFUL);
        std::string name = prefix + unique + suffix;
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return name;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return "";
    }
    return "";
}

bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void removeFile(const std::string& path) { DeleteFileA(path.c_str()); }

RemoveOnInterrupt::RemoveOnInterrupt() = default;

void RemoveOnInterrupt::arm(const std::string& /*path*/) {}

RemoveOnInterrupt::~RemoveOnInterrupt() = default;

}  // namespace platform
