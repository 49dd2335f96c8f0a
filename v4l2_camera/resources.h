// Owning types for a capture device's file descriptor and buffer mappings.
// Each gives its resource back through the seam when it goes away.
#pragma once

#include <cstddef>
#include <utility>

#include "v4l2_camera/system_calls.h"

namespace v4l2cam {

// An open file descriptor. Move-only; closes in its destructor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over to a new owner.
    int release() { return std::exchange(fd_, -1); }

    void reset() {
        // Linux frees the descriptor even when close reports an error, so a
        // retry could close a descriptor that someone else has just opened.
        if (fd_ >= 0) systemCalls().close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// One mapped region of a driver buffer. Move-only; unmaps in its destructor.
class MemoryMapping {
  public:
    MemoryMapping() = default;
    MemoryMapping(void* address, std::size_t length) : address_(address), length_(length) {}
    ~MemoryMapping() { reset(); }
    MemoryMapping(MemoryMapping&& other) noexcept
        : address_(std::exchange(other.address_, nullptr)),
          length_(std::exchange(other.length_, 0)) {}
    MemoryMapping& operator=(MemoryMapping&& other) noexcept {
        if (this != &other) {
            reset();
            address_ = std::exchange(other.address_, nullptr);
            length_ = std::exchange(other.length_, 0);
        }
        return *this;
    }
    MemoryMapping(const MemoryMapping&) = delete;
    MemoryMapping& operator=(const MemoryMapping&) = delete;

    const unsigned char* data() const { return static_cast<const unsigned char*>(address_); }
    std::size_t size() const { return length_; }

    void reset() {
        if (address_ != nullptr) systemCalls().munmap(address_, length_);
        address_ = nullptr;
        length_ = 0;
    }

  private:
    void* address_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace v4l2cam
