// Run-time library loading for the capture binding (the calling convention and
// export marker are in linkage.h, saving a file in save_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace platform {

// File name under which the capture library is looked up: "escapi.dll" on
// Windows, "libescapi.so" elsewhere.
const char* captureLibraryFileName();

// A library loaded at run time. Move-only; unloads in its destructor.
class SharedLibrary {
  public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) {
        other.handle_ = nullptr;
    }
    SharedLibrary& operator=(SharedLibrary&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads `fileName` through the loader's usual search, with the current
    // directory left out where the platform would otherwise include it.
    static SharedLibrary load(const char* fileName);

    explicit operator bool() const { return handle_ != nullptr; }

    // Address of an exported entry point, or nullptr.
    void* symbol(const char* name) const;

  private:
    void* handle_ = nullptr;
};

}  // namespace platform
