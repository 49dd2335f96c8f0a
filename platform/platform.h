// The one place that knows which operating system the program runs on: calling
// conventions, export markers and run-time library loading (saving a file is in
// save_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// CAPTURE_C_CONVENTION names the C calling convention on its own, so that a
// compile-time check can hold the entry-point types (declared with
// CAPTURE_CALL) against it; on 32-bit Windows a stdcall type would break calls.
#ifdef _WIN32
#define CAPTURE_CALL __cdecl
#define CAPTURE_C_CONVENTION __cdecl
#define CAPTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define CAPTURE_CALL
#define CAPTURE_C_CONVENTION
#define CAPTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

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
