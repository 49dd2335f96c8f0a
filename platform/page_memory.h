// Whole pages of memory straight from the operating system, for buffers that end at an
// inaccessible guard page (camera_common/guarded_buffer.h).
#pragma once

#include <cstddef>

namespace platform {

// The size of a memory page.
std::size_t pageSize();
// `bytes` (whole pages) of readable and writable memory, or nullptr.
void* mapPages(std::size_t bytes);
// Makes the page at `page` inaccessible; false when the system refuses.
bool protectPage(void* page);
// Gives back what mapPages returned, `bytes` as asked then.
void unmapPages(void* base, std::size_t bytes);

}  // namespace platform
