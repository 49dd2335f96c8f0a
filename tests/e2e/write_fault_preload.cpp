// Preloaded into the program by the end-to-end tests: the K-th write() to a
// regular file fails once with error E (SNAPSHOT_FAIL_WRITE=K:E), as a disk
// that fills and is freed again a moment later (log rotation, a cleaner) makes
// it fail. Writes to pipes and terminals are not counted.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

int writesToFiles = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* data,
                                                                size_t count) {
    static const auto next = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    static int failAt = -1, error = 0;
    if (failAt < 0) {
        failAt = 0;
        if (const char* setting = std::getenv("SNAPSHOT_FAIL_WRITE")) {
            std::sscanf(setting, "%d:%d", &failAt, &error);
        }
    }
    struct stat st {};
    if (failAt > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ++writesToFiles == failAt) {
        errno = error;
        return -1;
    }
    return next(fd, data, count);
}
