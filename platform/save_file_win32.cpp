// Windows side of the save: a scratch file in a private folder under the
// user's temporary folder for the encoder, and a replace through the program's
// own handle (CREATE_NEW, checked writes, FlushFileBuffers, ReplaceFileA or
// MoveFileExA).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/save_file.h"

namespace platform {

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

const char* const kPathSeparators = "\\/:";

bool fail(std::string& reason, DWORD error) {
    reason = errorText(static_cast<int>(error));
    return false;
}

std::string hexText(unsigned long value, std::size_t digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", value);
    return std::string(text + 8 - digits);
}

std::string fullPath(const std::string& path) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return length != 0 && length < sizeof full ? std::string(full, length) : path;
}

unsigned long seed() { return GetCurrentProcessId() * 2654435761UL ^ GetTickCount(); }

// Writes all of `source` at the file's position; short writes are written on,
// an error ends it.
bool writeAll(DiskCalls& calls, HANDLE file, const FileReader& source, std::string& reason) {
    const std::uint64_t size = source.size();
    std::vector<char> block(static_cast<std::size_t>(size < (1u << 20) ? size : (1u << 20)));
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t count =
            static_cast<std::size_t>(size - offset < block.size() ? size - offset : block.size());
        if (!source.read(offset, block.data(), count)) return fail(reason, ERROR_READ_FAULT);
        for (std::size_t done = 0; done < count;) {
            int error = 0;
            const std::int64_t n = calls.write(reinterpret_cast<NativeFile>(file),
                                               block.data() + done, count - done, error);
            if (n < 0) return fail(reason, static_cast<DWORD>(error));
            if (n == 0) return fail(reason, ERROR_WRITE_FAULT);
            done += static_cast<std::size_t>(n);
        }
        offset += count;
    }
    return true;
}

bool flushFile(DiskCalls& calls, HANDLE file, std::string& reason) {
    int error = 0;
    return calls.flush(reinterpret_cast<NativeFile>(file), error) ||
           fail(reason, static_cast<DWORD>(error));
}

// Old scratch folders of this program, left by a process that was ended while
// it encoded, are removed when older than a few minutes.
void sweepStale(const std::string& temp) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((temp + "snapshot-scratch-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    constexpr unsigned long long kFiveMinutes = 5ULL * 60 * 10000000;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            ticks(now) - ticks(found.ftLastWriteTime) < kFiveMinutes) {
            continue;
        }
        const std::string folder = temp + found.cFileName + "\\";
        WIN32_FIND_DATAA inner;
        const HANDLE files = FindFirstFileA((folder + "picture.*").c_str(), &inner);
        if (files != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileA((folder + inner.cFileName).c_str());
            } while (FindNextFileA(files, &inner));
            FindClose(files);
        }
        RemoveDirectoryA(folder.c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// Overwrites the target itself, once the whole new size is reserved: until
// then the old picture is untouched.
bool writeInPlace(DiskCalls& calls, const std::string& target, const FileReader& source,
                  std::string& reason) {
    // OPEN_EXISTING takes the file with whatever attributes it has (hidden,
    // say); only CREATE_ALWAYS and TRUNCATE_EXISTING must match them.
    Handle file(CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(reason, GetLastError());
    const std::uint64_t size = source.size();
    int error = 0;
    if (!calls.reserve(reinterpret_cast<NativeFile>(file.get()), size, error)) {
        return fail(reason, static_cast<DWORD>(error));
    }
    if (!writeAll(calls, file.get(), source, reason)) return false;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof end)) {
        return fail(reason, GetLastError());
    }
    return flushFile(calls, file.get(), reason);
}

}  // namespace

std::int64_t DiskCalls::write(NativeFile file, const void* data, std::size_t count, int& error) {
    const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &written, nullptr)) {
        error = static_cast<int>(GetLastError());
        return -1;
    }
    return written;
}

bool DiskCalls::flush(NativeFile file, int& error) {
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(file))) return true;
    error = static_cast<int>(GetLastError());
    return false;
}

bool DiskCalls::reserve(NativeFile file, std::uint64_t size, int& error) {
    // An allocation below the file's present size would cut the file to it,
    // and the old picture with it: the room is there already then.
    LARGE_INTEGER present{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file), &present)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    if (size <= static_cast<std::uint64_t>(present.QuadPart)) return true;
    // Allocation without a change of the end of file: a refusal (a full
    // disk) changes nothing a reader sees.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(reinterpret_cast<HANDLE>(file), FileAllocationInfo, &allocation,
                                   sizeof allocation)) {
        return true;
    }
    error = static_cast<int>(GetLastError());
    return false;
}

DiskCalls& systemDiskCalls() {
    static DiskCalls calls;
    return calls;
}

std::string errorText(int error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0,  // the user's language, else any
        reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length) : "";
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(static_cast<unsigned long>(error)) : message;
}

std::string scratchShortfall(std::uint64_t) {
    return "the image library could not write the whole picture";
}

// ---------------------------------------------------------------------------

struct ScratchFile::State {
    std::string folder;  // with its final backslash; empty until made
    std::string name;
    Handle file;  // opened once the encoder is done
    HandleReader reader{file};

    void removeNames() {
        file.reset();
        if (!name.empty()) DeleteFileA(name.c_str());
        if (!folder.empty()) RemoveDirectoryA(folder.c_str());
        name.clear();
        folder.clear();
    }
};

ScratchFile::ScratchFile() : state_(new State) {}

ScratchFile::~ScratchFile() { state_->removeNames(); }

bool ScratchFile::create(const std::string& extension, std::string& reason) {
    State& s = *state_;
    // The user's own temporary folder, which other users cannot enter, holds
    // a folder of this program's; the encoder creates the file in it.
    char temp[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temp, temp);
    if (length == 0 || length > MAX_PATH) return fail(reason, GetLastError());
    sweepStale(temp);
    const unsigned long base = seed();
    DWORD error = ERROR_ALREADY_EXISTS;
    for (unsigned long attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        const std::string folder =
            std::string(temp) + "snapshot-scratch-" + hexText(base + attempt * 7919UL, 8) + "\\";
        if (CreateDirectoryA(folder.c_str(), nullptr)) {
            s.folder = folder;
            s.name = folder + "picture" + extension;
            if (s.name.size() >= MAX_PATH) {
                s.removeNames();
                return fail(reason, ERROR_FILENAME_EXCED_RANGE);
            }
            return true;
        }
        error = GetLastError();
    }
    return fail(reason, error);
}

const std::string& ScratchFile::name() const { return state_->name; }

bool ScratchFile::closeName(std::string& reason) {
    State& s = *state_;
    // Deleted when this handle closes; nobody else can open it meanwhile.
    s.file.reset(CreateFileA(s.name.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!s.file) {
        const DWORD error = GetLastError();
        s.removeNames();
        return fail(reason, error);
    }
    s.name.clear();  // goes with the handle
    return true;
}

const FileReader& ScratchFile::contents() const { return state_->reader; }

// ---------------------------------------------------------------------------

bool replaceFile(const std::string& target, const FileReader& source, std::string& reason,
                 DiskCalls& calls) {
    const std::size_t slash = target.find_last_of(kPathSeparators);
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) return fail(reason, target.empty() ? ERROR_FILE_NOT_FOUND : ERROR_DIRECTORY);
    const DWORD attributes = GetFileAttributesA(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return fail(reason, ERROR_DIRECTORY);
    }

    // A hidden name beside the target, never longer than the target's own,
    // so that it fits in MAX_PATH wherever the target does.
    const std::size_t length = name.size() < 8 ? name.size() : 8;
    const unsigned long base = seed();
    std::string temporary;
    Handle file;
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned long attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        const std::string candidate =
            folder + "~" + hexText(base + attempt * 7919UL, length - 1 < 7 ? length - 1 : 7);
        // The program writes it through this very handle: nothing reopens it
        // by name, so its hidden attribute never meets a CREATE_ALWAYS.
        file.reset(CreateFileA(
            candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr));
        if (file) {
            temporary = candidate;
            break;
        }
        error = GetLastError();
        if (length == 1) break;  // a one-letter name has but one candidate
    }
    if (!file) {
        // The folder takes no new file, but the target may itself be writable.
        if (error == ERROR_ACCESS_DENIED && exists) {
            return writeInPlace(calls, target, source, reason);
        }
        return fail(reason, error);
    }
    // Removed again whatever happens below, unless it took the target's place;
    // its handle is closed first, as DeleteFile cannot remove an open file.
    struct Discard {
        Handle& file;
        const std::string& name;
        bool keep = false;
        ~Discard() {
            file.reset();
            if (!keep) DeleteFileA(name.c_str());
        }
    } discard{file, temporary};
    if (!writeAll(calls, file.get(), source, reason) || !flushFile(calls, file.get(), reason)) {
        return false;
    }
    file.reset();
    SetFileAttributesA(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);

    if (!exists) {
        if (MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            discard.keep = true;
            return true;
        }
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            return fail(reason, error);
        }
    }
    // ReplaceFile keeps the replaced file's access rights (ACL), attributes
    // and streams. Its one documented failure after which the target is gone
    // leaves the new file under its temporary name: then it is moved in.
    // Full paths where they fit: ReplaceFile makes its own temporary name in
    // the replaced file's folder, which a bare file name does not give in
    // every implementation.
    if (ReplaceFileA(fullPath(target).c_str(), fullPath(temporary).c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        discard.keep = true;
        return true;
    }
    error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
        GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
        MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        discard.keep = true;
        return true;
    }
    return fail(reason, error);
}

}  // namespace platform
