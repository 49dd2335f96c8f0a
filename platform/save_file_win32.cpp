// Windows side of the save: a scratch file in a private folder under the
// user's temporary folder for the encoder, and a replace through the program's
// own handle (CREATE_NEW, checked writes, FlushFileBuffers, ReplaceFileA with
// a backup name of its own, or MoveFileExA).
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>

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

// How often a file that another program holds is tried: over about 1.6 s.
constexpr int kHeldFileTries = 10;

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

// `wide` in the ANSI code page; false (with a stand-in for each character
// that has none) when the code page lacks any of its characters.
bool ansiName(const wchar_t* wide, std::string& ansi) {
    const bool utf8 = GetACP() == CP_UTF8;  // every character has its bytes
    BOOL lossy = FALSE;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int bytes =
        WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
    if (bytes <= 0) return false;
    ansi.assign(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide, -1, &ansi[0], bytes, nullptr, utf8 ? nullptr : &lossy);
    ansi.resize(static_cast<std::size_t>(bytes - 1));
    return !lossy;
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

// Whether `error` is another program holding the file open in a way that
// excludes this open: a virus scanner or an indexer that opens a file just
// written, for a moment.
bool heldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Runs `attempt` (which returns 0 or the error) again while another program
// holds the file (pauses of 10 ms doubling up to 320 ms, 1.6 s in all); its
// last error.
template <typename Attempt>
DWORD retryWhileHeld(Attempt attempt) {
    DWORD pause = 10;
    for (int tries = 1;; ++tries) {
        const DWORD error = attempt();
        if (!heldByAnother(error) || tries == kHeldFileTries) return error;
        Sleep(pause);
        pause = pause < 320 ? pause * 2 : pause;
    }
}

// The security identifiers that the process's new objects get as their owner
// (TokenOwner: the Administrators group for an elevated administrator) and its
// user's own (TokenUser).
struct ProcessOwners {
    std::vector<unsigned char> owner, user;

    static std::vector<unsigned char> query(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        std::vector<unsigned char> data(size);
        if (size == 0 || !GetTokenInformation(token, kind, data.data(), size, &size)) data.clear();
        return data;
    }
    ProcessOwners() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        owner = query(token, TokenOwner);
        user = query(token, TokenUser);
        CloseHandle(token);
    }
    bool includes(PSID sid) const {
        const auto* tokenOwner = reinterpret_cast<const TOKEN_OWNER*>(owner.data());
        const auto* tokenUser = reinterpret_cast<const TOKEN_USER*>(user.data());
        return (!owner.empty() && EqualSid(tokenOwner->Owner, sid)) ||
               (!user.empty() && EqualSid(tokenUser->User.Sid, sid));
    }
};

// Whether the object behind `handle` (opened with READ_CONTROL) is owned by
// this process's user.
bool ownedByThisUser(HANDLE handle, const ProcessOwners& owners) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool own = owner != nullptr && owners.includes(owner);
    LocalFree(descriptor);
    return own;
}

// Removes the files `picture.*` of one stale scratch folder and the folder.
// The folder is opened first, as itself and not what a reparse point
// (junction, symbolic link) would lead to, and without FILE_SHARE_DELETE, so
// that nobody can rename it or put a junction in its place while its files
// go; through that handle it must be a plain folder of this user's own. In a
// temporary folder that other users can write (C:\Windows\Temp, for a service),
// another user's folder of the same name is left alone.
void removeScratchFolder(const std::string& folder, const ProcessOwners& owners) {
    Handle held(CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(held.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        !ownedByThisUser(held.get(), owners)) {
        return;
    }
    WIN32_FIND_DATAA inner;
    const HANDLE files = FindFirstFileA((folder + "\\picture.*").c_str(), &inner);
    if (files != INVALID_HANDLE_VALUE) {
        do {
            if ((inner.dwFileAttributes &
                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
                DeleteFileA((folder + "\\" + inner.cFileName).c_str());
            }
        } while (FindNextFileA(files, &inner));
        FindClose(files);
    }
    held.reset();
    RemoveDirectoryA(folder.c_str());  // a junction put here since goes itself, not its target
}

// Old scratch folders of this program, left by a process that was ended while
// it encoded, are removed when last written five minutes ago or more. A time
// ahead of the clock (a clock set back, another machine's file system) is not
// old.
void sweepStale(const std::string& temp) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((temp + "snapshot-scratch-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME clock;
    GetSystemTimeAsFileTime(&clock);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const unsigned long long now = ticks(clock);
    constexpr unsigned long long kFiveMinutes = 5ULL * 60 * 10000000;
    const ProcessOwners owners;
    do {
        const unsigned long long written = ticks(found.ftLastWriteTime);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || written > now ||
            now - written < kFiveMinutes) {
            continue;
        }
        removeScratchFolder(temp + found.cFileName, owners);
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

// The user's temporary folder (GetTempPathW: TMP, TEMP, USERPROFILE or the
// Windows folder), with its final backslash, in the ANSI code page that the
// image library's C runtime opens files in. A name with characters outside
// that code page is taken in its short (8.3) form, which the file system may
// not have.
bool temporaryFolder(std::string& temp, std::string& reason) {
    // At most MAX_PATH + 1 characters and the null, as documented.
    wchar_t wide[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, wide);
    if (length == 0 || length > MAX_PATH + 1) return fail(reason, GetLastError());
    std::string ansi;
    if (ansiName(wide, ansi)) {
        temp = ansi;
        return true;
    }
    wchar_t shortName[MAX_PATH + 2];
    const DWORD shortLength = GetShortPathNameW(wide, shortName, MAX_PATH + 2);
    if (shortLength != 0 && shortLength <= MAX_PATH + 1 && ansiName(shortName, temp)) return true;
    reason = "the temporary folder \"" + ansi +
             "\" has characters outside the system's ANSI code page, and no short name";
    return false;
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

bool ScratchFile::create(const std::string& extension, const std::string& /*target*/,
                         std::string& reason) {
    State& s = *state_;
    // The user's own temporary folder, which other users cannot enter, holds
    // a folder of this program's; the encoder creates the file in it.
    std::string temp;
    if (!temporaryFolder(temp, reason)) return false;
    const std::string prefix = temp + "snapshot-scratch-";
    const std::size_t nameLength = prefix.size() + 8 + 1 + 7 + extension.size();
    if (nameLength >= MAX_PATH) {
        reason = "the temporary folder \"" + temp +
                 "\" is too long a path for a scratch file in it (" + std::to_string(nameLength) +
                 " characters; Windows' ANSI calls take at most " + std::to_string(MAX_PATH - 1) +
                 ")";
        return false;
    }
    sweepStale(temp);
    const unsigned long base = seed();
    DWORD error = ERROR_ALREADY_EXISTS;
    for (unsigned long attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        const std::string folder = prefix + hexText(base + attempt * 7919UL, 8) + "\\";
        if (CreateDirectoryA(folder.c_str(), nullptr)) {
            s.folder = folder;
            s.name = folder + "picture" + extension;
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

namespace {

// A new hidden file beside the target, under a name of `length` characters
// ("~" and hex digits, as short as the target's own name at most, so that it
// fits in MAX_PATH wherever the target does), opened through `file`; its name,
// or empty with `error`.
std::string createHiddenFile(const std::string& folder, std::size_t length, Handle& file,
                             DWORD& error) {
    const unsigned long base = seed();
    error = ERROR_FILE_EXISTS;
    for (unsigned long attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        const std::string candidate =
            folder + "~" + hexText(base + attempt * 7919UL, length - 1 < 7 ? length - 1 : 7);
        // The program writes it through this very handle: nothing reopens it
        // by name, so its hidden attribute never meets a CREATE_ALWAYS.
        file.reset(CreateFileA(
            candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr));
        if (file) return candidate;
        error = GetLastError();
        if (length == 1) break;  // a one-letter name has but one candidate
    }
    return {};
}

// A name beside the target, as createHiddenFile makes them, that no file has:
// what ReplaceFile does with an existing backup file is not documented, so
// none is made ahead.
std::string freeName(const std::string& folder, std::size_t length) {
    const unsigned long base = seed() ^ 0x5bd1e995UL;
    for (unsigned long attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate =
            folder + "~" + hexText(base + attempt * 7919UL, length - 1 < 7 ? length - 1 : 7);
        if (GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES &&
            GetLastError() == ERROR_FILE_NOT_FOUND) {
            return candidate;
        }
    }
    return {};
}

// Removes a file of the save's own, waiting a moment for a program that
// holds it.
void removeOwnFile(const std::string& name) {
    retryWhileHeld([&]() -> DWORD { return DeleteFileA(name.c_str()) ? 0 : GetLastError(); });
}

// Puts the new file `temporary` in place of the existing `target` with
// ReplaceFileA, which keeps the target's access rights (ACL), attributes and
// streams, or fails without touching either file. The earlier file goes to
// `backup`, a name no file had, so that every documented outcome leaves it
// under a name the program knows:
// - success: the earlier file is under `backup`, which is removed;
// - ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the earlier file is under `backup` and
//   the new one under its own name; the earlier one is renamed back, and if
//   that fails too the reason names both;
// - any other failure: both keep their names.
// No REPLACEFILE_IGNORE_MERGE_ERRORS: with it, a replace that may not set the
// ACL (no WRITE_DAC) succeeds without it; without it, it fails instead.
// Another program holding either file (ERROR_SHARING_VIOLATION) is waited for.
bool replaceExisting(DiskCalls& calls, const std::string& target, const std::string& temporary,
                     const std::string& backup, bool& keepTemporary, std::string& reason) {
    const std::string fullTarget = fullPath(target);
    const std::string fullTemporary = fullPath(temporary);
    const std::string fullBackup = fullPath(backup);
    const DWORD error = retryWhileHeld([&]() -> DWORD {
        int code = 0;
        return calls.replace(fullTarget, fullTemporary, fullBackup, 0, code)
                   ? 0
                   : static_cast<DWORD>(code != 0 ? code : ERROR_GEN_FAILURE);
    });
    if (error == 0) {
        keepTemporary = true;
        removeOwnFile(backup);
        return true;
    }
    if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
        GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // Both names as they were, and no backup file.
        return fail(reason, error);
    }
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 (or a target gone, which no
    // documentation describes): the earlier picture goes back to its name.
    if (MoveFileExA(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        reason = errorText(static_cast<int>(error)) +
                 "; the earlier picture was renamed back to its name";
        return false;
    }
    const DWORD restore = GetLastError();
    if (restore == ERROR_FILE_NOT_FOUND &&
        MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        // No earlier picture under either name: the new one takes the name.
        keepTemporary = true;
        return true;
    }
    keepTemporary = true;
    reason = errorText(static_cast<int>(error)) +
             "; the earlier picture could not be renamed back (" +
             errorText(static_cast<int>(restore)) + "): it is now \"" + fullBackup +
             "\" and the new one \"" + fullTemporary + "\"";
    return false;
}

}  // namespace

bool DiskCalls::replace(const std::string& replaced, const std::string& replacement,
                        const std::string& backup, unsigned long flags, int& error) {
    if (ReplaceFileA(replaced.c_str(), replacement.c_str(), backup.c_str(), flags, nullptr,
                     nullptr)) {
        return true;
    }
    error = static_cast<int>(GetLastError());
    return false;
}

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
    // Windows neither replaces nor overwrites a read-only file (ReplaceFile
    // and MoveFileEx need write access to it); its attribute says it is to
    // stay, so the save says so instead of clearing it.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        reason = "the file is read-only (its read-only attribute is set)";
        return false;
    }

    const std::size_t length = name.size() < 8 ? name.size() : 8;
    Handle file;
    DWORD error = 0;
    const std::string temporary = createHiddenFile(folder, length, file, error);
    if (temporary.empty()) {
        // The folder takes no new file, but the target may itself be writable.
        if (error == ERROR_ACCESS_DENIED && exists) {
            return writeInPlace(calls, target, source, reason);
        }
        return fail(reason, error);
    }
    // Removed again whatever happens below, unless it took the target's place
    // or holds the only copy of the new picture; its handle is closed first,
    // as DeleteFile cannot remove an open file.
    struct Discard {
        Handle& file;
        const std::string& name;
        bool keep = false;
        ~Discard() {
            file.reset();
            if (!keep) removeOwnFile(name);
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
        // Made meanwhile: replaced as any other.
    }
    // Its backup name, which no file has; two characters at least, as a
    // one-letter name's "~" is the temporary file's.
    const std::string backup = freeName(folder, length < 2 ? 2 : length);
    if (backup.empty()) return fail(reason, ERROR_FILE_EXISTS);
    return replaceExisting(calls, target, temporary, backup, discard.keep, reason);
}

}  // namespace platform
