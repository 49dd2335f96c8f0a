// Windows side of the platform layer: LoadLibraryA/GetProcAddress with the
// current directory taken out of the DLL search, and replacing a file through a
// temporary file, ReplaceFileA and MoveFileExA.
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

namespace {

// A file handle, closed when it goes.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class HandleReader final : public FileReader {
  public:
    explicit HandleReader(const Handle& file) : file_(file) {}
    std::uint64_t size() const override {
        LARGE_INTEGER size{};
        return GetFileSizeEx(file_.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    }
    bool read(std::uint64_t offset, void* out, std::size_t count) const override {
        auto* bytes = static_cast<char*>(out);
        while (count > 0) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
            DWORD got = 0;
            if (!ReadFile(file_.get(), bytes, chunk, &got, &at) || got == 0) return false;
            bytes += got;
            count -= got;
            offset += got;
        }
        return true;
    }

  private:
    const Handle& file_;
};

// Others may open the file too while it is written: the encoder opens it by
// name while this handle is held.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

struct PendingFile::State {
    std::string target;
    std::string temporary;  // empty when written in place
    Handle file;
    HandleReader reader{file};
    bool committed = false;
};

PendingFile::PendingFile() : state_(new State) {}

PendingFile::~PendingFile() {
    State& s = *state_;
    s.file.reset();
    if (!s.temporary.empty() && !s.committed) DeleteFileA(s.temporary.c_str());
}

bool PendingFile::open(const std::string& target, const std::string& extension) {
    State& s = *state_;
    s.target = target;
    const std::size_t slash = target.find_last_of(pathSeparators());
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    if (slash + 1 == target.size()) return false;
    const DWORD attributes = GetFileAttributesA(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;

    // A short hidden name beside the target: it fits in MAX_PATH wherever the
    // target's own name does, however long that is.
    const unsigned long seed = GetCurrentProcessId() ^ GetTickCount();
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned long attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        char unique[16];
        std::snprintf(unique, sizeof unique, "~%06lx", (seed + attempt * 7919UL) & 0xFFFFFFUL);
        const std::string name = folder + unique + extension;
        if (name.size() >= MAX_PATH) break;
        s.file.reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (s.file) {
            s.temporary = name;
            return true;
        }
        error = GetLastError();
    }
    // The folder takes no new file (or no longer name), but the target may
    // itself be writable: write it in place.
    if (!exists || (error != ERROR_ACCESS_DENIED && error != ERROR_FILE_EXISTS &&
                    error != ERROR_FILENAME_EXCED_RANGE)) {
        return false;
    }
    s.file.reset(CreateFileA(target.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(s.file);
}

bool PendingFile::inPlace() const { return state_->temporary.empty(); }

bool PendingFile::write(const std::function<bool(const std::string& path)>& write) {
    State& s = *state_;
    return write(s.temporary.empty() ? s.target : s.temporary);
}

const FileReader& PendingFile::written() const { return state_->reader; }

bool PendingFile::commit() {
    State& s = *state_;
    if (!s.file || !FlushFileBuffers(s.file.get())) return false;
    s.file.reset();
    if (s.temporary.empty()) return true;
    SetFileAttributesA(s.temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    // ReplaceFile keeps the replaced file's access rights and attributes;
    // a new target takes its folder's, as any new file does.
    if (GetFileAttributesA(s.target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ReplaceFileA(s.target.c_str(), s.temporary.c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        s.committed = true;
        return true;
    }
    s.committed = MoveFileExA(s.temporary.c_str(), s.target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    return s.committed;
}

}  // namespace platform
