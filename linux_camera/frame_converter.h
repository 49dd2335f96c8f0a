// Conversion of one camera frame into width x height 0x00RRGGBB words.
// Configure once for the negotiated format (refusing what cannot be
// converted), then convert each frame. Raw formats go straight through libswscale; JPEG is
// decoded by TurboJPEG first, Bayer and vendor formats by libv4lconvert. The picture is
// scaled with a bicubic filter, and the centre is cropped when the camera's
// aspect ratio differs from the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_common/format_choice.h"
#include "camera_common/frame_scaler.h"
#include "camera_common/guarded_buffer.h"
#include "linux_camera/v4l2/v4l2_device.h"

struct v4lconvert_data;

namespace linuxcam {

// The memory planes of one dequeued frame: start, the bytes it filled, and the bytes that may be
// read from the start (the rest of the mapping's last page included; no fewer than `size`).
struct FramePlanes {
    std::uint32_t count = 0;
    const unsigned char* data[VIDEO_MAX_PLANES] = {};
    std::size_t size[VIDEO_MAX_PLANES] = {};
    std::size_t readable[VIDEO_MAX_PLANES] = {};
};

using camera::kScalerOverread;

// The widest and tallest camera frame the library takes, shared with the DirectShow library.
using camera::kMaxFrameSide;

using camera::centreCrop;
using camera::CropRect;

// Where the image planes of a raw frame lie in its memory planes, and the bytes each memory
// plane must hold.
struct RawLayout {
    struct Plane {
        std::uint32_t memoryPlane = 0;
        std::size_t offset = 0;  // of the crop's first pixel
        int stride = 0;
    };
    std::vector<Plane> planes;  // in libswscale's order: Y, U, V (YVU formats swapped back)
    std::size_t required[VIDEO_MAX_PLANES] = {};
    std::string error;  // why the layout cannot be converted; empty when it can
};

// The layout of `source`, a raw format, cropped to `crop`: arithmetic only, from the pixel
// format, the size and bytesperline (0: rows as long as the picture's). Refused when a stride
// is shorter than a row or the frame would not fit a V4L2 buffer.
RawLayout rawLayout(const FrameFormat& source, CropRect crop);

// The length of the JPEG image at the start of `data`, through its end-of-image marker; 0 when
// there is none (a frame cut short, or no JPEG). The markers and segments are followed, not the
// last bytes looked at: cameras pad their payload after the marker with zeros or other bytes,
// and the decoder turns a frame cut short into a picture with a grey end without an error, so
// such frames must be caught before it.
std::size_t jpegLength(const unsigned char* data, std::size_t size);

class FrameConverter {
  public:
    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // True when some route converts this V4L2 pixel format.
    static bool supports(std::uint32_t pixelFormat);
    // Preference among convertible formats, lower first: the cheap raw
    // formats before those that need decoding. Only for supported formats.
    static int rank(std::uint32_t pixelFormat);

    // Prepares for frames of `source` into a `target` sized picture; `deviceFd`
    // serves libv4lconvert, which asks the node about itself. False, with a
    // reason in error(), when the format or its layout cannot be converted.
    bool configure(const FrameFormat& source, camera::Size target, int deviceFd);

    // Converts one frame into target.width x target.height words. False when
    // the frame is unusable (too short, or it does not decode).
    bool convert(const FramePlanes& frame, std::uint32_t* target);

    // The bytes a frame must fill in memory plane `plane` to be converted; 0 for a plane the
    // format does not use.
    std::size_t requiredBytes(std::uint32_t plane) const;

    const std::string& error() const { return error_; }

  private:
    // The two routes of configure(): straight to libswscale, or through libv4lconvert.
    bool configureRaw(int avFormat, camera::Size target);
    bool configureDecoder(camera::Size target);
    // The centre of the source that fills the target, aligned to the format's chroma.
    void cropFor(int avFormat, camera::Size target);
    bool configureScaler(int avFormat, const FrameFormat& colour, camera::Size target);
    bool scale(const unsigned char* const* planes, const int* strides, std::uint32_t* target);

    // The decoding route's two halves: the decoded picture scaled, and a JPEG frame decoded.
    bool scaleDecoded(std::uint32_t* target);
    // A JPEG frame decoded into `target` (words of the frame's own size) when given, else into
    // decoded_.
    bool decodeJpeg(const unsigned char* data, std::size_t size, std::uint32_t* target);

    struct DecoderDeleter {
        void operator()(v4lconvert_data* decoder) const;
    };
    struct JpegDeleter {
        void operator()(void* decoder) const;
    };

    std::string error_;
    camera::Size target_;
    CropRect crop_;
    camera::FrameScaler scaler_;
    // Raw route: where each image plane lies, and the bytes each memory plane needs.
    std::vector<RawLayout::Plane> planes_;
    std::size_t required_[VIDEO_MAX_PLANES] = {};
    // A memory plane whose frame ends too near its mapping's end for the scaler's over-read is
    // copied here first, with room for it.
    camera::GuardedBuffer copies_[VIDEO_MAX_PLANES];
    // Decoding route; the decoded picture is followed by room for the scaler's over-read.
    // Decoding route: JPEG through TurboJPEG, the other formats through libv4lconvert.
    std::unique_ptr<v4lconvert_data, DecoderDeleter> decoder_;
    std::unique_ptr<void, JpegDeleter> jpeg_;
    FrameFormat source_;
    int deviceFd_ = -1;
    std::uint32_t decoderStride_ = 0;  // bytesperline as libv4lconvert gets it
    std::size_t decoderInput_ = 0;     // the bytes a frame must hold at least
    std::size_t decodedBytes_ = 0;
    bool decodeIntoTarget_ = false;  // a JPEG frame of the target's size: decoded_ is unused
    camera::GuardedBuffer decoded_;
};

}  // namespace linuxcam
