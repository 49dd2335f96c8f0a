// The one owner of a V4L2 video node and of every ioctl on it.
// Open, query, set the format and frame rate, allocate and map buffers,
// stream, queue and dequeue. Every call returns 0 or -errno; callers, who know the context, decide
// what to report.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camera_common/format_choice.h"
#include "linux_camera/resources.h"

namespace linuxcam {

// What VIDIOC_QUERYCAP says about the node itself (device_caps when the
// driver reports them, not the device-wide capabilities).
struct NodeCapabilities {
    std::string card;
    std::string busInfo;  // where the device is attached, e.g. usb-0000:00:14.0-1
    std::uint32_t caps = 0;

    bool videoCapture() const {
        return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
    }
    bool multiplanarOnly() const {
        return (caps & V4L2_CAP_VIDEO_CAPTURE) == 0 && (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0;
    }
};

struct PlaneLayout {
    std::uint32_t bytesPerLine = 0;
    std::uint32_t sizeImage = 0;
};

// The format as the driver holds it, single- or multi-planar alike.
struct FrameFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelFormat = 0;
    std::uint32_t field = V4L2_FIELD_NONE;
    std::uint32_t colorspace = 0;
    std::uint32_t ycbcrEncoding = 0;
    std::uint32_t quantization = 0;
    std::uint32_t planeCount = 1;  // memory planes
    PlaneLayout planes[VIDEO_MAX_PLANES];
};

// True when both describe the same frames, colour and layout alike.
bool sameFormat(const FrameFormat& a, const FrameFormat& b);

// A buffer the driver has handed back.
struct DequeuedBuffer {
    std::uint32_t index = 0;
    std::uint32_t flags = 0;
    std::uint32_t sequence = 0;
    std::int64_t timestampNs = 0;
    std::uint32_t planeCount = 1;
    std::uint32_t bytesUsed[VIDEO_MAX_PLANES] = {};
    std::uint32_t dataOffset[VIDEO_MAX_PLANES] = {};
};

// One mapped driver buffer: a mapping per memory plane.
struct MappedBuffer {
    std::vector<MemoryMapping> planes;
};

class V4l2Device {
  public:
    V4l2Device() = default;
    ~V4l2Device() { close(); }
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    // Opens non-blocking and close-on-exec, so no child process inherits it.
    int open(const std::string& path);
    void close();
    bool isOpen() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

    int queryCapabilities(NodeCapabilities* capabilities);
    // Chooses the single- or multi-planar buffer type for what follows.
    void setMultiplanar(bool multiplanar) { multiplanar_ = multiplanar; }
    bool multiplanar() const { return multiplanar_; }

    std::vector<std::uint32_t> pixelFormats();
    // Discrete sizes as they are; a stepwise range becomes its size nearest
    // to `request`. Empty when the driver does not enumerate sizes.
    std::vector<camera::Size> frameSizes(std::uint32_t pixelFormat, camera::Size request);
    // The shortest interval offered at that format and size, 0/0 if unknown.
    camera::Fraction fastestInterval(std::uint32_t pixelFormat, camera::Size size);

    // VIDIOC_S_FMT; `format` comes back as the driver set it.
    int setFormat(FrameFormat* format);
    // VIDIOC_G_FMT.
    int getFormat(FrameFormat* format);
    // VIDIOC_S_PARM; `interval` comes back as the driver set it. -ENOTTY when
    // the driver cannot set the frame rate.
    int setFrameInterval(camera::Fraction* interval);

    // VIDIOC_REQBUFS; `count` comes back as the number granted.
    int requestBuffers(std::uint32_t* count);
    // Maps every granted buffer; on failure nothing stays mapped.
    int mapBuffers(std::uint32_t count, std::vector<MappedBuffer>* buffers);
    int queueBuffer(std::uint32_t index);
    // -EAGAIN when no buffer is ready.
    int dequeueBuffer(DequeuedBuffer* buffer);
    int streamOn();
    int streamOff();
    // Waits up to `timeoutMs` for a buffer: 1 ready, 0 not yet, -errno.
    int waitForFrame(int timeoutMs);

    // Every format, size entry and interval entry as the driver reports them (ranges as
    // ranges), which the choices above and the camera list read; and whether another open
    // file holds the node's buffers.
    std::vector<v4l2_fmtdesc> formatDescriptions();
    std::vector<v4l2_frmsizeenum> frameSizeEntries(std::uint32_t pixelFormat);
    std::vector<v4l2_frmivalenum> frameIntervalEntries(std::uint32_t pixelFormat,
                                                       camera::Size size);
    // VIDIOC_REQBUFS for no buffers: -EBUSY while another program has buffers of the node (it
    // streams, or is set to), else 0 or the driver's error. Takes nothing from anyone.
    int probeBufferOwner();

  private:
    int xioctl(unsigned long request, void* arg);
    // The format record as S_FMT or G_FMT filled it.
    int readFormat(const v4l2_format& f, FrameFormat* format) const;
    std::uint32_t bufferType() const {
        return multiplanar_ ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    }

    UniqueFd fd_;
    bool multiplanar_ = false;
};

// "YUYV" for V4L2_PIX_FMT_YUYV; trailing spaces dropped.
std::string fourccText(std::uint32_t pixelFormat);
// The reverse; 0 when `text` is empty or longer than four characters.
std::uint32_t fourccFromText(const std::string& text);

}  // namespace linuxcam
