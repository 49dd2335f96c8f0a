// One open camera as the entry points see it, whichever back end reaches it: the direct V4L2
// node (CaptureSession) or a PipeWire node (PipeWireSession).
#pragma once

namespace linuxcam {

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
