// The program's global operator new and delete (POSIX): blocks of 1 MiB and more (the
// frame buffer, the picture's pixels) get a mapping of their own in transparent
// huge pages; everything else comes from malloc as usual.
//
// A fresh 4 KiB page costs a fault the first time it is touched, and on
// virtual machines that fault is slow: a 4K frame touches 8,100 of them. The
// same memory in 2 MiB pages takes 16 faults.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from half a huge page up: one 2 MiB fault beats 256 small ones.
constexpr std::size_t kMappedFrom = kHugePage / 2;
constexpr int kMaxMappings = 16;  // the program holds two or three big blocks at once

struct Mapping {
    void* start = nullptr;
    std::size_t bytes = 0;
};

// Constant-initialised, so usable by allocations made before main.
std::mutex mappingsLock;
Mapping mappings[kMaxMappings];
int mappingCount = 0;

// A block of whole huge pages on a huge-page boundary, or nullptr.
void* mapHugePages(std::size_t size) {
    if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t bytes = (size + kHugePage - 1) & ~(kHugePage - 1);
    // Map one huge page more and trim both ends to reach the boundary.
    void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto rawStart = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (rawStart + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::uintptr_t end = start + bytes;
    const std::uintptr_t rawEnd = rawStart + bytes + kHugePage;
    if (start > rawStart) munmap(raw, start - rawStart);
    if (rawEnd > end) munmap(reinterpret_cast<void*>(end), rawEnd - end);
    void* block = reinterpret_cast<void*>(start);
    // Advice only: without huge pages the block still works, in small pages.
#ifdef MADV_HUGEPAGE
    madvise(block, bytes, MADV_HUGEPAGE);
#endif

    const std::lock_guard<std::mutex> lock(mappingsLock);
    for (Mapping& m : mappings) {
        if (m.start == nullptr) {
            m = {block, bytes};
            ++mappingCount;
            return block;
        }
    }
    munmap(block, bytes);
    return nullptr;
}

// Unmaps `p` when it is one of the mappings; false for any other pointer.
bool unmapIfMapped(void* p) {
    const std::lock_guard<std::mutex> lock(mappingsLock);
    if (mappingCount == 0) return false;
    for (Mapping& m : mappings) {
        if (m.start == p) {
            munmap(m.start, m.bytes);
            m = {};
            --mappingCount;
            return true;
        }
    }
    return false;
}

}  // namespace

void* operator new(std::size_t size) {
    if (size >= kMappedFrom) {
        if (void* block = mapHugePages(size)) return block;
    }
    for (;;) {
        if (void* p = std::malloc(size != 0 ? size : 1)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void operator delete(void* p) noexcept {
    if (p == nullptr || unmapIfMapped(p)) return;
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

// The array and nothrow forms of the standard library forward to these two.
