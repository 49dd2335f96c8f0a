// Guarded buffers: mappings whose last page is made inaccessible (mmap and mprotect on POSIX
// systems, VirtualAlloc and VirtualProtect on Windows).
#include "camera_common/guarded_buffer.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace camera {
namespace {

#ifdef _WIN32
void* mapPages(std::size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
bool protectPage(void* page) {
    DWORD previous = 0;
    return VirtualProtect(page, pageSize(), PAGE_NOACCESS, &previous) != 0;
}
void unmapPages(void* base, std::size_t /*bytes*/) { VirtualFree(base, 0, MEM_RELEASE); }
#else
void* mapPages(std::size_t bytes) {
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}
bool protectPage(void* page) { return ::mprotect(page, pageSize(), PROT_NONE) == 0; }
void unmapPages(void* base, std::size_t bytes) { ::munmap(base, bytes); }
#endif

}  // namespace

std::size_t pageSize() {
    static const std::size_t size = [] {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize > 0 ? static_cast<std::size_t>(info.dwPageSize) : std::size_t{4096};
#else
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
#endif
    }();
    return size;
}

std::size_t wholePages(std::size_t bytes) {
    const std::size_t page = pageSize();
    if (bytes > SIZE_MAX - (page - 1)) return 0;
    return (bytes + page - 1) / page * page;
}

GuardedBuffer::GuardedBuffer(std::size_t size, Placement placement) {
    if (size == 0) return;
    const std::size_t pages = wholePages(size);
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
    if (base_ != nullptr) unmapPages(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace camera
