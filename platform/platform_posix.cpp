// POSIX side of the platform layer: dlopen/dlsym, and replacing a file
// through a private folder and renameat.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

const char* captureLibraryFileName() { return "libescapi.so"; }

const char* pathSeparators() { return "/"; }

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

SharedLibrary SharedLibrary::load(const char* fileName) {
    // A bare file name makes dlopen search LD_LIBRARY_PATH, the program's
    // RUNPATH and the system folders, never the current directory.
    SharedLibrary library;
    library.handle_ = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    return library;
}

void* SharedLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

namespace {

// An open file descriptor, closed when it goes.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

#ifdef O_PATH
constexpr int kFolderHandle = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no read right
#else
constexpr int kFolderHandle = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

class DescriptorReader final : public FileReader {
  public:
    explicit DescriptorReader(const Descriptor& file) : file_(file) {}
    std::uint64_t size() const override {
        struct stat st {};
        return fstat(file_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    bool read(std::uint64_t offset, void* out, std::size_t count) const override {
        auto* bytes = static_cast<char*>(out);
        while (count > 0) {
            const ssize_t n = pread(file_.get(), bytes, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            count -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }

  private:
    const Descriptor& file_;
};

// Follows a chain of symbolic links to the path of the file at its end (which
// need not exist yet). Relative links are taken from the link's own folder.
std::string resolveLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t n = readlink(path.c_str(), link.data(), link.size() - 1);
        if (n <= 0) return path;
        std::string target(link.data(), static_cast<std::size_t>(n));
        const std::size_t slash = path.find_last_of('/');
        if (target[0] != '/' && slash != std::string::npos) {
            target = path.substr(0, slash + 1) + target;
        }
        path = target;
    }
    return path;  // a loop: opening it fails with ELOOP
}

// A folder name of our own, unlikely to be taken; mkdirat refuses one that is.
std::string privateFolderName(unsigned attempt) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                         (static_cast<std::uint64_t>(getpid()) << 32) ^
                         (attempt * 0x9E3779B97F4A7C15ull);
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".snapshot-";
    for (int i = 0; i < 8; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        name += kDigits[(seed >> 33) % 36];
    }
    return name;
}

// The signal side: which temporary file and folder to remove. Written only
// while the signals below are blocked; read by the handler.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr std::size_t kInterruptCount = sizeof kInterrupts / sizeof kInterrupts[0];
int armedFolder = -1;   // the target's folder
int armedPrivate = -1;  // the private folder in it
char armedPrivateName[NAME_MAX + 1];
char armedFileName[NAME_MAX + 1];
struct sigaction previousActions[kInterruptCount];
bool installed[kInterruptCount];
sigset_t previousMask;

extern "C" void removeAndReraise(int signal) {
    if (armedPrivate >= 0) {
        unlinkat(armedPrivate, armedFileName, 0);
        unlinkat(armedFolder, armedPrivateName, AT_REMOVEDIR);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kInterrupts) sigaddset(&set, signal);
    return set;
}

}  // namespace

struct PendingFile::State {
    Descriptor folder;      // the target's folder
    Descriptor privateDir;  // our folder inside it, or none when in place
    Descriptor file;        // the file being written
    DescriptorReader reader{file};
    std::string privateName;  // name of privateDir in folder
    std::string fileName;     // name of file in privateDir
    std::string targetName;   // name of the target in folder
    std::string targetPath;   // the target, links resolved
    bool handlersInstalled = false;
    bool committed = false;

    // Holds the interrupting signals back and routes them to the handler.
    void installHandlers() {
        const sigset_t set = interruptSet();
        sigprocmask(SIG_BLOCK, &set, &previousMask);
        armedPrivate = -1;
        struct sigaction action {};
        action.sa_handler = removeAndReraise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kInterruptCount; ++i) {
            // A signal the program was started to ignore (nohup, say) stays
            // ignored; an ignored SIGXFSZ makes writes past the limit fail.
            sigaction(kInterrupts[i], nullptr, &previousActions[i]);
            installed[i] = previousActions[i].sa_handler != SIG_IGN &&
                           sigaction(kInterrupts[i], &action, nullptr) == 0;
        }
        handlersInstalled = true;
    }

    // Names what the handler removes and lets held-back signals through.
    void arm() {
        if (privateDir && fileName.size() < sizeof armedFileName &&
            privateName.size() < sizeof armedPrivateName) {
            std::memcpy(armedFileName, fileName.c_str(), fileName.size() + 1);
            std::memcpy(armedPrivateName, privateName.c_str(), privateName.size() + 1);
            armedFolder = folder.get();
            armedPrivate = privateDir.get();
        }
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    }

    void restoreHandlers() {
        if (!handlersInstalled) return;
        // Held back again while the handlers go, so none runs half restored.
        const sigset_t set = interruptSet();
        sigprocmask(SIG_BLOCK, &set, nullptr);
        armedPrivate = -1;
        for (std::size_t i = 0; i < kInterruptCount; ++i) {
            if (installed[i]) sigaction(kInterrupts[i], &previousActions[i], nullptr);
        }
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        handlersInstalled = false;
    }

    // Removes the private folder if it is still the one we made: another
    // user may have renamed it away in a folder open to all.
    void removePrivateFolder() {
        struct stat ours {
        }, there{};
        if (fstat(privateDir.get(), &ours) == 0 &&
            fstatat(folder.get(), privateName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            ours.st_dev == there.st_dev && ours.st_ino == there.st_ino) {
            unlinkat(folder.get(), privateName.c_str(), AT_REMOVEDIR);
        }
    }

    // Makes the private folder; 0, or the error that prevented it.
    int makePrivateFolder() {
        std::string name;
        for (unsigned attempt = 0;; ++attempt) {
            name = privateFolderName(attempt);
            if (mkdirat(folder.get(), name.c_str(), 0700) == 0) break;
            if (errno != EEXIST || attempt == 100) return errno;
        }
        Descriptor made(
            openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!made || fstat(made.get(), &st) != 0 || st.st_uid != geteuid() ||
            (st.st_mode & 077) != 0) {
            // Not the folder we made: someone put theirs in its place.
            return EEXIST;
        }
        privateName = name;
        privateDir = std::move(made);
        return 0;
    }
};

PendingFile::PendingFile() : state_(new State) {}

PendingFile::~PendingFile() {
    State& s = *state_;
    if (s.privateDir && !s.committed) {
        if (s.file) unlinkat(s.privateDir.get(), s.fileName.c_str(), 0);
        s.removePrivateFolder();
    }
    s.restoreHandlers();
}

bool PendingFile::open(const std::string& target, const std::string& extension) {
    State& s = *state_;
    s.targetPath = resolveLinks(target);
    const std::size_t slash = s.targetPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : s.targetPath.substr(0, slash);
    s.targetName = slash == std::string::npos ? s.targetPath : s.targetPath.substr(slash + 1);
    if (s.targetName.empty()) return false;
    s.folder = Descriptor(::open(folder.c_str(), kFolderHandle));
    if (!s.folder) return false;

    struct stat existing {};
    const bool exists =
        fstatat(s.folder.get(), s.targetName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // Only a regular file is replaced: never a device, a FIFO or a folder.
    if (exists && !S_ISREG(existing.st_mode)) return false;

    s.installHandlers();
    if (const int error = s.makePrivateFolder(); error != 0) {
        if ((error == EACCES || error == EPERM) && exists) {
            // The folder takes no new file, but the target itself may be
            // writable: write it in place.
            s.file = Descriptor(
                openat(s.folder.get(), s.targetName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
            s.arm();
            return static_cast<bool>(s.file);
        }
        s.arm();
        return false;
    }
    s.fileName = "picture" + extension;
    s.file = Descriptor(openat(s.privateDir.get(), s.fileName.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (s.file && exists) {
        // Best effort: only root, or an owner in the group, may set these;
        // a refusal leaves this user as the owner, which is no failure.
        [[maybe_unused]] const int owned = fchown(s.file.get(), existing.st_uid, existing.st_gid);
        fchmod(s.file.get(), existing.st_mode & 07777);
    }
    s.arm();
    return static_cast<bool>(s.file);
}

bool PendingFile::inPlace() const { return !state_->privateDir; }

bool PendingFile::write(const std::function<bool(const std::string& path)>& write) {
    State& s = *state_;
    if (!s.privateDir) return write(s.targetPath);
    // The writer opens the file by name; inside our own folder, reached as the
    // current folder through its descriptor, no one else can swap it.
    Descriptor here(::open(".", kFolderHandle));
    if (!here || fchdir(s.privateDir.get()) != 0) return false;
    const bool written = write(s.fileName);
    if (fchdir(here.get()) != 0) return false;
    return written;
}

const FileReader& PendingFile::written() const { return state_->reader; }

bool PendingFile::commit() {
    State& s = *state_;
    if (!s.file || fsync(s.file.get()) != 0) return false;
    if (!s.privateDir) return true;
    if (renameat(s.privateDir.get(), s.fileName.c_str(), s.folder.get(), s.targetName.c_str()) !=
        0) {
        return false;
    }
    s.committed = true;
    s.removePrivateFolder();
    // The rename itself reaches the disk with the folder; some file systems
    // cannot sync a folder, and the picture is in place either way.
    Descriptor folder(openat(s.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) fsync(folder.get());
    return true;
}

}  // namespace platform
