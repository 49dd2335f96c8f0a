// Preloaded into the program by the end-to-end tests: the K-th write() to a
// regular file fails once with error E (SNAPSHOT_FAIL_WRITE=K:E), as a disk
// that fills and is freed again a moment later (log rotation, a cleaner) makes
// it fail. Writes to pipes and terminals are not counted. Also refuses the
// linking of a descriptor on request, as older kernels do.
#include <dlfcn.h>
#include <fcntl.h>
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

// SNAPSHOT_REFUSE_EMPTY_PATH_LINK=1: linkat(AT_EMPTY_PATH) fails with ENOENT,
// as kernels before 6.10 refuse it to callers without CAP_DAC_READ_SEARCH.
using LinkatFn = int (*)(int, const char*, int, const char*, int);

extern "C" __attribute__((visibility("default"))) int linkat(int fromFolder, const char* from,
                                                             int toFolder, const char* to,
                                                             int flags) {
    static const auto next = reinterpret_cast<LinkatFn>(dlsym(RTLD_NEXT, "linkat"));
    if ((flags & AT_EMPTY_PATH) != 0 && std::getenv("SNAPSHOT_REFUSE_EMPTY_PATH_LINK") != nullptr) {
        errno = ENOENT;
        return -1;
    }
    return next(fromFolder, from, toFolder, to, flags);
}
