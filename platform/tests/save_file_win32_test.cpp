// The Windows save under the outcomes that Windows documents and a test run
// cannot otherwise bring about: ReplaceFile leaving the earlier file under the
// backup name (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), another program holding a
// file, a read-only target, and the scratch folder's sweep and limits. Run
// under Wine as one case per run, in an empty current folder that the caller
// (scripts/windows/wine.sh save-case) made:
//
//   save_file_win32_tests CASE      exit 0 when it holds, 1 when not
//   save_file_win32_tests           lists the cases
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/save_file.h"
#include "tests/unit/memory_reader.h"

namespace {

int failures = 0;

void check(bool holds, const char* what, int line, const std::string& detail = {}) {
    if (holds) return;
    ++failures;
    std::printf("line %d: %s%s%s\n", line, what, detail.empty() ? "" : ": ", detail.c_str());
}
#define CHECK(condition) check((condition), #condition, __LINE__)
#define CHECK_SAYS(condition, detail) check((condition), #condition, __LINE__, (detail))

void writeFile(const std::string& name, const std::string& bytes) {
    const HANDLE file =
        CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The file's bytes, or "(none)".
std::string readFile(const std::string& name) {
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    std::string bytes(4096, '\0');
    DWORD got = 0;
    ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

bool exists(const std::string& name) {
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in `folder` (hidden ones too), sorted, joined by spaces.
std::string namesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string fullPath(const std::string& name) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
    return std::string(full, length);
}

// Sets a folder's last-write time to `offset` from now (100 ns units).
void ageFolder(const std::string& folder, long long offset) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time;
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart = static_cast<unsigned long long>(static_cast<long long>(time.QuadPart) + offset);
    FILETIME when{time.LowPart, time.HighPart};
    const HANDLE handle = CreateFileA(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    SetFileTime(handle, nullptr, nullptr, &when);
    CloseHandle(handle);
}

constexpr long long kHour = 60LL * 60 * 10000000;

// ReplaceFile as the case scripts it: each call gets the arguments the save
// passes and returns what the real call would.
class ScriptedDisk : public platform::DiskCalls {
  public:
    using Script = std::function<bool(ScriptedDisk&, const std::string&, const std::string&,
                                      const std::string&, unsigned long, int&)>;
    explicit ScriptedDisk(Script script) : script_(std::move(script)) {}

    bool replace(const std::string& replaced, const std::string& replacement,
                 const std::string& backup, unsigned long flags, int& error) override {
        ++calls;
        flagsSeen.push_back(flags);
        const bool done = script_(*this, replaced, replacement, backup, flags, error);
        errors.push_back(done ? 0 : error);
        return done;
    }
    bool real(const std::string& replaced, const std::string& replacement,
              const std::string& backup, unsigned long flags, int& error) {
        return DiskCalls::replace(replaced, replacement, backup, flags, error);
    }

    int calls = 0;
    std::vector<unsigned long> flagsSeen;
    std::vector<int> errors;

  private:
    Script script_;
};

const std::string kOld = "precious", kNew = "the new picture";

// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 as documented: the earlier file under
// the backup name, the new one under its own.
bool movedAside(ScriptedDisk&, const std::string& replaced, const std::string&,
                const std::string& backup, unsigned long, int& error) {
    MoveFileExA(replaced.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING);
    error = ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
    return false;
}

// The earlier picture comes back under its name, the new one goes, and the
// failure is reported.
void movedAsideComesBack() {
    writeFile("pic.png", kOld);
    ScriptedDisk disk(movedAside);
    std::string reason;
    CHECK(!platform::replaceFile("pic.png", MemoryReader(kNew), reason, disk));
    CHECK_SAYS(readFile("pic.png") == kOld, readFile("pic.png"));
    CHECK_SAYS(namesIn(".") == "pic.png", namesIn("."));
    CHECK_SAYS(contains(reason, "the earlier picture was renamed back to its name"), reason);
}

// Where the name was taken meanwhile (here by a folder), nothing is lost: the
// reason names where the earlier picture and the new one are.
void movedAsideAndNameTakenNamesBoth() {
    writeFile("pic.png", kOld);
    ScriptedDisk disk([](ScriptedDisk& self, const std::string& replaced,
                         const std::string& replacement, const std::string& backup,
                         unsigned long flags, int& error) {
        movedAside(self, replaced, replacement, backup, flags, error);
        CreateDirectoryA(replaced.c_str(), nullptr);
        return false;
    });
    std::string reason;
    CHECK(!platform::replaceFile("pic.png", MemoryReader(kNew), reason, disk));
    // "...: it is now "BACKUP" and the new one "TEMPORARY""
    std::vector<std::string> quoted;
    for (std::size_t open = reason.find('"'); open != std::string::npos;) {
        const std::size_t close = reason.find('"', open + 1);
        if (close == std::string::npos) break;
        quoted.push_back(reason.substr(open + 1, close - open - 1));
        open = reason.find('"', close + 1);
    }
    CHECK_SAYS(quoted.size() == 2, reason);
    if (quoted.size() == 2) {
        CHECK_SAYS(readFile(quoted[0]) == kOld, quoted[0]);
        CHECK_SAYS(readFile(quoted[1]) == kNew, quoted[1]);
        CHECK_SAYS(contains(reason, "could not be renamed back"), reason);
    }
}

// A scanner opens the new file without sharing just as it is to go in place:
// ReplaceFile fails with a sharing violation, and the save tries again.
void heldNewFileIsWaitedFor() {
    writeFile("pic.png", kOld);
    std::thread scanner;
    ScriptedDisk disk([&](ScriptedDisk& self, const std::string& replaced,
                          const std::string& replacement, const std::string& backup,
                          unsigned long flags, int& error) {
        if (self.calls == 1) {
            const HANDLE opened = CreateFileA(replacement.c_str(), GENERIC_READ, 0, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
            scanner = std::thread([opened] {
                Sleep(300);
                CloseHandle(opened);
            });
        }
        return self.real(replaced, replacement, backup, flags, error);
    });
    std::string reason;
    CHECK_SAYS(platform::replaceFile("pic.png", MemoryReader(kNew), reason, disk), reason);
    if (scanner.joinable()) scanner.join();
    CHECK_SAYS(!disk.errors.empty() && disk.errors.front() == ERROR_SHARING_VIOLATION,
               disk.errors.empty() ? "no call" : std::to_string(disk.errors.front()));
    CHECK_SAYS(disk.calls >= 2, std::to_string(disk.calls));
    CHECK_SAYS(readFile("pic.png") == kNew, readFile("pic.png"));
    CHECK_SAYS(namesIn(".") == "pic.png", namesIn("."));
}

// A program that holds the target for good: a bounded number of tries, then
// the sharing violation is the reason, and the earlier picture stays.
void heldTargetFailsAndKeepsTheEarlier() {
    writeFile("pic.png", kOld);
    const HANDLE viewer =
        CreateFileA("pic.png", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(viewer != INVALID_HANDLE_VALUE);
    ScriptedDisk disk(
        [](ScriptedDisk& self, const std::string& replaced, const std::string& replacement,
           const std::string& backup, unsigned long flags,
           int& error) { return self.real(replaced, replacement, backup, flags, error); });
    std::string reason;
    CHECK(!platform::replaceFile("pic.png", MemoryReader(kNew), reason, disk));
    CloseHandle(viewer);
    CHECK_SAYS(reason == platform::errorText(ERROR_SHARING_VIOLATION), reason);
    CHECK_SAYS(disk.calls == 10, std::to_string(disk.calls));
    CHECK_SAYS(readFile("pic.png") == kOld, readFile("pic.png"));
    CHECK_SAYS(namesIn(".") == "pic.png", namesIn("."));
}

// A replace goes through ReplaceFile without REPLACEFILE_IGNORE_MERGE_ERRORS
// (which lets it succeed without the ACL), and leaves nothing but the picture.
void replaceKeepsTheAclOrFails() {
    writeFile("pic.png", kOld);
    ScriptedDisk disk(
        [](ScriptedDisk& self, const std::string& replaced, const std::string& replacement,
           const std::string& backup, unsigned long flags,
           int& error) { return self.real(replaced, replacement, backup, flags, error); });
    std::string reason;
    CHECK_SAYS(platform::replaceFile("pic.png", MemoryReader(kNew), reason, disk), reason);
    CHECK_SAYS(disk.calls == 1, std::to_string(disk.calls));
    for (const unsigned long flags : disk.flagsSeen) {
        CHECK_SAYS((flags & REPLACEFILE_IGNORE_MERGE_ERRORS) == 0, std::to_string(flags));
    }
    CHECK_SAYS(readFile("pic.png") == kNew, readFile("pic.png"));
    CHECK_SAYS(namesIn(".") == "pic.png", namesIn("."));
}

// A read-only picture is neither replaced nor overwritten, and the reason says
// why.
void readOnlyPictureIsRefused() {
    writeFile("pic.png", kOld);
    SetFileAttributesA("pic.png", FILE_ATTRIBUTE_READONLY);
    std::string reason;
    CHECK(!platform::replaceFile("pic.png", MemoryReader(kNew), reason));
    CHECK_SAYS(reason == "the file is read-only (its read-only attribute is set)", reason);
    CHECK_SAYS(readFile("pic.png") == kOld, readFile("pic.png"));
    CHECK_SAYS(namesIn(".") == "pic.png", namesIn("."));
    SetFileAttributesA("pic.png", FILE_ATTRIBUTE_NORMAL);
}

// The scratch folder's parent: `folder` (made) as TMP, which GetTempPath reads first.
void useTemporaryFolder(const std::string& folder) {
    CreateDirectoryA(folder.c_str(), nullptr);
    SetEnvironmentVariableA("TMP", fullPath(folder).c_str());
}

void makeScratchFolder(const std::string& folder, long long age) {
    CreateDirectoryA(folder.c_str(), nullptr);
    writeFile(folder + "\\picture.png", "left behind");
    ageFolder(folder, -age);
}

// A folder an hour old goes; one dated a day ahead of the clock (an unsigned
// difference took it for very old) and one a minute old stay.
void sweepTakesOnlyPastFolders() {
    useTemporaryFolder("tmp");
    makeScratchFolder("tmp\\snapshot-scratch-00000001", kHour);
    makeScratchFolder("tmp\\snapshot-scratch-00000002", -24 * kHour);
    makeScratchFolder("tmp\\snapshot-scratch-00000003", kHour / 60);
    {
        platform::ScratchFile scratch;
        std::string reason;
        CHECK_SAYS(scratch.create(".png", "pic.png", reason), reason);
        CHECK(exists("tmp\\snapshot-scratch-00000002\\picture.png"));
        CHECK(exists("tmp\\snapshot-scratch-00000003\\picture.png"));
        CHECK(!exists("tmp\\snapshot-scratch-00000001"));
    }
    CHECK_SAYS(namesIn("tmp") == "snapshot-scratch-00000002 snapshot-scratch-00000003",
               namesIn("tmp"));
}

// tmp\snapshot-scratch-5ca1ab1e, an hour old, is a link (made by the caller:
// Wine cannot make junctions) to victim\, which holds picture.png: the sweep
// does not go through it.
void sweepFollowsNoLink() {
    SetEnvironmentVariableA("TMP", fullPath("tmp").c_str());
    CHECK(exists("victim\\picture.png"));
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA("tmp\\snapshot-scratch-5ca1ab1e", &found);
    CHECK_SAYS(search != INVALID_HANDLE_VALUE &&
                   (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
               "the caller made no link");
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    {
        platform::ScratchFile scratch;
        std::string reason;
        CHECK_SAYS(scratch.create(".png", "pic.png", reason), reason);
    }
    CHECK_SAYS(readFile("victim\\picture.png") == "not the program's",
               readFile("victim\\picture.png"));
}

// A temporary folder so long that no scratch file fits in MAX_PATH: a reason
// that says so, and nothing made.
void longTemporaryFolderHasAClearReason() {
    std::string folder = fullPath(".");
    while (folder.size() < 240) folder += "\\dddddddddddddddddddd";
    SetEnvironmentVariableA("TMP", folder.c_str());
    platform::ScratchFile scratch;
    std::string reason;
    CHECK(!scratch.create(".png", "pic.png", reason));
    CHECK_SAYS(contains(reason, "is too long a path for a scratch file in it"), reason);
    CHECK_SAYS(namesIn(".").empty(), namesIn("."));
}

// A temporary folder whose name the ANSI code page cannot spell (Cyrillic
// under code page 1252): the scratch file is made under its short name, or the
// reason says why not.
void temporaryFolderOutsideTheCodePage() {
    CreateDirectoryW(L"tmp-\x0416", nullptr);
    wchar_t full[MAX_PATH];
    GetFullPathNameW(L"tmp-\x0416", MAX_PATH, full, nullptr);
    SetEnvironmentVariableW(L"TMP", full);
    platform::ScratchFile scratch;
    std::string reason;
    if (scratch.create(".png", "pic.png", reason)) {
        CHECK_SAYS(!contains(scratch.name(), "?"), scratch.name());
        writeFile(scratch.name(), "encoded");
        CHECK_SAYS(readFile(scratch.name()) == "encoded", scratch.name());
    } else {
        CHECK_SAYS(contains(reason, "outside the system's ANSI code page"), reason);
    }
    std::printf("scratch file: %s%s\n", scratch.name().c_str(), reason.c_str());
}

struct Case {
    const char* name;
    void (*run)();
};

const Case kCases[] = {
    {"moved-aside-comes-back", movedAsideComesBack},
    {"moved-aside-and-name-taken-names-both", movedAsideAndNameTakenNamesBoth},
    {"held-new-file-is-waited-for", heldNewFileIsWaitedFor},
    {"held-target-fails-and-keeps-the-earlier", heldTargetFailsAndKeepsTheEarlier},
    {"replace-keeps-the-acl-or-fails", replaceKeepsTheAclOrFails},
    {"read-only-picture-is-refused", readOnlyPictureIsRefused},
    {"sweep-takes-only-past-folders", sweepTakesOnlyPastFolders},
    {"sweep-follows-no-link", sweepFollowsNoLink},
    {"long-temporary-folder-has-a-clear-reason", longTemporaryFolderHasAClearReason},
    {"temporary-folder-outside-the-code-page", temporaryFolderOutsideTheCodePage},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        for (const Case& c : kCases) std::printf("%s\n", c.name);
        return 0;
    }
    for (const Case& c : kCases) {
        if (std::string(argv[1]) != c.name) continue;
        c.run();
        std::printf("%s: %s\n", c.name, failures == 0 ? "holds" : "FAILED");
        return failures == 0 ? 0 : 1;
    }
    std::printf("no case %s\n", argv[1]);
    return 2;
}
