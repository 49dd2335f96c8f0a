// The real system behind the seam: thin wrappers over the C library.
#include "linux_camera/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace linuxcam {
namespace {

class RealSystemCalls final : public SystemCalls {
  public:
    std::vector<std::string> listDirectory(const std::string& path) override {
        std::vector<std::string> names;
        // The closedir deleter closes the folder on every return. A folder that cannot be opened
        // gives an empty list, just as an empty folder does; readdir also yields "." and "..",
        // which are kept.
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
        if (!dir) return names;
        while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
        return names;
    }

    int open(const std::string& path, int flags) override {
        const int fd = ::open(path.c_str(), flags);
        // errno is read straight after the failing call, before anything else can overwrite it;
        // descriptors are never negative, so a negative result always means failure.
        return fd < 0 ? -errno : fd;
    }

    int close(int fd) override { return ::close(fd) < 0 ? -errno : 0; }

    int ioctl(int fd, unsigned long request, void* arg) override {
        const int result = ::ioctl(fd, request, arg);
        return result < 0 ? -errno : result;
    }

    // A pointer cannot carry -errno, so failure comes back as nullptr with the error in `*error`.
    // That is written only on failure, and `error` must then point somewhere.
    void* mmap(std::size_t length, int prot, int flags, int fd, off_t offset, int* error) override {
        void* address = ::mmap(nullptr, length, prot, flags, fd, offset);
        if (address == MAP_FAILED) {
            *error = errno;
            return nullptr;
        }
        return address;
    }

    int munmap(void* address, std::size_t length) override {
        return ::munmap(address, length) < 0 ? -errno : 0;
    }

    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        const int result = ::poll(fds, count, timeoutMs);
        return result < 0 ? -errno : result;
    }

    std::int64_t monotonicNanoseconds() override {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // tv_sec is widened to 64 bits before the multiply, so a 32-bit time_t cannot overflow; 5
        // s and 250 ns give 5000000250.
        return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    }
};

RealSystemCalls realSystemCalls;
// The seam does not own the table a test puts in place; it starts at the real system.
SystemCalls* current = &realSystemCalls;

}  // namespace

SystemCalls& systemCalls() { return *current; }

// nullptr puts the real system back, so a test can undo its replacement without holding the real
// table.
void setSystemCalls(SystemCalls* calls) { current = calls != nullptr ? calls : &realSystemCalls; }

}  // namespace linuxcam
