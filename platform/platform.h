// The one place that knows which operating system the program runs on: calling
// conventions, export markers, run-time library loading and file replacement.
#pragma once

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

// Characters that end a folder name in a path.
const char* pathSeparators();

// Creates a new, empty, uniquely named file whose name is `prefix`, some
// unique characters, then `suffix`; returns its name, or "" on failure. The
// file gets the permissions a newly written file would get (or those of
// `modeFrom` when that file exists), so replacing a file keeps its access rights.
std::string createUniqueFile(const std::string& prefix, const std::string& suffix,
                             const std::string& modeFrom);

// Atomically puts `from` in place of `to`, replacing any existing `to`.
bool replaceFile(const std::string& from, const std::string& to);

// Removes a file; quiet when it does not exist.
void removeFile(const std::string& path);

// While one of these lives, a SIGINT, SIGTERM or SIGHUP removes the armed
// path before the program ends the way the signal would end it, so an
// interrupted save leaves no half-written file behind. From construction to
// arm() those signals are held back, so none can slip in between creating
// the file and knowing its name. One at a time; a no-op on Windows, where a
// file being written cannot be removed by another thread.
class RemoveOnInterrupt {
  public:
    RemoveOnInterrupt();
    ~RemoveOnInterrupt();
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

    // Names the file to remove and lets held-back signals through.
    void arm(const std::string& path);
};

}  // namespace platform
