// Prints what the first touch of fresh memory costs on this machine, in 4 KiB
// pages and in 2 MiB transparent huge pages: the cost that decides how much a
// snapshot's frame-sized buffers weigh, and so how the peer comparison's
// ratios move from one machine to the next.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kBytes = std::size_t{64} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;

// Milliseconds to touch kBytes of fresh memory once per 4 KiB, or -1.
double touchOnce(bool hugePages) {
    void* raw = mmap(nullptr, kBytes + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return -1;
    const auto start = (reinterpret_cast<std::uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1);
    auto* block = reinterpret_cast<volatile char*>(start);
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    madvise(reinterpret_cast<void*>(start), kBytes, hugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kBytes; i += kSmallPage) block[i] = 1;
    const auto end = std::chrono::steady_clock::now();
    munmap(raw, kBytes + kHugePage);
    return std::chrono::duration<double, std::milli>(end - begin).count();
}

double median(bool hugePages) {
    std::vector<double> runs;
    for (int i = 0; i < 15; ++i) runs.push_back(touchOnce(hugePages));
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

}  // namespace

int main() {
    const double small = median(false);
    const double huge = median(true);
    if (small < 0 || huge < 0) {
        std::perror("page_fault_cost: mmap");
        return 1;
    }
    std::printf(
        "first touch of 64 MiB: %.1f ms in 4 KiB pages (%.2f us a page), %.1f ms in 2 MiB "
        "pages\n",
        small, small * 1000 / static_cast<double>(kBytes / kSmallPage), huge);
    return 0;
}
