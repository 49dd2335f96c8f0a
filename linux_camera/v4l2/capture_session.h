// One open camera: negotiation, the mapped buffer ring and frame requests.
// Serves doCapture and isCaptureDone for one device number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera_common/format_choice.h"
#include "linux_camera/camera_session.h"
#include "linux_camera/exposure_hold.h"
#include "linux_camera/frame_converter.h"
#include "linux_camera/frame_freshness.h"
#include "linux_camera/session_settings.h"
#include "linux_camera/v4l2/v4l2_device.h"

namespace linuxcam {

class CaptureSession final : public CameraSession {
  public:
    // Buffers asked of the driver; it may grant fewer, but not below two.
    static constexpr std::uint32_t kBufferCount = 4;
    static constexpr std::uint32_t kMinBufferCount = 2;
    // How long isCaptureDone waits for the driver at most.
    static constexpr int kPollMs = 4;
    // Frames stamped before the request, skipped in a row before the
    // timestamps are no longer trusted (a driver with a wrong clock).
    static constexpr int kMaxStaleFrames = linuxcam::kMaxStaleFrames;

    CaptureSession(std::string path, std::uint32_t* target, camera::Size size,
                   SessionSettings settings);
    ~CaptureSession() override { stop(); }
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Opens the node, negotiates and starts streaming. 0 or -errno (-EBUSY
    // when another program holds the camera); on failure nothing stays open.
    int start() override;
    // Asks for the next frame the camera takes after this call.
    void requestFrame() override;
    // True once that frame is in the target buffer; waits kPollMs at most.
    bool frameDone() override;
    // STREAMOFF, unmap, close; quiet, also when the device is gone.
    void stop();

    const FrameFormat& format() const { return format_; }
    camera::Fraction frameInterval() const { return interval_; }
    std::uint32_t bufferCount() const { return static_cast<std::uint32_t>(buffers_.size()); }
    // The pixel formats the camera offered when it was last negotiated.
    const std::vector<std::uint32_t>& offeredFormats() const { return offered_; }

  private:
    int negotiate();
    int startStreaming();
    // Which dequeued frames may answer the request: none (waiting before the first request),
    // those whose time stamps show them fresh (waiting before a later request), or any fresh
    // one (arrived while the request waits; after kMaxStaleFrames refused in a row, any).
    enum class Take { None, Proven, Fresh };
    // Uses or drops one dequeued buffer and gives it back to the driver;
    // true when it became the requested frame.
    bool takeBuffer(const DequeuedBuffer& buffer, Take take);
    bool convert(const FramePlanes& planes);
    // The negotiated frame interval; 0 when unknown.
    std::int64_t intervalNs() const;
    void lose(int error);
    template <typename... Args>
    void log(const char* format, Args... args) const;

    std::string path_;
    std::uint32_t* target_;
    camera::Size size_;
    SessionSettings settings_;
    FrameFreshness freshness_;
    ExposureHold exposureHold_;

    V4l2Device device_;
    FrameConverter converter_;
    FrameFormat format_;
    camera::Fraction interval_;
    std::vector<std::uint32_t> offered_;
    std::vector<MappedBuffer> buffers_;
    bool buffersRequested_ = false;
    bool streaming_ = false;
    bool lost_ = false;

    bool requested_ = false;
    bool delivered_ = false;
    bool pictureTouched_ = false;
    std::int64_t requestNs_ = 0;
    int staleFrames_ = 0;
    int framesDelivered_ = 0;
    int framesHeld_ = 0;  // for this request, while the picture settled
    std::int64_t conversionNs_ = 0;
};

}  // namespace linuxcam
