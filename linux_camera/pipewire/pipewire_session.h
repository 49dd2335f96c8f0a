// One camera opened through PipeWire: a capture stream linked to its node, each frame that was
// requested converted into the caller's picture as the V4L2 session does it. The stream's loop
// is run by the caller's own thread, in start() and frameDone(); nothing runs behind its back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "linux_camera/camera_session.h"
#include "linux_camera/exposure_hold.h"
#include "linux_camera/frame_converter.h"
#include "linux_camera/frame_freshness.h"
#include "linux_camera/pipewire/pipewire_api.h"
#include "linux_camera/pipewire/pipewire_cameras.h"
#include "linux_camera/session_settings.h"

struct spa_data;

namespace linuxcam {

// The frame in one data block of a buffer, for `use` to read while it lasts: memory PipeWire
// mapped (or its own) as it is, a memfd or DMA-BUF it left unmapped mapped here (a DMA-BUF read
// between DMA_BUF_IOCTL_SYNC calls). False, without calling `use`, when the block holds no
// readable frame; else what `use` returns.
bool readBlock(const spa_data& block,
               const std::function<bool(const FramePlanes& planes, std::uint32_t stride)>& use);

// The converter of a stream whose buffers each bring their row stride: set up for the
// negotiated format, and again for each new stride. A stride it cannot convert costs that
// buffer's frame only; the next buffer's stride is tried afresh.
class StridedConverter {
  public:
    // For `format` (its bytesperline the stride until a buffer brings another); false, with
    // error(), when it cannot be converted at all.
    bool configure(const FrameFormat& format, camera::Size target);
    // Converts one frame into `picture`; false, with error(), when the frame is dropped.
    bool convert(const FramePlanes& planes, std::uint32_t stride, std::uint32_t* picture);
    const std::string& error() const { return error_; }

  private:
    FrameConverter converter_;
    FrameFormat format_;
    camera::Size target_;
    // The stride the converter is set for; none after one it refused.
    std::optional<std::uint32_t> stride_;
    std::string error_;
};

class PipeWireSession final : public CameraSession {
  public:
    // How long start() waits for the first buffer: a node whose device another program holds
    // directly stays paused, with no error, for as long as that lasts.
    static constexpr int kStartTimeoutMs = 4000;
    // How long frameDone() runs the loop at most.
    static constexpr int kPollMs = 4;

    PipeWireSession(std::unique_ptr<PipeWireConnection> connection, PipeWireCamera camera,
                    std::uint32_t* target, camera::Size size, SessionSettings settings);
    ~PipeWireSession() override;
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Links a stream to the node, asking an idle camera for the size nearest the request at
    // its fastest rate, and waits for the first buffer. 0, or -EBUSY when none comes in time,
    // -errno for the other failures.
    int start() override;
    void requestFrame() override;
    bool frameDone() override;

  private:
    struct StreamDeleter {
        const PipeWireApi* api = nullptr;
        void operator()(pw_stream* stream) const;
    };

    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void onProcess(void* data);
    void formatChanged(const spa_pod* param);
    void takeBuffer(pw_buffer* buffer);
    // Converts the buffer into the picture; false when it holds no usable frame.
    bool convert(const spa_buffer& buffer);
    std::int64_t intervalNs() const;
    void fail(const char* why);
    template <typename... Args>
    void log(const char* format, Args... args) const;

    std::unique_ptr<PipeWireConnection> connection_;
    PipeWireCamera camera_;
    std::uint32_t* target_;
    camera::Size size_;
    SessionSettings settings_;

    std::unique_ptr<pw_stream, StreamDeleter> stream_;
    spa_hook streamListener_{};
    bool listening_ = false;
    bool failed_ = false;

    StridedConverter converter_;
    FrameFormat format_;
    camera::Fraction interval_;
    bool configured_ = false;
    int buffersSeen_ = 0;

    bool requested_ = false;
    bool delivered_ = false;
    bool pictureTouched_ = false;
    std::int64_t requestNs_ = 0;
    int staleFrames_ = 0;
    FrameFreshness freshness_;
    ExposureHold exposureHold_;
    int framesDelivered_ = 0;
    bool loggedType_ = false;
};

}  // namespace linuxcam
