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
    // directory left out where the platform would otherwise include it. When it
    // cannot, `why` (when given) says why, in the loader's words.
    static SharedLibrary load(const char* fileName, std::string* why = nullptr);

    explicit operator bool() const { return handle_ != nullptr; }

    // Address of an exported entry point, or nullptr.
    void* symbol(const char* name) const;

    // The exported function `name` as a `Function` pointer, or nullptr. The
    // loaders hand out data pointers, which both platforms let be converted to
    // function pointers.
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

    // Leaves the library loaded for the rest of the process, for one whose
    // threads or state outlive any use of it: this object no longer holds it,
    // and finds nothing after.
    void keepLoaded() { handle_ = nullptr; }

  private:
    void* handle_ = nullptr;
};

}  // namespace platform
