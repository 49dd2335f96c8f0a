// Owning types for a capture device's file descriptor and buffer mappings.
// Each gives its resource back through the seam when it goes away.
#pragma once

#include <cstddef>
#include <utility>

#include "linux_camera/system_calls.h"
#include "platform/unique_fd.h"

namespace linuxcam {

// Closes through the seam, so that the tests' fake system sees its descriptors come back.
struct CloseThroughSeam {
    void operator()(int fd) const { systemCalls().close(fd); }
};

// A capture device's open file descriptor.
using UniqueFd = platform::BasicUniqueFd<CloseThroughSeam>;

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

}  // namespace linuxcam
