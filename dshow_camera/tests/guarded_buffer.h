// A buffer that ends right before an inaccessible page, so that reading one
// byte past it faults at once (also without AddressSanitizer).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

// Maps whole pages plus one extra page, makes that last page inaccessible, and sets the data
// pointer so the buffer's final byte sits just before it. The object owns the mapping and unmaps
// it on destruction, so copying is deleted.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(std::size_t size) : size_(size) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t dataPages = (size + page - 1) / page;
        mapped_ = (dataPages + 1) * page;
        void* map =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(map);
        mprotect(base_ + dataPages * page, page, PROT_NONE);
        // Data starts partway into the first page when size is not a page multiple: size 5000
        // starts 3192 bytes in.
        data_ = base_ + dataPages * page - size;
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    unsigned char* data() { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::size_t size_;
    std::size_t mapped_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
};
