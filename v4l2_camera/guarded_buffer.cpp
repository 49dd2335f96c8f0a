// Guarded buffers: anonymous mappings whose last page is made inaccessible.
#include "v4l2_camera/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace v4l2cam {

// Page size from sysconf, read once on the first call and kept in a function-local static; 4096
// when sysconf gives no positive value.
std::size_t pageSize() {
    static const std::size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

// Rounds up to a whole number of pages, or gives 0 when the rounding would overflow: with
// 4096-byte pages, 5000 becomes 8192 and 4096 stays 4096.
std::size_t wholePages(std::size_t bytes) {
    const std::size_t page = pageSize();
    if (bytes > SIZE_MAX - (page - 1)) return 0;
    return (bytes + page - 1) / page * page;
}

GuardedBuffer::GuardedBuffer(std::size_t size, Placement placement) {
    const std::size_t pages = wholePages(size);
    // A pages value of 0 here means the rounding overflowed; the data pages plus the one guard
    // page must also fit in a size_t. On every early return the buffer stays empty.
    if (size == 0 || pages == 0 || pages > SIZE_MAX - pageSize()) return;
    const std::size_t mapped = pages + pageSize();
    void* base =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    auto* bytes = static_cast<unsigned char*>(base);
    // The page just past the data pages becomes the guard; if that cannot be set, the whole
    // mapping is given back.
    if (::mprotect(bytes + pages, pageSize(), PROT_NONE) != 0) {
        ::munmap(base, mapped);
        return;
    }
    base_ = base;
    mapped_ = mapped;
    // EndAtGuard puts the last byte right before the guard, so a read one past the end faults:
    // size 5000 in 8192 bytes of pages starts at offset 3192.
    data_ = placement == Placement::EndAtGuard ? bytes + (pages - size) : bytes;
    size_ = size;
}

GuardedBuffer::GuardedBuffer(GuardedBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

// The self-check keeps a self-move from unmapping the buffer it would then take.
GuardedBuffer& GuardedBuffer::operator=(GuardedBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void GuardedBuffer::reset() {
    if (base_ != nullptr) ::munmap(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace v4l2cam
