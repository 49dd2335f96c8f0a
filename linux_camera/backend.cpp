// Reading ESCAPI_BACKEND.
#include "linux_camera/backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace linuxcam {

// Matching is exact and case-sensitive, so "V4L2" or "auto " with a trailing space is refused like
// any other word.
std::optional<Backend> parseBackend(const char* text) {
    if (text == nullptr || *text == '\0' || std::strcmp(text, "auto") == 0) return Backend::Auto;
    if (std::strcmp(text, "v4l2") == 0) return Backend::V4l2;
    if (std::strcmp(text, "pipewire") == 0) return Backend::PipeWire;
    return std::nullopt;
}

std::optional<Backend> backendFromEnvironment() {
    const char* text = std::getenv("ESCAPI_BACKEND");
    const std::optional<Backend> backend = parseBackend(text);
    // Static, so the warning prints at most once per process, though every later call rereads the
    // variable and returns nullopt again.
    static bool told = false;
    if (!backend && !told) {
        told = true;
        // Here `text` is never null, because parseBackend maps a null pointer to Auto.
        std::fprintf(stderr,
                     "escapi: ESCAPI_BACKEND=%s is not auto, v4l2 or pipewire: no camera is "
                     "used\n",
                     text);
    }
    return backend;
}

}  // namespace linuxcam
