// The one place that knows which operating system the program runs on: calling
// conventions, export markers, run-time library loading and file replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Characters that end a folder name in a path.
const char* pathSeparators();

// Read access to a file that was written, for checking what landed in it.
class FileReader {
  public:
    virtual ~FileReader() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly `count` bytes at `offset`; false on any shortfall.
    virtual bool read(std::uint64_t offset, void* out, std::size_t count) const = 0;
};

// A file being written to replace `target`, so that a failed or interrupted
// write never leaves a half-written file under the target's name.
//
// The data goes into a temporary file beside the target (beside the file a
// symbolic link points to, so the link stays a link), in a folder that only
// this process can reach, and is renamed over the target once checked and on
// the disk. A replaced file keeps its permissions and, where allowed, its
// owner and group. Where the target's folder admits no new file but the target
// itself may be written, it is written in place instead. While a temporary
// file exists, SIGINT, SIGTERM, SIGHUP and SIGXFSZ remove it before the
// program ends the way the signal would end it (unless it was started with the
// signal ignored).
class PendingFile {
  public:
    PendingFile();
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Prepares to write `target`, whose extension (with its dot) is
    // `extension`; false when it cannot be written at all.
    bool open(const std::string& target, const std::string& extension);

    // True when the target is written in place (no temporary file).
    bool inPlace() const;

    // Calls `write` with the name it must write the file under, a name that
    // no one else can redirect; its result is returned.
    bool write(const std::function<bool(const std::string& path)>& write);

    // What was written.
    const FileReader& written() const;

    // Puts the written file on the disk and in place of the target.
    bool commit();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
