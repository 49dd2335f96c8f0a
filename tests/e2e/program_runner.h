// Runs the built program in a throw-away folder, the way a user would, and
// collects what it printed and its exit status.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// Where the program under test and its capture libraries come from. Taken
// from SNAPSHOT_E2E_* environment variables, so the same cases run against
// another build (a Windows build under a runner such as wine64, say).
struct Target {
    std::string program;              // path of the program
    std::vector<std::string> runner;  // command prefix, empty to run it directly
    std::string libraries;            // folder of the virtual camera build
    std::string libraryName;          // file name the program loads

    static const Target& current();
    bool runsNatively() const { return runner.empty(); }
    // The program's file name, without its folder.
    std::string programName() const;
    // A Windows program (its name ends in .exe), which the runner is Wine for.
    bool isWindowsProgram() const;
    // A 32-bit Windows program (its PE header names the i386 machine): a
    // process with at most 4 GiB of address space.
    bool is32BitWindowsProgram() const;
    // The environment variable that adds a folder to the loader's search for
    // the capture library: LD_LIBRARY_PATH natively, WINEPATH (the Windows PATH
    // under Wine) for a Windows program; empty under any other runner.
    std::string librarySearchVariable() const;
};

struct RunResult {
    int status = -1;     // exit status, or -1 when the program did not exit normally
    int signal = 0;      // the signal that ended it, or 0
    std::string output;  // standard output, with CR removed
    std::string errors;  // standard error, as written (also passed on to this process's own)
};

// A fresh folder with bin/ (the program, and a capture library when one is
// installed), work/ (the current folder of each run) and tmp/ (the program's
// TMPDIR, open to all and sticky like /tmp, so that what a save leaves there
// can be seen). Removed afterwards.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Puts a virtual camera variant ("" for the full one, or "without_NAME")
    // beside the program, or into the work folder when `inWorkFolder`.
    void installLibrary(const std::string& variant = "", bool inWorkFolder = false);
    // Puts the capture library file `path` beside the program, under the name it loads.
    void installLibraryFile(const std::string& path);
    // Puts the full virtual camera into a folder that is neither the program's
    // nor the current one, and returns that folder (for librarySearchVariable).
    std::string installLibraryElsewhere();

    void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }

    // Caps the program's address space, so that large allocations fail.
    void limitAddressSpace(std::uint64_t bytes) { addressSpaceLimit_ = bytes; }

    // Caps the size of any file the program writes (as `ulimit -f` does).
    void limitFileSize(std::uint64_t bytes) { fileSizeLimit_ = bytes; }

    // Starts the program with `signal` ignored, as under nohup.
    void ignoreSignal(int signal) { ignoredSignals_.push_back(signal); }

    // Makes the sandbox's folders reachable by everyone, and the work folder
    // writable by everyone.
    void openToOthers() const;

    // Runs the program as another user (the sandbox opened to others), with
    // `groups` as its supplementary groups.
    void runAs(unsigned uid, unsigned gid, std::vector<unsigned> groups = {});

    // Starts the program with this file-mode creation mask.
    void setUmask(unsigned mask) { umask_ = static_cast<int>(mask); }

    // Starts the program in this folder of the work folder instead.
    void setCurrentFolder(const std::string& name) { currentFolder_ = name; }

    // Mounts a tmpfs of `bytes` on the new folder `name` in the work folder;
    // 0, or the error that prevented it. Unmounted with the sandbox.
    int mountSmallDisk(const std::string& name, std::uint64_t bytes);

    // Mounts a fresh 32 MiB "vfat" or "exfat" file system on the new folder
    // `name` in the work folder, through Debian's FUSE drivers (the kernel
    // may have neither). Empty, or why it could not be mounted.
    std::string mountFatDisk(const std::string& name, const std::string& type);

    // Binds the file `from` over the file `to` (both in the work folder), as
    // a container's volume is bound; 0, or the error that prevented it.
    int bindFile(const std::string& from, const std::string& to);

    // Mounts a fresh btrfs of `bytes` (a copy-on-write file system) on the new
    // folder `name` in the work folder, through a loop device. Empty, or why
    // it could not be mounted.
    std::string mountBtrfsDisk(const std::string& name, std::uint64_t bytes);

    // Runs the program in a mount namespace of its own without /proc (as in
    // some containers and chroots); needs root.
    void hideProc() { hideProc_ = true; }

    // Runs the program in a mount namespace of its own in which `path` (a
    // folder outside the sandbox, such as /tmp) is read-only; needs root.
    void makeReadOnly(const std::string& path) { readOnly_.push_back(path); }

    RunResult run(const std::vector<std::string>& args) const;

    // Like run, but sends `signal` to the program as soon as a name appears in
    // `folder` ("tmp" for the scratch folder, or a folder of the work folder)
    // that starts with `prefix`. With `ignored`, the program starts with that
    // signal ignored, as under nohup.
    RunResult runInterruptedWhenNameAppears(const std::vector<std::string>& args, int signal,
                                            const std::string& folder, const std::string& prefix,
                                            bool ignored = false) const;

    std::string workPath(const std::string& name) const { return work_ + "/" + name; }
    std::string binPath() const { return bin_; }
    // Names beside the program (its own folder), sorted.
    std::vector<std::string> binFiles() const;
    bool exists(const std::string& name) const;
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& bytes) const;
    void writeFrames(const std::string& name, const std::vector<std::uint32_t>& words) const;
    // Names in the work folder (or a folder in it), sorted.
    std::vector<std::string> workFiles(const std::string& folder = "") const;
    // Names in the program's TMPDIR, sorted: empty after every save.
    std::vector<std::string> scratchFiles() const;
    std::string scratchPath() const { return tmp_; }
    // Lines of the virtual camera's call log (VCAM_LOG=calls.log is always set).
    std::vector<std::string> callLog() const;

  private:
    struct Interrupt {
        int signal = 0;
        std::string folder, prefix;
        bool ignored = false;
    };
    RunResult runWith(const std::vector<std::string>& args, const Interrupt& interrupt) const;
    void waitForNameThenSignal(int pid, const Interrupt& interrupt) const;
    // Puts `image` on a free loop device, detached with the sandbox; the
    // device's path, or empty when none could be had.
    std::string attachLoopDevice(const std::string& image);
    // In the child: its own mounts, as hideProc and makeReadOnly ask.
    bool isolateMounts() const;

    std::string root_, bin_, work_, tmp_, program_;
    std::map<std::string, std::string> env_;
    std::uint64_t addressSpaceLimit_ = 0;
    std::uint64_t fileSizeLimit_ = 0;
    std::vector<int> ignoredSignals_;
    std::vector<std::string> mounts_, loopDevices_;
    int uid_ = -1, gid_ = -1, umask_ = -1;
    std::vector<unsigned> groups_;
    std::string currentFolder_;
    bool hideProc_ = false;
    std::vector<std::string> readOnly_;
};

// Puts the full virtual camera in place, serving `words` as every frame at
// once, and takes a width x height snapshot into `file`.
RunResult snapshotOfFixedFrame(Sandbox& box, const std::vector<std::uint32_t>& words,
                               const std::string& file, unsigned width, unsigned height);

// The line of a failed save of `file`, for the reason that `error` (an errno
// value) gives on POSIX systems, or one of the program's own reasons. Under a
// runner (Windows' messages differ from one version and language to the
// next) the reason is "*", as run() writes any reason there.
std::string couldNotSave(const std::string& file, int error);
std::string couldNotSave(const std::string& file, const std::string& reason);

// The program's own lines on standard output.
extern const std::string kUsage;  // the usage report up to the device count
extern const std::string kInitFailure;
extern const std::string kBusy;

// The program's own reasons.
extern const char* const kNoFormatReason;    // an extension of no format
extern const char* const kNotRegularReason;  // a device, a FIFO

// The line of a device argument that is no number: it names the command that lists the
// devices, which a Windows build (a program ending in .exe) does not have.
std::string notADevice(const std::string& device);

// The echo line of a run with all four arguments.
std::string echoLine(const std::string& file, unsigned width, unsigned height);

}  // namespace e2e
