// Saving a file so that a failed or interrupted save never leaves a torn file
// under the target's name: a scratch file that only this process can reach for
// an encoder that writes by name, and a replace that the program does through
// its own descriptor or handle, checking every write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Read access to a file that was written, for checking and copying it.
class FileReader {
  public:
    virtual ~FileReader() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly `count` bytes at `offset`; false on any shortfall.
    virtual bool read(std::uint64_t offset, void* out, std::size_t count) const = 0;
};

// A file descriptor on POSIX systems, a HANDLE on Windows.
using NativeFile = std::intptr_t;

// The calls that write the target and put it on the disk. The system's own by
// default; tests derive from it to inject faults. Each returns the operating
// system's error code in `error` when it fails.
class DiskCalls {
  public:
    virtual ~DiskCalls() = default;
    // Writes up to `count` bytes at the file's position: how many were
    // written, or -1.
    virtual std::int64_t write(NativeFile file, const void* data, std::size_t count, int& error);
    // Puts what was written to the file on the disk.
    virtual bool flush(NativeFile file, int& error);
    // Reserves room for `size` bytes from the start of the file, so that
    // writing them over it cannot run out of space.
    virtual bool reserve(NativeFile file, std::uint64_t size, int& error);
#ifdef _WIN32
    // ReplaceFileA: `replacement` takes the place of `replaced`, whose file
    // is left under the name `backup`.
    virtual bool replace(const std::string& replaced, const std::string& replacement,
                         const std::string& backup, unsigned long flags, int& error);
#endif
};

DiskCalls& systemDiskCalls();

// The text of an operating-system error code, without a final full stop.
std::string errorText(int error);

// Why an encoder left a scratch file of `size` bytes short: the file-size
// limit where it stopped there, else that the encoder failed.
std::string scratchShortfall(std::uint64_t size);

// A file that an encoder writing by name fills, reachable by no other user:
// on Linux a memory file (no disk can fill under it) named through a link in
// a private folder, elsewhere a file in a private temporary folder. The name
// goes as soon as the encoder is done; what is left of a process killed in
// between is removed by a later save.
class ScratchFile {
  public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Makes the file; its name ends in `extension` (with its dot). False, with
    // the reason, when it cannot be made.
    // When no temporary folder will do (read-only, full, or open to other
    // users), the file is made in a private folder beside `target`.
    bool create(const std::string& extension, const std::string& target, std::string& reason);

    // The name to write the file under.
    const std::string& name() const;

    // Removes the name (the contents stay readable); false, with the reason,
    // when the written file cannot be read back.
    bool closeName(std::string& reason);

    // What was written, once the name is closed.
    const FileReader& contents() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Puts the bytes of `source` in place of the file `target` names (for a
// symbolic link, the file at its end), so that until it succeeds an earlier
// file under that name stays as it was:
// - the bytes go into a new temporary file in the target's folder (unnamed
//   where the file system allows, so that not even a killed process leaves it
//   behind), every write checked, flushed to the disk, and renamed over the
//   target; then the folder is flushed;
// - a replaced file's mode, owner (or else its group), ACL and user extended
//   attributes are carried over, each where the user may set it;
// - where no new file can be made in the folder or renamed over the target (a
//   folder closed to the user, a target that is a mount point, another user's
//   file in a sticky folder) but the target itself is writable, the whole new
//   size is reserved first and only then is the target overwritten;
// - only a regular file is ever replaced.
// False, with the reason, when the file could not be saved.
bool replaceFile(const std::string& target, const FileReader& source, std::string& reason,
                 DiskCalls& calls = systemDiskCalls());

}  // namespace platform
