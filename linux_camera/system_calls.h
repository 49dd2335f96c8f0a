// The seam between the capture library and the system calls it makes.
// Every open, ioctl, mmap, poll and clock read goes through one replaceable
// table, so unit tests can stand in for a V4L2 driver and inject its faults.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace linuxcam {

// Calls return what the C library returns, except that failures come back as
// -errno (or nullptr from mmap with the error in `*error`), so no caller has
// to read the global errno.
class SystemCalls {
  public:
    virtual ~SystemCalls() = default;

    // Names of the entries of a folder; empty when it cannot be read.
    virtual std::vector<std::string> listDirectory(const std::string& path) = 0;
    virtual int open(const std::string& path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap(std::size_t length, int prot, int flags, int fd, off_t offset,
                       int* error) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    // CLOCK_MONOTONIC in nanoseconds, the clock V4L2 stamps buffers with.
    virtual std::int64_t monotonicNanoseconds() = 0;
};

// The table in use: the real system unless a test has put its own in place.
SystemCalls& systemCalls();

// Puts `calls` in place of the real system (nullptr restores it). For tests.
void setSystemCalls(SystemCalls* calls);

}  // namespace linuxcam
