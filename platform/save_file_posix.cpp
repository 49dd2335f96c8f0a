// POSIX side of the save: a memory file named through a private folder for the
// encoder, and a replace through the program's own descriptors (O_TMPFILE or
// O_EXCL, checked writes, fsync, rename, the folder flushed).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "platform/save_file.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

#ifdef O_PATH
constexpr int kFolderHandle = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no read right
#else
constexpr int kFolderHandle = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A file's own path through /proc, which reaches exactly that open file.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

class DescriptorReader final : public FileReader {
  public:
    explicit DescriptorReader(const UniqueFd& file) : file_(file) {}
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
    const UniqueFd& file_;
};

// ---------------------------------------------------------------------------
// Names removed when a signal ends the program while they exist. Changed only
// while the signals are held back; read by the handler.

constexpr int kInterrupts[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGXFSZ, SIGUSR1,
                               SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE};
constexpr std::size_t kInterruptCount = sizeof kInterrupts / sizeof kInterrupts[0];

struct Removal {
    bool used;
    int folder;
    int flags;  // 0 or AT_REMOVEDIR
    char name[NAME_MAX + 1];
};
Removal removals[4];
std::size_t removalsInUse = 0;
struct sigaction previousActions[kInterruptCount];
bool installed[kInterruptCount];

extern "C" void removeAndReraise(int signal) {
    // Files before the folders that hold them: the later a name was added,
    // the deeper it is.
    for (std::size_t i = sizeof removals / sizeof removals[0]; i-- > 0;) {
        if (removals[i].used) unlinkat(removals[i].folder, removals[i].name, removals[i].flags);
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

// Holds the interrupting signals back for its lifetime.
class SignalsHeld {
  public:
    SignalsHeld() {
        const sigset_t set = interruptSet();
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

// While it lives, a signal that ends the program removes `name` in `folder`
// first. The handlers are installed with the first such name and restored
// with the last; a signal the program was started to ignore (nohup, say)
// stays ignored.
class RemovedOnInterrupt {
  public:
    RemovedOnInterrupt() = default;
    RemovedOnInterrupt(int folder, const std::string& name, int flags) {
        if (name.size() > NAME_MAX) return;
        SignalsHeld held;
        for (std::size_t i = 0; i < sizeof removals / sizeof removals[0]; ++i) {
            if (removals[i].used) continue;
            if (removalsInUse++ == 0) installHandlers();
            removals[i].folder = folder;
            removals[i].flags = flags;
            std::memcpy(removals[i].name, name.c_str(), name.size() + 1);
            removals[i].used = true;
            slot_ = static_cast<int>(i);
            return;
        }
    }
    ~RemovedOnInterrupt() { forget(); }
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt(RemovedOnInterrupt&& other) noexcept : slot_(other.slot_) {
        other.slot_ = -1;
    }
    RemovedOnInterrupt& operator=(RemovedOnInterrupt&& other) noexcept {
        std::swap(slot_, other.slot_);
        return *this;
    }

    // No longer removed on a signal (it is gone, or in its place).
    void forget() {
        if (slot_ < 0) return;
        SignalsHeld held;
        removals[slot_].used = false;
        slot_ = -1;
        if (--removalsInUse == 0) restoreHandlers();
    }

  private:
    static void installHandlers() {
        struct sigaction action {};
        action.sa_handler = removeAndReraise;
        sigfillset(&action.sa_mask);
        for (std::size_t i = 0; i < kInterruptCount; ++i) {
            sigaction(kInterrupts[i], nullptr, &previousActions[i]);
            // An ignored SIGXFSZ makes writes past the limit fail instead.
            installed[i] = previousActions[i].sa_handler != SIG_IGN &&
                           sigaction(kInterrupts[i], &action, nullptr) == 0;
        }
    }
    static void restoreHandlers() {
        for (std::size_t i = 0; i < kInterruptCount; ++i) {
            if (installed[i]) sigaction(kInterrupts[i], &previousActions[i], nullptr);
        }
    }

    int slot_ = -1;
};

// Sets the file-mode creation mask for its lifetime, so that what the program
// makes for itself has exactly the mode it asks for, whatever the user's mask.
class MaskSet {
  public:
    explicit MaskSet(mode_t mask) : previous_(umask(mask)) {}
    ~MaskSet() { umask(previous_); }
    MaskSet(const MaskSet&) = delete;
    MaskSet& operator=(const MaskSet&) = delete;

  private:
    mode_t previous_;
};

// ---------------------------------------------------------------------------
// The names of the program's own temporary files say whose they are:
// PREFIX-UID-PID-RANDOM. While its save lives, the file or folder is locked
// (flock) through the saving process's own descriptor; a later save removes
// those of this user whose lock is free, never anything else. A lock tells a
// live save from an ended one whatever its age, and across PID namespaces
// sharing a volume, where a process number says nothing.

// A name made this moment may not be locked yet: it is left for a later save
// while its process is there.
constexpr std::time_t kJustMadeSeconds = 10;
// Where a file system takes no locks, the process number and the age decide.
constexpr std::time_t kStaleAfterSeconds = 300;

std::string ownPrefix(const char* prefix) {
    return std::string(prefix) + std::to_string(geteuid()) + "-";
}

std::string randomText(unsigned attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                         (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                         (attempt * 0x9E3779B97F4A7C15ull);
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        text += kDigits[(seed >> 33) % 36];
    }
    return text;
}

std::string ownName(const char* prefix, unsigned attempt, const char* suffix) {
    return ownPrefix(prefix) + std::to_string(getpid()) + "-" + randomText(attempt) + suffix;
}

// Takes the lock that marks `fd`'s file as in use by a live save. Best
// effort: a file system without locks falls back to the age rule.
void markInUse(int fd) { [[maybe_unused]] const int locked = flock(fd, LOCK_EX | LOCK_NB); }

// Whether `name` in `folder` (its status `st`) was left by a save that has
// ended. One dated in the future counts as just made.
bool isStale(int folder, const std::string& name, std::size_t prefixLength, const struct stat& st) {
    if (st.st_uid != geteuid()) return false;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefixLength, &end, 10);
    if (end == name.c_str() + prefixLength || *end != '-' || pid <= 0) return false;
    const std::time_t age = std::time(nullptr) - st.st_mtime;
    const int kind = S_ISDIR(st.st_mode) ? O_DIRECTORY : 0;
    UniqueFd probe(
        openat(folder, name.c_str(), O_RDONLY | kind | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!probe && kind == 0) {
        probe.reset(openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    struct stat now {};
    if (!probe || fstat(probe.get(), &now) != 0 || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev) {
        return false;
    }
    const bool processGone = kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (flock(probe.get(), LOCK_EX | LOCK_NB) == 0) {
        // Unlocked: ended, unless it is being made this moment by a process
        // that is still there (or in another PID namespace).
        return processGone || age >= kJustMadeSeconds;
    }
    if (errno == EWOULDBLOCK) return false;  // its save is still running
    return age >= 0 && (processGone || age > kStaleAfterSeconds);
}

// A folder listing over a descriptor of its own, closed with it.
struct CloseListing {
    void operator()(DIR* dir) const { closedir(dir); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;

// A listing of the open folder `fd`, which from then on closes it; none (and `fd` closed) when
// the folder cannot be listed.
Listing listFolder(UniqueFd fd) {
    if (!fd) return nullptr;
    Listing listing(fdopendir(fd.get()));
    if (listing) fd.release();
    return listing;
}

// Removes this user's stale temporary files (or, with `folders`, folders and
// the names in them) that start with `prefix` in `folder`. Best effort: a
// folder that cannot be listed is left alone. Never follows a link.
void sweepStale(int folder, const std::string& prefix, bool folders) {
    const Listing dir =
        listFolder(UniqueFd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir) return;
    const int listing = dirfd(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat st {};
        if (fstatat(listing, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        if (!isStale(listing, name, prefix.size(), st)) continue;
        if (!folders) {
            unlinkat(listing, name.c_str(), 0);
            continue;
        }
        UniqueFd inner(
            openat(listing, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) continue;
        // The very folder judged stale: in a folder that others may write, the name could
        // have been given to another folder since.
        struct stat opened {};
        if (fstat(inner.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
            opened.st_dev != st.st_dev) {
            continue;
        }
        if (const Listing innerDir = listFolder(std::move(inner))) {
            while (const dirent* left = readdir(innerDir.get())) {
                if (std::strcmp(left->d_name, ".") != 0 && std::strcmp(left->d_name, "..") != 0) {
                    unlinkat(dirfd(innerDir.get()), left->d_name, 0);
                }
            }
        }
        unlinkat(listing, name.c_str(), AT_REMOVEDIR);
    }
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Follows a chain of symbolic links to the path of the file at its end (which
// need not exist yet); relative links are taken from the link's own folder. A
// link in a sticky folder that all may write is followed only when it is this
// user's or the folder owner's, as the kernel's protected_symlinks rule has
// it: the program resolves the links itself, so the kernel's rule never
// applies, and without it another user could plant a link that makes this
// program (root, from cron) write a file it was never named. 0, or the error.
int resolveLinks(std::string& path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        struct stat holder {};
        if (stat(folderOf(path).c_str(), &holder) != 0) return errno;
        const bool shared = (holder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
        if (shared && st.st_uid != geteuid() && st.st_uid != holder.st_uid) return EACCES;
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t n = readlink(path.c_str(), link.data(), link.size() - 1);
        if (n <= 0) return n < 0 ? errno : ENOENT;
        std::string target(link.data(), static_cast<std::size_t>(n));
        const std::size_t slash = path.find_last_of('/');
        if (target[0] != '/' && slash != std::string::npos) {
            target = path.substr(0, slash + 1) + target;
        }
        path = target;
    }
    return ELOOP;
}

bool fail(std::string& reason, int error) {
    reason = errorText(error);
    return false;
}

// Writes all of `source` at `file`'s position; short writes and EINTR are
// written on, any other error ends it.
bool writeAll(DiskCalls& calls, int file, const FileReader& source, std::string& reason) {
    const std::uint64_t size = source.size();
    std::vector<char> block(static_cast<std::size_t>(size < (1u << 20) ? size : (1u << 20)));
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t count =
            static_cast<std::size_t>(size - offset < block.size() ? size - offset : block.size());
        if (!source.read(offset, block.data(), count)) return fail(reason, EIO);
        for (std::size_t done = 0; done < count;) {
            int error = 0;
            const std::int64_t n = calls.write(file, block.data() + done, count - done, error);
            if (n < 0 && error == EINTR) continue;
            if (n < 0) return fail(reason, error);
            if (n == 0) return fail(reason, EIO);  // no progress would loop forever
            done += static_cast<std::size_t>(n);
        }
        offset += count;
    }
    return true;
}

bool flushFile(DiskCalls& calls, int file, std::string& reason) {
    int error = 0;
    return calls.flush(file, error) || fail(reason, error);
}

// Carries the replaced file's owner (or else its group), user extended
// attributes, ACL and mode over to `file`. Each is best effort: what the user
// may not set stays as it is for a new file of the user's.
void keepRights(int folder, const std::string& name, const std::string& path,
                const struct stat& old, int file) {
    if (fchown(file, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int grouped = fchown(file, static_cast<uid_t>(-1), old.st_gid);
    }
#ifdef __linux__
    // The old file by its own descriptor, so that the attributes come from the
    // very file being replaced; by name where /proc is missing.
    UniqueFd oldFile(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    std::string from = oldFile ? procPath(oldFile.get()) : path;
    struct stat check {};
    if (stat(from.c_str(), &check) != 0) from = path;
    const ssize_t listed = listxattr(from.c_str(), nullptr, 0);
    if (listed > 0) {
        std::vector<char> names(static_cast<std::size_t>(listed));
        const ssize_t got = listxattr(from.c_str(), names.data(), names.size());
        for (ssize_t at = 0; got > 0 && at < got;) {
            const std::string attribute(names.data() + at);
            at += static_cast<ssize_t>(attribute.size()) + 1;
            if (attribute.rfind("user.", 0) != 0 && attribute != "system.posix_acl_access") {
                continue;
            }
            const ssize_t length = getxattr(from.c_str(), attribute.c_str(), nullptr, 0);
            if (length < 0) continue;
            std::vector<char> value(static_cast<std::size_t>(length) + 1);
            const ssize_t read = getxattr(from.c_str(), attribute.c_str(), value.data(), length);
            if (read >= 0) fsetxattr(file, attribute.c_str(), value.data(), read, 0);
        }
    }
#else
    (void)folder;
    (void)name;
    (void)path;
#endif
    // Last: a change of owner clears the set-user-ID bits, and with an ACL the
    // mode's group bits are its mask, which this sets back as it was.
    fchmod(file, old.st_mode & 07777);
}

// The temporary file beside the target: unnamed where the file system allows,
// else under a name of the program's own that goes with it.
class Temporary {
  public:
    explicit Temporary(int folder) : folder_(folder) {}
    ~Temporary() { discard(); }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // 0, or the error that kept the file from being made.
    int create() {
        // In a folder that others may write and that is not sticky, they may
        // rename any name in it, and could swap the temporary file's name for
        // a link between its naming and the rename over the target: there the
        // file is named in a private folder of its own, renamed from through
        // that folder's descriptor.
        struct stat st {};
        if (fstat(folder_, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
            (st.st_mode & S_ISVTX) == 0) {
            if (const int error = makePrivateFolder(); error != 0) return error;
        }
#ifdef O_TMPFILE
        // The mode a new file gets from fopen, under the user's mask.
        file_.reset(openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        if (file_) {
            markInUse(file_.get());
            // Without /proc an unnamed file is linked only by AT_EMPTY_PATH,
            // which kernels before 6.10 allow privileged callers alone: it is
            // named at once where that is the only way, else made named.
            if (stat(procPath(file_.get()).c_str(), &st) == 0 || nameUnnamed() == 0) return 0;
            file_.reset();
            return createNamed();
        }
        if (errno == EACCES || errno == EPERM || errno == EROFS) return errno;
#endif
        return createNamed();
    }

    int get() const { return file_.get(); }

    // Puts the file under `target`; 0, or the error that prevented it.
    int place(const std::string& target, bool exists) {
        if (name_.empty()) {
            if (!exists) {
                if (linkUnnamed(folder_, target) == 0) return 0;
                if (errno != EEXIST) return errno;
            }
            if (const int error = nameUnnamed(); error != 0) return error;
        }
        if (renameat(holder(), name_.c_str(), folder_, target.c_str()) != 0) return errno;
        name_.clear();
        removal_.forget();
        removePrivateFolder();
        return 0;
    }

    void discard() {
        if (!name_.empty()) unlinkat(holder(), name_.c_str(), 0);
        name_.clear();
        removal_.forget();
        removePrivateFolder();
    }

  private:
    // The folder that holds the file's name.
    int holder() const { return private_ ? private_.get() : folder_; }

    int makePrivateFolder() {
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::string name = ownName(".snapshot-", attempt, "");
            SignalsHeld held;
            if (mkdirat(folder_, name.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                return errno;
            }
            privateName_ = name;
            privateRemoval_ = RemovedOnInterrupt(folder_, privateName_, AT_REMOVEDIR);
            private_.reset(
                openat(folder_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (!private_ || fstat(private_.get(), &st) != 0 || st.st_uid != geteuid() ||
                (st.st_mode & 077) != 0) {
                // Swapped already, or a file system without modes (FAT, where
                // no one can make a link either): the folder itself then.
                private_.reset();
                removePrivateFolder();
                return 0;
            }
            markInUse(private_.get());
            return 0;
        }
        return EEXIST;
    }

    void removePrivateFolder() {
        if (privateName_.empty()) return;
        // By the name it was made under: if another user swapped it, what is
        // removed is at most an empty folder of theirs.
        unlinkat(folder_, privateName_.c_str(), AT_REMOVEDIR);
        privateName_.clear();
        privateRemoval_.forget();
        private_.reset();
    }

    int createNamed() {
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::string name = ownName(".snapshot-", attempt, ".tmp");
            SignalsHeld held;  // the name is on the list before a signal can see it
            file_.reset(openat(holder(), name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (file_) {
                name_ = name;
                removal_ = RemovedOnInterrupt(holder(), name_, 0);
                markInUse(file_.get());
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }

    int linkUnnamed(int into, const std::string& name) {
        if (linkat(AT_FDCWD, procPath(file_.get()).c_str(), into, name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
#ifdef AT_EMPTY_PATH
        // Without /proc only a privileged process may link a descriptor.
        if (errno == ENOENT && linkat(file_.get(), "", into, name.c_str(), AT_EMPTY_PATH) == 0) {
            return 0;
        }
#endif
        return -1;
    }

    int nameUnnamed() {
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::string name = ownName(".snapshot-", attempt, ".tmp");
            SignalsHeld held;
            if (linkUnnamed(holder(), name) == 0) {
                name_ = name;
                removal_ = RemovedOnInterrupt(holder(), name_, 0);
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }

    const int folder_;
    UniqueFd private_;         // a folder of its own in an open folder, or none
    std::string privateName_;  // of private_ in folder_
    RemovedOnInterrupt privateRemoval_;
    UniqueFd file_;
    std::string name_;  // empty while unnamed
    RemovedOnInterrupt removal_;
};

#ifdef __linux__
// File systems that copy every block that is overwritten: reserving a file's
// own blocks makes no room for the copies, so an overwrite can still run out
// of space halfway.
bool copiesOnWrite(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    constexpr std::uint32_t kBtrfs = 0x9123683E, kBcachefs = 0xCA451A4E, kZfs = 0x2FC12FC1;
    const auto type = static_cast<std::uint32_t>(fs.f_type);
    return type == kBtrfs || type == kBcachefs || type == kZfs;
}

// The in-place write where blocks are copied on write: the new picture goes
// after the old one's end first (so a lack of room shows before any old byte
// is touched, and the old size comes back), then its blocks are cloned to the
// start of the file in one step and the file is cut to the new size.
bool writeByClone(DiskCalls& calls, int fd, const struct stat& st, const FileReader& source,
                  std::string& reason) {
    const std::uint64_t size = source.size();
    const auto oldSize = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t block =
        st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize) : 4096;
    // Block-aligned and past both pictures, so that the ranges do not overlap.
    const std::uint64_t at = ((oldSize > size ? oldSize : size) + block - 1) / block * block;
    const auto restore = [&] { [[maybe_unused]] const int cut = ftruncate(fd, st.st_size); };
    if (lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) return fail(reason, errno);
    // Whole blocks: only a file's last block may be cloned short, and not
    // into the middle of a file.
    const std::uint64_t length = (size + block - 1) / block * block;
    // Room for the new blocks first, beyond the end and without changing the
    // size: where there is none, nothing has changed (a full disk may refuse
    // even the truncate that would put the old size back).
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(length)) !=
            0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        const int error = errno;
        restore();
        return fail(reason, error);
    }
    if (!writeAll(calls, fd, source, reason) ||
        (ftruncate(fd, static_cast<off_t>(at + length)) != 0 && fail(reason, errno)) ||
        !flushFile(calls, fd, reason)) {
        restore();
        return false;
    }
    file_clone_range range{};
    range.src_fd = fd;
    range.src_offset = at;
    range.src_length = length;
    range.dest_offset = 0;
    if (size > 0 && ioctl(fd, FICLONERANGE, &range) != 0) {
        const int error = errno;
        restore();
        if (error == ENOSPC || error == EDQUOT || error == EIO) return fail(reason, error);
        reason =
            "the file system copies on write and cannot clone, so the picture cannot be "
            "written in place safely";
        return false;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(reason, errno);
    return flushFile(calls, fd, reason);
}
#endif

// Overwrites the target itself, once the whole new size is reserved: until
// then the old picture is untouched.
bool writeInPlace(DiskCalls& calls, int folder, const std::string& name, const struct stat& old,
                  const FileReader& source, std::string& reason) {
    UniqueFd file(openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!file) file.reset(openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return fail(reason, errno);
    struct stat st {};
    if (fstat(file.get(), &st) != 0) return fail(reason, errno);
    if (!S_ISREG(st.st_mode) || st.st_ino != old.st_ino || st.st_dev != old.st_dev) {
        reason = "the file changed while it was saved";
        return false;
    }
#ifdef __linux__
    if (copiesOnWrite(file.get())) return writeByClone(calls, file.get(), st, source, reason);
#endif
    const std::uint64_t size = source.size();
    int error = 0;
    if (!calls.reserve(file.get(), size, error)) return fail(reason, error);
    if (lseek(file.get(), 0, SEEK_SET) != 0) return fail(reason, errno);
    if (!writeAll(calls, file.get(), source, reason)) return false;
    if (ftruncate(file.get(), static_cast<off_t>(size)) != 0) return fail(reason, errno);
    return flushFile(calls, file.get(), reason);
}

// Flushes the folder, so that the rename is on the disk too. A folder that
// cannot be opened for reading is flushed with its whole file system.
bool flushFolder(DiskCalls& calls, int folder, int file, std::string& reason) {
    UniqueFd listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int error = 0;
    if (listing) {
        if (calls.flush(listing.get(), error)) return true;
        // Some file systems cannot flush a folder; the rename is as safe there
        // as they make it.
        if (error == EINVAL || error == EROFS || error == ENOTSUP || error == EOPNOTSUPP) {
            return true;
        }
        return fail(reason, error);
    }
#ifdef __linux__
    if (syncfs(file) != 0) return fail(reason, errno);
#else
    (void)file;
    sync();
#endif
    return true;
}

}  // namespace

std::int64_t DiskCalls::write(NativeFile file, const void* data, std::size_t count, int& error) {
    const ssize_t n = ::write(static_cast<int>(file), data, count);
    if (n < 0) error = errno;
    return n;
}

bool DiskCalls::flush(NativeFile file, int& error) {
    while (fsync(static_cast<int>(file)) != 0) {
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
    return true;
}

bool DiskCalls::reserve(NativeFile file, std::uint64_t size, int& error) {
    const int fd = static_cast<int>(file);
    if (size == 0) return true;
#ifdef FALLOC_FL_KEEP_SIZE
    // Reserved beyond the end without changing the size: a failure changes
    // nothing the reader sees.
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        error = errno;
        return false;
    }
#endif
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = errno;
        return false;
    }
    error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error == 0) return true;
    // Where it had to extend the file, the old size comes back.
    [[maybe_unused]] const int restored = ftruncate(fd, st.st_size);
    return false;
}

DiskCalls& systemDiskCalls() {
    static DiskCalls calls;
    return calls;
}

std::string errorText(int error) { return std::strerror(error); }

std::string scratchShortfall(std::uint64_t size) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size >= limit.rlim_cur) {
        return errorText(EFBIG);
    }
    return "the image library could not write the whole picture";
}

// ---------------------------------------------------------------------------

// 0 when no user but this one and root can change what the folder path
// `path` names: every folder on its canonical path (`canonical`) is root's or
// this user's, and one that others may write is sticky, so that they can
// neither rename nor remove what it holds. The encoder may have to write by
// that path (no /proc), and another user's folder anywhere on it could swap
// the scratch folder for one of hers holding a link to a file of root's.
int checkedRoot(const std::string& path, std::string& canonical) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return errno;
    canonical = resolved;
    std::free(resolved);
    std::vector<std::string> parts{"/"};
    for (std::size_t at = canonical.find('/', 1); at != std::string::npos;
         at = canonical.find('/', at + 1)) {
        parts.push_back(canonical.substr(0, at));
    }
    if (canonical != "/") parts.push_back(canonical);
    for (const std::string& part : parts) {
        struct stat st {};
        if (lstat(part.c_str(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        if (st.st_uid != 0 && st.st_uid != geteuid()) return EACCES;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return EACCES;
    }
    return 0;
}

struct ScratchFile::State {
    UniqueFd root;    // the folder that holds ours
    UniqueFd folder;  // ours, mode 0700
    UniqueFd file;    // what the encoder fills
    DescriptorReader reader{file};
    std::string folderName;  // of folder in root
    std::string fileName;    // in folder
    std::string name;        // the path the encoder writes under
    RemovedOnInterrupt folderRemoval, fileRemoval;

    void removeNames() {
        if (!fileName.empty()) unlinkat(folder.get(), fileName.c_str(), 0);
        fileRemoval.forget();
        if (!folderName.empty()) unlinkat(root.get(), folderName.c_str(), AT_REMOVEDIR);
        folderRemoval.forget();
        fileName.clear();
        folderName.clear();
    }

    // 0, or the error that kept a private folder from being made in the
    // folder `path`, which must be one that no other user can redirect;
    // `canonical` gets its path without links.
    int makeFolder(const std::string& path, std::string& canonical) {
        if (const int error = checkedRoot(path, canonical); error != 0) return error;
        root.reset(::open(canonical.c_str(), kFolderHandle | O_NOFOLLOW));
        if (!root) return errno;
        const std::string prefix = ownPrefix("snapshot-");
        sweepStale(root.get(), prefix, true);
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate = ownName("snapshot-", attempt, "");
            SignalsHeld held;
            if (mkdirat(root.get(), candidate.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                return errno;
            }
            folderName = candidate;
            folderRemoval = RemovedOnInterrupt(root.get(), folderName, AT_REMOVEDIR);
            break;
        }
        if (folderName.empty()) return EEXIST;
        // Opened for reading, so that it can hold the lock that tells a sweep
        // of another save that this one is alive.
        folder.reset(openat(root.get(), folderName.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!folder || fstat(folder.get(), &st) != 0 || st.st_uid != geteuid() ||
            (st.st_mode & 077) != 0) {
            // A file system that cannot keep the folder private (FAT), or
            // not the folder made here: not for the scratch file.
            folder.reset();
            removeNames();
            return EACCES;
        }
        markInUse(folder.get());
        return 0;
    }

    // The path of `fileName` through the folder's own descriptor, which no
    // rename can redirect; through the root's path where /proc is missing.
    std::string pathOf(const std::string& rootPath) const {
        const std::string viaFolder = procPath(folder.get()) + "/" + fileName;
        struct stat st {
        }, own{};
        if (stat(viaFolder.c_str(), &st) == 0 && fstat(file.get(), &own) == 0 &&
            st.st_dev == own.st_dev && st.st_ino == own.st_ino) {
            return viaFolder;
        }
        return rootPath + "/" + folderName + "/" + fileName;
    }

    // 0, or the error that kept the file from being made in the folder.
    int makeFile(const std::string& extension) {
        const std::string linkName = "picture" + extension;
#ifdef MFD_CLOEXEC
        // A memory file, named by a link to its /proc entry: opening the link
        // in this process reaches it, and no disk can fill under it.
        file.reset(memfd_create("snapshot-picture", MFD_CLOEXEC));
        if (file) {
            fchmod(file.get(), 0600);
            SignalsHeld held;
            struct stat linked {
            }, own{};
            if (symlinkat(procPath(file.get()).c_str(), folder.get(), linkName.c_str()) == 0) {
                fileName = linkName;
                fileRemoval = RemovedOnInterrupt(folder.get(), fileName, 0);
                if (fstatat(folder.get(), linkName.c_str(), &linked, 0) == 0 &&
                    fstat(file.get(), &own) == 0 && linked.st_ino == own.st_ino &&
                    linked.st_dev == own.st_dev) {
                    return 0;
                }
                unlinkat(folder.get(), linkName.c_str(), 0);
                fileRemoval.forget();
                fileName.clear();
            }
        }
#endif
        SignalsHeld held;
        file.reset(openat(folder.get(), linkName.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) return errno;
        fileName = linkName;
        fileRemoval = RemovedOnInterrupt(folder.get(), fileName, 0);
        return 0;
    }
};

ScratchFile::ScratchFile() : state_(new State) {}

ScratchFile::~ScratchFile() { state_->removeNames(); }

bool ScratchFile::create(const std::string& extension, const std::string& target,
                         std::string& reason) {
    State& s = *state_;
    // The folder and the file get exactly the modes asked for, and the file
    // stays writable for the encoder's reopen whatever the user's mask.
    MaskSet mask(077);
    std::vector<std::string> roots;
    // The user's own runtime folder first (sudo keeps the invoking user's,
    // which is not this user's), then the temporary folders.
    struct stat runtime {};
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && runtimeDir[0] == '/' && stat(runtimeDir, &runtime) == 0 &&
        runtime.st_uid == geteuid() && (runtime.st_mode & 077) == 0) {
        roots.emplace_back(runtimeDir);
    }
    const char* tmpDir = std::getenv("TMPDIR");
    if (tmpDir != nullptr && tmpDir[0] == '/') roots.emplace_back(tmpDir);
    roots.emplace_back("/tmp");
    // A read-only or full /tmp: the memory file system, then the target's
    // own folder, which the save must be able to write anyway.
    roots.emplace_back("/dev/shm");
    roots.push_back(folderOf(target));
    int error = 0;
    for (const std::string& root : roots) {
        std::string canonical;
        error = s.makeFolder(root, canonical);
        if (error != 0) continue;
        error = s.makeFile(extension);
        if (error == 0) {
            s.name = s.pathOf(canonical);
            return true;
        }
        s.removeNames();
    }
    return fail(reason, error);
}

const std::string& ScratchFile::name() const { return state_->name; }

bool ScratchFile::closeName(std::string& reason) {
    State& s = *state_;
    s.removeNames();
    struct stat st {};
    return fstat(s.file.get(), &st) == 0 || fail(reason, errno);
}

const FileReader& ScratchFile::contents() const { return state_->reader; }

// ---------------------------------------------------------------------------

bool replaceFile(const std::string& target, const FileReader& source, std::string& reason,
                 DiskCalls& calls) {
    std::string path = target;
    if (const int error = resolveLinks(path); error != 0) return fail(reason, error);
    const std::size_t slash = path.find_last_of('/');
    const std::string folderPath = folderOf(path);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return fail(reason, path.empty() ? ENOENT : EISDIR);
    UniqueFd folder(::open(folderPath.c_str(), kFolderHandle));
    if (!folder) return fail(reason, errno);

    struct stat old {};
    const bool exists = fstatat(folder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return fail(reason, errno);
    // Only a regular file is replaced: never a device, a FIFO or a folder.
    if (exists && S_ISDIR(old.st_mode)) return fail(reason, EISDIR);
    if (exists && !S_ISREG(old.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    sweepStale(folder.get(), ownPrefix(".snapshot-"), false);
    sweepStale(folder.get(), ownPrefix(".snapshot-"), true);

    Temporary temporary(folder.get());
    if (const int error = temporary.create(); error != 0) {
        // The folder takes no new file, but the target may itself be writable.
        // EROFS: a writable file bound into a read-only folder.
        if ((error == EACCES || error == EPERM || error == EROFS) && exists) {
            return writeInPlace(calls, folder.get(), name, old, source, reason);
        }
        return fail(reason, error);
    }
    if (!writeAll(calls, temporary.get(), source, reason)) return false;
    if (exists) keepRights(folder.get(), name, path, old, temporary.get());
    if (!flushFile(calls, temporary.get(), reason)) return false;
    if (const int error = temporary.place(name, exists); error != 0) {
        temporary.discard();
        // A target that is a mount point (a file bound into a container) or
        // another user's file in a sticky folder cannot be renamed over.
        if ((error == EBUSY || error == EPERM || error == EXDEV) && exists) {
            return writeInPlace(calls, folder.get(), name, old, source, reason);
        }
        return fail(reason, error);
    }
    return flushFolder(calls, folder.get(), temporary.get(), reason);
}

}  // namespace platform
