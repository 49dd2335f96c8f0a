// Pages with VirtualAlloc and VirtualProtect.
#include <windows.h>

#include "platform/page_memory.h"

namespace platform {

std::size_t pageSize() {
    // Read once, on the first call. If the reported page size is zero, 4096 is used instead.
    static const std::size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize > 0 ? static_cast<std::size_t>(info.dwPageSize) : std::size_t{4096};
    }();
    return size;
}

void* mapPages(std::size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool protectPage(void* page) {
    DWORD previous = 0;
    // VirtualProtect must store the old protection somewhere, hence `previous`.
    return VirtualProtect(page, pageSize(), PAGE_NOACCESS, &previous) != 0;
}

// MEM_RELEASE takes a size of 0 and frees the whole region that VirtualAlloc reserved at `base`,
// so `bytes` is not needed.
void unmapPages(void* base, std::size_t /*bytes*/) { VirtualFree(base, 0, MEM_RELEASE); }

}  // namespace platform
