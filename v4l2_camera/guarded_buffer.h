// Memory followed by an inaccessible page, so that a read past its end faults at once.
// The library decodes and copies frames into such buffers, and the tests' fake driver hands its
// buffers out this way, so an overrun by the library or by libswscale shows in every test.
#pragma once

#include <cstddef>

namespace v4l2cam {

// The size of a memory page.
std::size_t pageSize();
// `bytes` rounded up to whole pages; 0 when that does not fit a size_t.
std::size_t wholePages(std::size_t bytes);

class GuardedBuffer {
  public:
    enum class Placement {
        // The bytes end exactly at the inaccessible page: one byte further faults.
        EndAtGuard,
        // The bytes start at a page, as a driver's mapping does; the rest of the last page
        // stays readable, as it does in a real mapping.
        StartAtPage,
    };

    GuardedBuffer() = default;
    // valid() is false when the memory cannot be had (or `size` is 0).
    explicit GuardedBuffer(std::size_t size, Placement placement = Placement::EndAtGuard);
    ~GuardedBuffer() { reset(); }
    GuardedBuffer(GuardedBuffer&& other) noexcept;
    GuardedBuffer& operator=(GuardedBuffer&& other) noexcept;
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool valid() const { return data_ != nullptr; }
    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    void reset();

  private:
    void* base_ = nullptr;  // the whole mapping, guard included
    std::size_t mapped_ = 0;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace v4l2cam
