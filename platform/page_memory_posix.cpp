// Pages with mmap and mprotect.
#include <sys/mman.h>
#include <unistd.h>

#include "platform/page_memory.h"

namespace platform {

std::size_t pageSize() {
    // Read once, on the first call. If sysconf fails, 4096 is used instead.
    static const std::size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

void* mapPages(std::size_t bytes) {
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null, so it is turned into nullptr here.
    return base == MAP_FAILED ? nullptr : base;
}

bool protectPage(void* page) { return ::mprotect(page, pageSize(), PROT_NONE) == 0; }

void unmapPages(void* base, std::size_t bytes) { ::munmap(base, bytes); }

}  // namespace platform
