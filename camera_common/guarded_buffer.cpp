// Guarded buffers: mappings whose last page is made inaccessible, with the platform's pages.
#include "camera_common/guarded_buffer.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "platform/page_memory.h"

namespace camera {

using platform::mapPages;
using platform::protectPage;
using platform::unmapPages;

// Maps the requested bytes rounded up to whole pages, plus one more page that is made
// inaccessible, and places the caller's bytes either ending right against that page or starting at
// the mapping's first byte. Any failure leaves the buffer empty with error_ naming the cause, and
// a mapping whose guard cannot be set is unmapped at once. Moves hand the mapping over and empty
// the source, and reset unmaps it.
std::size_t pageSize() { return platform::pageSize(); }

std::size_t wholePages(std::size_t bytes) {
    const std::size_t page = pageSize();
    // Adding page - 1 could wrap, so 0 is returned instead; e.g. a 4096-byte page rounds 5000 to
    // (5000 + 4095) / 4096 * 4096 = 8192.
    if (bytes > SIZE_MAX - (page - 1)) return 0;
    return (bytes + page - 1) / page * page;
}

GuardedBuffer::GuardedBuffer(std::size_t size, Placement placement) {
    if (size == 0) return;
    const std::size_t pages = wholePages(size);
    // A 0 here means the rounding overflowed; the second test keeps pages plus the guard page from
    // wrapping.
    if (pages == 0 || pages > SIZE_MAX - pageSize()) {
        error_ = "size beyond the address space";
        return;
    }
    const std::size_t mapped = pages + pageSize();
    void* base = mapPages(mapped);
    if (base == nullptr) {
        error_ = "the memory cannot be mapped";
        return;
    }
    auto* bytes = static_cast<unsigned char*>(base);
    if (!protectPage(bytes + pages)) {
        // Never memory without its guard: an overrun would go unnoticed.
        unmapPages(base, mapped);
        error_ = "the guard page cannot be made inaccessible";
        return;
    }
    base_ = base;
    mapped_ = mapped;
    // With EndAtGuard, 100 bytes in a 4096-byte page start at offset 3996, so the last byte sits
    // at 4095, just before the guard.
    data_ = placement == Placement::EndAtGuard ? bytes + (pages - size) : bytes;
    size_ = size;
}

GuardedBuffer GuardedBuffer::mustHave(std::size_t size, Placement placement) {
    GuardedBuffer buffer(size, placement);
    if (!buffer.valid()) {
        throw std::runtime_error(std::string("no guarded buffer of ") + std::to_string(size) +
                                 " bytes: " + (size == 0 ? "empty" : buffer.error()));
    }
    return buffer;
}

GuardedBuffer::GuardedBuffer(GuardedBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      error_(other.error_) {}

GuardedBuffer& GuardedBuffer::operator=(GuardedBuffer&& other) noexcept {
    if (this != &other) {
        // The current mapping is unmapped first, so taking over other's mapping cannot leak it.
        reset();
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        error_ = other.error_;
    }
    return *this;
}

void GuardedBuffer::reset() {
    // error_ is left unchanged, so error() still reports why the last construction failed.
    if (base_ != nullptr) unmapPages(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace camera
