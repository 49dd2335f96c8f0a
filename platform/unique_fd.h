// The owner of a POSIX file descriptor, for every part of the project that holds one.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

// The usual way to give a descriptor back: close(2). Linux frees the descriptor even when
// close reports an error, so the error is not acted on: a retry could close a descriptor that
// someone else has just opened.
struct CloseDescriptor {
    void operator()(int fd) const noexcept { ::close(fd); }
};

// An open file descriptor (negative: none). Move-only; gives the descriptor to `Close` in its
// destructor, on reset and when another is moved in. `Close` is a stateless function object
// called with the descriptor: code that reaches the system through a seam of its own (and its
// tests, through a fake) closes through that seam.
template <typename Close = CloseDescriptor>
class BasicUniqueFd {
  public:
    BasicUniqueFd() = default;
    explicit BasicUniqueFd(int fd) noexcept : fd_(fd) {}
    ~BasicUniqueFd() { reset(); }
    BasicUniqueFd(BasicUniqueFd&& other) noexcept : fd_(other.release()) {}
    BasicUniqueFd& operator=(BasicUniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    BasicUniqueFd(const BasicUniqueFd&) = delete;
    BasicUniqueFd& operator=(const BasicUniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over to a new owner; this one holds none after.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) Close()(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

using UniqueFd = BasicUniqueFd<>;

}  // namespace platform
