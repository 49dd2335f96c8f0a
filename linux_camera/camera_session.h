// One open camera as the entry points see it, whichever back end reaches it: the direct V4L2
// node (CaptureSession) or a PipeWire node (PipeWireSession).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera_common/format_choice.h"

namespace linuxcam {

// The caller's picture is usually memory it has just allocated and never written, whose pages
// the kernel hands out one fault at a time as they are first written. The first frame converted
// into it would pay for every page on top of its conversion (on a slow machine long enough for
// the camera's next frame to be missed), so the pages are written once while the first request
// waits for its frame. Its contents are the library's until a frame is done.
inline void touchPicture(std::uint32_t* picture, camera::Size size) {
    std::memset(picture, 0, std::size_t{size.width} * size.height * sizeof *picture);
}

class CameraSession {
  public:
    virtual ~CameraSession() = default;

    // Starts streaming into the caller's picture. 0 or -errno (-EBUSY when another program
    // holds the camera); on failure nothing stays open.
    virtual int start() = 0;
    // Asks for the next frame the camera takes after this call.
    virtual void requestFrame() = 0;
    // True once that frame is in the picture; returns within a few milliseconds.
    virtual bool frameDone() = 0;
};

}  // namespace linuxcam
