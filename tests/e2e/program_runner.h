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
};

struct RunResult {
    int status = -1;     // exit status, or -1 when the program did not exit normally
    int signal = 0;      // the signal that ended it, or 0
    std::string output;  // standard output, with CR removed
};

// A fresh folder with bin/ (the program, and a capture library when one is
// installed) and work/ (the current folder of each run). Removed afterwards.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Puts a virtual camera variant ("" for the full one, or "without_NAME")
    // beside the program, or into the work folder when `inWorkFolder`.
    void installLibrary(const std::string& variant = "", bool inWorkFolder = false);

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

    // Runs the program as another user (the sandbox opened to others).
    void runAs(unsigned uid, unsigned gid);

    // Mounts a tmpfs of `bytes` on the new folder `name` in the work folder;
    // 0, or the error that prevented it. Unmounted with the sandbox.
    int mountSmallDisk(const std::string& name, std::uint64_t bytes);

    RunResult run(const std::vector<std::string>& args) const;

    // Like run, but sends `signal` to the program as soon as a hidden file (a
    // name starting with '.') appears in the work folder. With `ignored`, the
    // program starts with that signal ignored, as under nohup.
    RunResult runInterruptedWhenHiddenFileAppears(const std::vector<std::string>& args, int signal,
                                                  bool ignored = false) const;

    std::string workPath(const std::string& name) const { return work_ + "/" + name; }
    std::string binPath() const { return bin_; }
    bool exists(const std::string& name) const;
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& bytes) const;
    void writeFrames(const std::string& name, const std::vector<std::uint32_t>& words) const;
    // Names in the work folder (or a folder in it), sorted.
    std::vector<std::string> workFiles(const std::string& folder = "") const;
    // Lines of the virtual camera's call log (VCAM_LOG=calls.log is always set).
    std::vector<std::string> callLog() const;

  private:
    RunResult runWith(const std::vector<std::string>& args, int interruptSignal,
                      bool ignored) const;
    bool hasHiddenFile() const;
    void waitForHiddenFileThenSignal(int pid, int signal) const;

    std::string root_, bin_, work_, program_;
    std::map<std::string, std::string> env_;
    std::uint64_t addressSpaceLimit_ = 0;
    std::uint64_t fileSizeLimit_ = 0;
    std::vector<int> ignoredSignals_;
    std::vector<std::string> mounts_;
    int uid_ = -1, gid_ = -1;
};

// Puts the full virtual camera in place, serving `words` as every frame at
// once, and takes a width x height snapshot into `file`.
RunResult snapshotOfFixedFrame(Sandbox& box, const std::vector<std::uint32_t>& words,
                               const std::string& file, unsigned width, unsigned height);

// The echo line of a run with all four arguments.
std::string echoLine(const std::string& file, unsigned width, unsigned height);

}  // namespace e2e
