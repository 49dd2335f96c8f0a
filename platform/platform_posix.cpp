// POSIX side of the platform layer: dlopen/dlsym, mkstemps and rename.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

std::string createUniqueFile(const std::string& prefix, const std::string& suffix,
                             const std::string& modeFrom) {
    std::string name = prefix + "XXXXXX" + suffix;
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkstemps creates the file with O_EXCL, so nothing planted under the
    // name (a symlink, say) is ever written through.
    const int fd = mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return "";
    struct stat existing {};
    mode_t mode;
    if (stat(modeFrom.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    close(fd);
    return std::string(buffer.data());
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
// Written only while the signals are blocked; read by the handler.
char interruptedPath[PATH_MAX];
struct sigaction previousActions[3];
bool installed[3];
sigset_t previousMask;

extern "C" void removeAndReraise(int signal) {
    if (interruptedPath[0] != '\0') unlink(interruptedPath);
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

RemoveOnInterrupt::RemoveOnInterrupt() {
    const sigset_t set = interruptSet();
    sigprocmask(SIG_BLOCK, &set, &previousMask);
    interruptedPath[0] = '\0';
    struct sigaction action {};
    action.sa_handler = removeAndReraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < 3; ++i) {
        // A signal the program was started to ignore (nohup, say) stays ignored.
        sigaction(kInterrupts[i], nullptr, &previousActions[i]);
        installed[i] = previousActions[i].sa_handler != SIG_IGN &&
                       sigaction(kInterrupts[i], &action, nullptr) == 0;
    }
}

void RemoveOnInterrupt::arm(const std::string& path) {
    if (path.size() < sizeof interruptedPath) {
        std::memcpy(interruptedPath, path.c_str(), path.size() + 1);
    }
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
    // Held back again while the handlers go, so none runs half restored.
    const sigset_t set = interruptSet();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    for (std::size_t i = 0; i < 3; ++i) {
        if (installed[i]) sigaction(kInterrupts[i], &previousActions[i], nullptr);
    }
    interruptedPath[0] = '\0';
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
}

}  // namespace platform
