// Process and folder handling for the end-to-end tests (POSIX host).
#include "program_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "platform/unique_fd.h"

// The process's own environment, walked entry by entry in runWith to build the child's
// environment.
extern char** environ;

namespace e2e {
namespace {

// A variable set to the empty string counts as unset, so an empty SNAPSHOT_E2E_PROGRAM still gives
// the built-in default.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Splits on runs of whitespace with no quoting: "a -b  c" gives three words, and a path holding a
// space would become two.
std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// With no slash the whole path is the name: "/x/y/snapshot" gives "snapshot", and "snapshot" stays
// as it is.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Throws when the source cannot be opened or the copy fails to write; the copy gets mode 0755, so
// a copied program can be executed and a copied library loaded, and the chmod result is not
// checked.
void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + from);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    if (!out) throw std::runtime_error("cannot write " + to);
    chmod(to.c_str(), 0755);
}

// Deletes depth first; lstat keeps a symbolic link to a folder from being followed, so only the
// link is unlinked. Errors from unlink and rmdir are not reported, and a missing path is passed
// over without complaint.
void removeTree(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat st {};
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                removeTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// The size check comes first, so the subtraction in the compare cannot wrap below zero.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The machine field of a PE file's COFF header, or 0 when `path` is no PE file.
unsigned peMachine(const std::string& path) {
    // A file shorter than 64 bytes, or one not starting with "MZ", gives 0.
    std::ifstream in(path, std::ios::binary);
    unsigned char header[64] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 'M' ||
        header[1] != 'Z') {
        return 0;
    }
    // e_lfanew, little-endian at 0x3C: where "PE\0\0" and the machine field after it are.
    unsigned long offset = 0;
    // Bytes 0x3C to 0x3F are read high byte first into a 32-bit value: bytes 80 00 00 00 give
    // 0x80.
    for (int i = 3; i >= 0; --i) offset = offset << 8 | header[0x3C + i];
    unsigned char signature[6] = {};
    // Six bytes at that offset: the four-byte signature and then the two-byte machine field.
    if (!in.seekg(static_cast<std::streamoff>(offset)) ||
        !in.read(reinterpret_cast<char*>(signature), sizeof signature) ||
        std::memcmp(signature, "PE\0\0", 4) != 0) {
        return 0;
    }
    // The machine field is little-endian: bytes 4C 01 give 0x14C.
    return signature[4] | signature[5] << 8;
}

// Sorted so that comparisons do not depend on readdir order; a folder that cannot be opened gives
// an empty list.
std::vector<std::string> sortedNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The shared start of the failed-save line, used both to build expected lines and to find the
// lines in actual output.
const char* const kSaveFailure = "Could not save the picture to \"";

// Writes "*" for the reason of each failed-save line.
std::string withoutSaveReasons(const std::string& output) {
    // rfind finds the last quote, colon and space, so a file name that itself holds that sequence
    // is still cut at the reason: "Could not save the picture to \"a.png\": Permission denied."
    // becomes "Could not save the picture to \"a.png\": *.".
    std::istringstream in(output);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.rfind("\": ");
        if (line.rfind(kSaveFailure, 0) == 0 && colon != std::string::npos) {
            line = line.substr(0, colon + 3) + "*.";
        }
        out += line + "\n";
    }
    // getline drops each line end and the loop adds "\n" back after every line, so when the input
    // had no final line end the extra one is taken off; empty input gives empty output.
    if (!output.empty() && output.back() != '\n') out.pop_back();
    return out;
}

}  // namespace

// Ends at the device-count heading; the cases append the count line themselves, such as "   0\n".
const std::string kUsage =
    "Wrong Input!\n"
    "USAGE:\n"
    "   ****.exe <filename> <device> [width] [height]\n"
    "If you don't know what device you need, then just enter 0\n"
    "DEVICE-COUNT:\n";
const std::string kInitFailure = "ESCAPI initialization failure or no devices found.\n";
const std::string kBusy = "Capture failed - device may already be in use.\n";

const char* const kNoFormatReason = "the name does not end in .png, .jpg, .jpeg, .bmp or .tga";
const char* const kNotRegularReason = "not a regular file";

// When the program is not run natively its reasons are not compared, and "*" matches what
// withoutSaveReasons leaves in the output read back by runWith.
std::string couldNotSave(const std::string& file, const std::string& reason) {
    return kSaveFailure + file + "\": " + (Target::current().runsNatively() ? reason : "*") + ".\n";
}

// The reason is this process's strerror text for the error number, such as "Permission denied" for
// EACCES.
std::string couldNotSave(const std::string& file, int error) {
    return couldNotSave(file, std::string(std::strerror(error)));
}

// Built once, on the first call, from the environment as it was then; later changes to these
// variables are not seen.
const Target& Target::current() {
    static const Target target = [] {
        Target t;
        t.program = envOr("SNAPSHOT_E2E_PROGRAM", SNAPSHOT_E2E_DEFAULT_PROGRAM);
        t.runner = splitWords(envOr("SNAPSHOT_E2E_RUNNER", ""));
        t.libraries = envOr("SNAPSHOT_E2E_LIBRARIES", SNAPSHOT_E2E_DEFAULT_LIBRARIES);
        t.libraryName = envOr("SNAPSHOT_E2E_LIBRARY_NAME", "libescapi.so");
        return t;
    }();
    return target;
}

std::string Target::programName() const { return baseName(program); }

// Decided by the ".exe" suffix alone.
bool Target::isWindowsProgram() const { return endsWith(program, ".exe"); }

// Opens and reads the program's header on every call.
bool Target::is32BitWindowsProgram() const {
    constexpr unsigned kI386 = 0x14C;  // IMAGE_FILE_MACHINE_I386
    return isWindowsProgram() && peMachine(program) == kI386;
}

// Native runs use LD_LIBRARY_PATH, a Windows program run through the runner uses WINEPATH, and
// anything else gets the empty string.
std::string Target::librarySearchVariable() const {
    if (runsNatively()) return "LD_LIBRARY_PATH";
    return isWindowsProgram() ? "WINEPATH" : "";
}

// mkdtemp rewrites the XXXXXX in place, so the pattern goes into a writable, NUL-terminated
// buffer; the constructor throws when no folder can be made, and lays out bin/, work/ and tmp/
// beneath it.
Sandbox::Sandbox() {
    std::string pattern = envOr("TMPDIR", "/tmp") + "/snapshot-e2e-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = buffer.data();
    bin_ = root_ + "/bin";
    work_ = root_ + "/work";
    mkdir(bin_.c_str(), 0755);
    mkdir(work_.c_str(), 0755);
    tmp_ = root_ + "/tmp";
    // mkdir's mode is cut by the umask and cannot be counted on to set the sticky bit, so chmod
    // sets 01777 exactly: anyone may create files, as in /tmp, while only an owner removes them.
    mkdir(tmp_.c_str(), 0777);
    chmod(tmp_.c_str(), 01777);
    const Target& target = Target::current();
    program_ = bin_ + "/" + baseName(target.program);
    // The program runs from a copy in bin/, beside the libraries installLibrary puts there.
    copyFile(target.program, program_);
    // A relative path, resolved against the child's working folder, which is the work folder
    // unless another is chosen; callLog reads it from there.
    env_["VCAM_LOG"] = "calls.log";
}

// Mounts are undone newest first, so one made inside an earlier mount goes first; MNT_DETACH lets
// a busy mount go lazily. Loop devices are detached and the tree removed only after, so removeTree
// does not walk into a mounted disk.
Sandbox::~Sandbox() {
    for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) {
        umount2(mount->c_str(), MNT_DETACH);
    }
    for (const std::string& device : loopDevices_) {
        const std::string detach = "/usr/sbin/losetup -d '" + device + "' 2>/dev/null";
        [[maybe_unused]] const int detached = std::system(detach.c_str());
    }
    removeTree(root_);
}

// 0755 on the root lets another user reach the folders below; 0777 on work lets that user create
// files in it.
void Sandbox::openToOthers() const {
    chmod(root_.c_str(), 0755);
    chmod(work_.c_str(), 0777);
}

// Only records the identity; runWith applies it in the child just before exec.
void Sandbox::runAs(unsigned uid, unsigned gid, std::vector<unsigned> groups) {
    uid_ = static_cast<int>(uid);
    gid_ = static_cast<int>(gid);
    groups_ = std::move(groups);
    openToOthers();
}

// Returns the empty string on success and otherwise a reason the caller can report, such as a
// missing tool, before anything is made.
std::string Sandbox::mountFatDisk(const std::string& name, const std::string& type) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    const bool fat = type == "vfat";
    const char* tools[] = {fat ? "/usr/sbin/mkfs.vfat" : "/usr/sbin/mkfs.exfat",
                           fat ? "/usr/bin/fusefat" : "/usr/sbin/mount.exfat-fuse",
                           "/usr/sbin/losetup"};
    for (const char* tool : tools) {
        if (access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
    }
    const std::string image = root_ + "/" + name + ".img";
    const std::string path = workPath(name);
    mkdir(path.c_str(), 0755);
    // truncate to 0 fails when the image does not exist yet, and the stream then creates it empty;
    // the next truncate extends it to 32 << 20 = 33554432 bytes.
    if (truncate(image.c_str(), 0) != 0) {
        std::ofstream{image};
    }
    if (truncate(image.c_str(), 32 << 20) != 0) return "cannot make the image";
    const auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
    // tools[0] is the mkfs for the chosen type.
    if (!run(std::string(tools[0]) + " '" + image + "' >/dev/null 2>&1")) return "mkfs failed";
    if (fat) {
        if (!run("/usr/bin/fusefat -o rw+ '" + image + "' '" + path + "' >/dev/null 2>&1")) {
            return "fusefat failed";
        }
    } else {
        // exfat-fuse takes a block device: the image on a loop device.
        const std::string dev = attachLoopDevice(image);
        if (dev.empty()) return "no loop device";
        if (!run("/usr/sbin/mount.exfat-fuse '" + dev + "' '" + path + "' >/dev/null 2>&1")) {
            return "mount.exfat-fuse failed";
        }
    }
    // Recorded only once mounted, so the destructor unmounts only what this call mounted.
    mounts_.push_back(path);
    return "";
}

std::string Sandbox::attachLoopDevice(const std::string& image) {
    // losetup prints the device it picked; only the first line is read.
    FILE* loop = popen(("/usr/sbin/losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
    char device[256] = {};
    const bool got = loop != nullptr && std::fgets(device, sizeof device, loop) != nullptr;
    if (loop != nullptr) pclose(loop);
    std::string dev = got ? device : "";
    // The line end is stripped, and the empty string stands for no device; a device found is kept
    // for detaching in the destructor.
    if (!dev.empty() && dev.back() == '\n') dev.pop_back();
    if (!dev.empty()) loopDevices_.push_back(dev);
    return dev;
}

std::string Sandbox::mountBtrfsDisk(const std::string& name, std::uint64_t bytes) {
    // Unlike mountFatDisk, the image is mounted with mount(2) directly, which needs the privilege
    // to mount.
    for (const char* tool : {"/usr/sbin/mkfs.btrfs", "/usr/sbin/losetup"}) {
        if (access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
    }
    const std::string image = root_ + "/" + name + ".img";
    const std::string path = workPath(name);
    mkdir(path.c_str(), 0755);
    // Creates the image or empties an existing one; truncate then gives it exactly `bytes`.
    std::ofstream{image};
    if (truncate(image.c_str(), static_cast<off_t>(bytes)) != 0) return "cannot make the image";
    // Mixed block groups: the small disk keeps data and metadata in one pool,
    // so that its free space is what a picture can use.
    if (std::system(("/usr/sbin/mkfs.btrfs -q --mixed '" + image + "' >/dev/null 2>&1").c_str()) !=
        0) {
        return "mkfs.btrfs failed";
    }
    const std::string dev = attachLoopDevice(image);
    if (dev.empty()) return "no loop device";
    if (mount(dev.c_str(), path.c_str(), "btrfs", 0, nullptr) != 0) {
        // The reason carries errno's text from the failed mount.
        return std::string("mount: ") + std::strerror(errno);
    }
    mounts_.push_back(path);
    return "";
}

// Both names are relative to the work folder; returns 0 on success or the errno of the failed
// bind, and the target must already exist for a file to be bound over it.
int Sandbox::bindFile(const std::string& from, const std::string& to) {
    const std::string target = workPath(to);
    if (mount(workPath(from).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return errno;
    mounts_.push_back(target);
    return 0;
}

// A tmpfs capped at `bytes`, so writes beyond it fail for lack of space; returns 0 or the errno of
// the failed mount.
int Sandbox::mountSmallDisk(const std::string& name, std::uint64_t bytes) {
    const std::string path = workPath(name);
    mkdir(path.c_str(), 0755);
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return errno;
    mounts_.push_back(path);
    return 0;
}

// The source is libraries[/variant]/libraryName; the copy keeps libraryName and goes to work/ or
// to bin/.
void Sandbox::installLibrary(const std::string& variant, bool inWorkFolder) {
    const Target& target = Target::current();
    const std::string from =
        target.libraries + (variant.empty() ? "" : "/" + variant) + "/" + target.libraryName;
    copyFile(from, (inWorkFolder ? work_ : bin_) + "/" + target.libraryName);
}

// Puts an arbitrary library file where installLibrary would put the default one, under the name
// the program looks for.
void Sandbox::installLibraryFile(const std::string& path) {
    copyFile(path, bin_ + "/" + Target::current().libraryName);
}

// Returns the folder, so a case can point the library search variable at it.
std::string Sandbox::installLibraryElsewhere() {
    const Target& target = Target::current();
    const std::string folder = root_ + "/lib";
    mkdir(folder.c_str(), 0755);
    copyFile(target.libraries + "/" + target.libraryName, folder + "/" + target.libraryName);
    return folder;
}

// Runs with a default-constructed Interrupt; runWith waits for a name only when its signal is
// nonzero.
RunResult Sandbox::run(const std::vector<std::string>& args) const {
    return runWith(args, Interrupt{});
}

RunResult Sandbox::runInterruptedWhenNameAppears(const std::vector<std::string>& args, int signal,
                                                 const std::string& folder,
                                                 const std::string& prefix, bool ignored) const {
    return runWith(args, Interrupt{signal, folder, prefix, ignored});
}

// The folder "tmp" means the sandbox's scratch folder; any other name is taken under the work
// folder.
void Sandbox::waitForNameThenSignal(int pid, const Interrupt& interrupt) const {
    const std::string path = interrupt.folder == "tmp" ? tmp_ : workPath(interrupt.folder);
    const auto appeared = [&] {
        const std::vector<std::string> names =
            interrupt.folder == "tmp" ? scratchFiles() : workFiles(interrupt.folder);
        return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return name.compare(0, interrupt.prefix.size(), interrupt.prefix) == 0;
        });
    };
    // inotify wakes this process the moment the name is made, which polling
    // the folder under a loaded machine can miss.
    const platform::UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // Without a watch the function returns at once and the program runs to its end uninterrupted.
    if (!watch || inotify_add_watch(watch.get(), path.c_str(), IN_CREATE) < 0) return;
    // At most 2000 rounds of up to 10 ms each, about 20 seconds, before giving up without a
    // signal.
    for (int waited = 0; waited < 20000; waited += 10) {
        // Checked before each wait, so a name made before the watch was added is still found; the
        // signal is sent once.
        if (appeared()) {
            kill(pid, interrupt.signal);
            break;
        }
        siginfo_t info{};
        // WNOWAIT leaves the ended child waitable, so runWith's waitpid still collects its status.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            break;  // the program ended first
        }
        pollfd ready{watch.get(), POLLIN, 0};
        // The events only wake the loop and are not examined; the descriptor is nonblocking, so
        // the draining read stops once none are left.
        if (poll(&ready, 1, 10) > 0) {
            char events[4096];
            while (::read(watch.get(), events, sizeof events) > 0) {
            }
        }
    }
}

namespace {

// A limit in rlimit's own width: on a 32-bit system (armhf) rlim_t is 32
// bits, and a cap beyond what it holds is no cap.
rlim_t limitValue(std::uint64_t bytes) {
    // With a 32-bit rlim_t, 5 GiB is beyond its maximum and becomes RLIM_INFINITY, no limit at
    // all.
    return bytes >= std::numeric_limits<rlim_t>::max() ? RLIM_INFINITY : static_cast<rlim_t>(bytes);
}

}  // namespace

// Runs in the child. A new mount namespace with private propagation keeps the mounts below from
// reaching this test process; /proc can be covered by an empty read-only tmpfs, and each readOnly_
// folder is bound onto itself and remounted read-only. Returns false at the first step that fails.
bool Sandbox::isolateMounts() const {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    if (hideProc_ && mount("none", "/proc", "tmpfs", MS_RDONLY, "size=4k") != 0) return false;
    for (const std::string& path : readOnly_) {
        if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            return false;
        }
    }
    // The sandbox itself stays writable where it lies under such a folder.
    return readOnly_.empty() ||
           (mount(root_.c_str(), root_.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
            mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0);
}

RunResult Sandbox::runWith(const std::vector<std::string>& args, const Interrupt& interrupt) const {
    // argv is the runner's words, then the sandbox's copy of the program, then the case's
    // arguments.
    std::vector<std::string> argv = Target::current().runner;
    argv.push_back(program_);
    argv.insert(argv.end(), args.begin(), args.end());

    // The child sees this process's environment without anything that could
    // point the program at another capture library, plus the case's settings.
    std::vector<std::string> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_LIBRARY_PATH=", 0) == 0 || entry.rfind("WINEPATH=", 0) == 0 ||
            entry.rfind("VCAM_", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 ||
            entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) {
            continue;
        }
        envp.push_back(entry);
    }
    // The sandbox's tmp/ becomes TMPDIR unless the case sets its own; the case's settings come
    // after the filtered entries, so a case can still pass a filtered name.
    if (env_.count("TMPDIR") == 0) envp.push_back("TMPDIR=" + tmp_);
    for (const auto& [name, value] : env_) envp.push_back(name + "=" + value);
#ifdef SNAPSHOT_E2E_SANITIZED
    // The sanitizer runtime intercepts dlopen, so the loader applies its own
    // RUNPATH instead of the program's $ORIGIN; point the search at bin/ the
    // way $ORIGIN would.
    if (Target::current().runsNatively() && env_.count("LD_LIBRARY_PATH") == 0) {
        envp.push_back("LD_LIBRARY_PATH=" + bin_);
    }
#endif

    // These point into the strings of argv and envp, which live until the end of this function and
    // so past exec in the child.
    std::vector<char*> cargv, cenvp;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envp) cenvp.push_back(e.data());
    cenvp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    // Converted to gid_t before the fork, for setgroups in the child.
    std::vector<gid_t> groups(groups_.begin(), groups_.end());
    int errorFds[2];
    if (pipe(errorFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        // Every pipe end is closed in the child after dup2, so the parent's reads see end of file
        // once the program and anything it started close their copies.
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(errorFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        close(errorFds[0]);
        close(errorFds[1]);
        // Standard input reads as empty, so the program can never wait on this process's input.
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        // Exit codes tell setup failures apart: 125 when isolating mounts fails, 126 for the
        // folder, limits or identity, 127 when exec itself fails.
        if ((hideProc_ || !readOnly_.empty()) && !isolateMounts()) _exit(125);
        const std::string here = currentFolder_.empty() ? work_ : workPath(currentFolder_);
        if (chdir(here.c_str()) != 0) _exit(126);
        if (umask_ >= 0) umask(static_cast<mode_t>(umask_));
        // Start the program as a shell in the foreground would, whatever
        // this test process inherited (a background job ignores SIGINT).
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGUSR1, SIGALRM, SIGPIPE}) {
            std::signal(sig, SIG_DFL);
        }
        if (interrupt.ignored) std::signal(interrupt.signal, SIG_IGN);
        for (int sig : ignoredSignals_) std::signal(sig, SIG_IGN);
        // No core files: a program ended by a signal must leave only what it wrote.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (fileSizeLimit_ != 0) {
            const rlimit limit{limitValue(fileSizeLimit_), limitValue(fileSizeLimit_)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        // Groups and group id are set before the user id, since once the user id is given up the
        // other two may no longer be changed.
        if (uid_ >= 0 &&
            (setgroups(groups.size(), groups.data()) != 0 ||
             setgid(static_cast<gid_t>(gid_)) != 0 || setuid(static_cast<uid_t>(uid_)) != 0)) {
            _exit(126);
        }
        // The child inherits this process's blocked signals; an empty mask lets the program
        // receive each signal a case sends.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (addressSpaceLimit_ != 0) {
            const rlimit limit{limitValue(addressSpaceLimit_), limitValue(addressSpaceLimit_)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        // Without a slash in cargv[0], execvpe searches PATH using this process's PATH rather than
        // the child's.
        execvpe(cargv[0], cargv.data(), cenvp.data());
        _exit(127);
    }
    // The parent must close its write ends, or neither read would ever return end of file.
    close(pipeFds[1]);
    close(errorFds[1]);
    // The signal is sent, or the wait given up, before either pipe is read.
    if (interrupt.signal != 0) waitForNameThenSignal(pid, interrupt);
    RunResult result;
    // Both pipes at once, so that neither fills while the other is read.
    pollfd streams[2] = {{pipeFds[0], POLLIN, 0}, {errorFds[0], POLLIN, 0}};
    std::string* texts[2] = {&result.output, &result.errors};
    // Ends once both streams have reached end of file or failed.
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        if (poll(streams, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(streams[i].fd, chunk, sizeof chunk);
            // An interrupted read is tried again on the next round of poll.
            if (n < 0 && errno == EINTR) continue;
            // Zero is end of file and a negative count an error; either way that stream is closed
            // and left out from then on.
            if (n <= 0) {
                close(streams[i].fd);
                streams[i].fd = -1;  // poll passes over a negative descriptor
                continue;
            }
            texts[i]->append(chunk, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that did not exit normally gets status -1, and one not ended by a signal gets
    // signal 0; one ended by SIGINT has status -1 and SIGINT's number as its signal.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // Still shown, as when the program wrote to this process's own standard error.
    std::fwrite(result.errors.data(), 1, result.errors.size(), stderr);
    // Carriage returns are removed, so CRLF line ends from a Windows program compare equal to
    // "\n".
    result.output.erase(std::remove(result.output.begin(), result.output.end(), '\r'),
                        result.output.end());
    if (!Target::current().runsNatively()) result.output = withoutSaveReasons(result.output);
    return result;
}

bool Sandbox::exists(const std::string& name) const {
    struct stat st {};
    return stat(workPath(name).c_str(), &st) == 0;
}

// A file that cannot be opened reads as the empty string.
std::string Sandbox::read(const std::string& name) const {
    std::ifstream in(workPath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Sandbox::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(workPath(name), std::ios::binary) << bytes;
}

// Each word is written little-endian: 0x11223344 becomes the bytes 44 33 22 11.
void Sandbox::writeFrames(const std::string& name, const std::vector<std::uint32_t>& words) const {
    std::string bytes;
    for (std::uint32_t w : words) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(w >> shift));
    }
    write(name, bytes);
}

// An empty folder name means the work folder itself.
std::vector<std::string> Sandbox::workFiles(const std::string& folder) const {
    return sortedNames(folder.empty() ? work_ : workPath(folder));
}

std::vector<std::string> Sandbox::binFiles() const { return sortedNames(bin_); }

std::vector<std::string> Sandbox::scratchFiles() const { return sortedNames(tmp_); }

std::vector<std::string> Sandbox::callLog() const {
    std::istringstream in(read("calls.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // A trailing carriage return is dropped, so lines written with CRLF compare like the rest.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Runs the program on camera 0 at the given size, with the library in bin/ and the frame file and
// VCAM_NO_DELAY set for it.
RunResult snapshotOfFixedFrame(Sandbox& box, const std::vector<std::uint32_t>& words,
                               const std::string& file, unsigned width, unsigned height) {
    box.installLibrary();
    box.writeFrames("frame.raw", words);
    box.setEnv("VCAM_FRAME_FILE", "frame.raw");
    box.setEnv("VCAM_NO_DELAY", "1");
    return box.run({file, "0", std::to_string(width), std::to_string(height)});
}

// The hint names a different helper for Windows programs than for the others.
std::string notADevice(const std::string& device) {
    const bool windows = Target::current().isWindowsProgram();
    return "Device \"" + device + "\" is not a number: devices are numbered from 0, and " +
           (windows ? "snapshot.exe without arguments counts them" : "list-cameras lists them") +
           ".\n";
}

// ("a.png", 640, 480) gives "Args: a.png - 0 - 640 - 480\n", with the device always 0.
std::string echoLine(const std::string& file, unsigned width, unsigned height) {
    return "Args: " + file + " - 0 - " + std::to_string(width) + " - " + std::to_string(height) +
           "\n";
}

}  // namespace e2e
