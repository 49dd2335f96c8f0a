// Which way the library reaches cameras, as ESCAPI_BACKEND says: `auto` (the default) opens
// them directly through V4L2 and turns to PipeWire when a camera is busy or no camera node can
// be opened; `v4l2` and `pipewire` use only the one.
#pragma once

#include <optional>

namespace linuxcam {

enum class Backend { Auto, V4l2, PipeWire };

// The setting's value; unset or empty is Auto, any other word than the three nullopt.
std::optional<Backend> parseBackend(const char* text);

// ESCAPI_BACKEND of this process. A value that is none of the three is refused: no camera is
// used, and one line on standard error says why (once per process).
std::optional<Backend> backendFromEnvironment();

}  // namespace linuxcam
