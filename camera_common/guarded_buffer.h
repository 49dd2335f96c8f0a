// Memory followed by an inaccessible page, so that a read or write past its end faults at once
// (also where AddressSanitizer does not look, inside libswscale and libv4lconvert). The capture
// libraries keep the frames that those libraries read in such buffers, and the tests hand them
// out as sample buffers, driver mappings and callers' pictures, so an overrun shows in every test.
#pragma once

#include <cstddef>
#include <string>

namespace camera {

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
    // valid() is false when the memory cannot be had, the guard page cannot be made (error()
    // says which), or `size` is 0. Memory without its guard is never handed out.
    explicit GuardedBuffer(std::size_t size, Placement placement = Placement::EndAtGuard);
    // The same, but a buffer that cannot be had, guard and all, throws std::runtime_error with
    // the reason: for tests, where an unguarded buffer would hide the faults they look for.
    static GuardedBuffer mustHave(std::size_t size, Placement placement = Placement::EndAtGuard);
    ~GuardedBuffer() { reset(); }
    GuardedBuffer(GuardedBuffer&& other) noexcept;
    GuardedBuffer& operator=(GuardedBuffer&& other) noexcept;
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool valid() const { return data_ != nullptr; }
    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Why the last construction gave no buffer; empty when it did (or `size` was 0).
    const char* error() const { return error_; }
    void reset();

  private:
    void* base_ = nullptr;  // the whole mapping, guard included
    std::size_t mapped_ = 0;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    const char* error_ = "";
};

}  // namespace camera
