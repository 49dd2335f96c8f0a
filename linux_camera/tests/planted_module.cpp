// A library planted where libpipewire looks for its modules or plugins: when it is loaded, it
// appends a line to the file ESCAPI_TEST_MARKER names, so a test sees that it ran.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

__attribute__((constructor)) void loaded() {
    const char* marker = std::getenv("ESCAPI_TEST_MARKER");
    if (marker == nullptr) return;
    const int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const std::string line = "loaded by user " + std::to_string(geteuid()) + "\n";
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
}

}  // namespace
