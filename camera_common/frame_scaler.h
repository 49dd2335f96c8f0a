// Scaling and centre-cropping one camera picture into width x height
// 0x00RRGGBB words with libswscale, shared by the capture libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera_common/format_choice.h"

struct SwsContext;

namespace camera {

// How far libswscale's row readers may read past the last byte of a picture or a row: Debian
// 12's read up to 30 bytes (YUYV, NV12 and the 32-bit RGB formats at small widths), so
// twice that. Whatever the scaler reads must have this
// much readable room after it.
constexpr std::size_t kScalerOverread = 64;

// The part of the camera's picture that fills the request: all of it when
// the aspect ratios agree, else the centred largest part of the request's
// aspect ratio. `x` and `y` are multiples of `alignX` and `alignY` (chroma
// subsampling forbids odd offsets).
struct CropRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
CropRect centreCrop(Size source, Size target, std::uint32_t alignX, std::uint32_t alignY);

// Colour matrix of a YUV source (libswscale's SWS_CS_* values) and its range.
struct YuvColour {
    int matrix = 5;  // SWS_CS_ITU601
    bool fullRange = false;
};

// Whether libswscale's own messages ("[swscaler @ 0x...] ...", through av_log) reach standard
// error: only when the library's log was asked for, since the program's console is not the
// place for them. Process-wide, as av_log's level is.
void showScalerMessages(bool shown);

class FrameScaler {
  public:
    FrameScaler();
    ~FrameScaler();
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    // Prepares to turn `source` sized pictures in `avFormat` (an AVPixelFormat)
    // into `target` sized pictures: the centre crop, scaled with a bicubic
    // filter. False when libswscale refuses the format or the sizes.
    bool configure(int avFormat, Size source, Size target, YuvColour colour = {});
    // The same for a crop the caller chose (inside the source picture).
    bool configure(int avFormat, const CropRect& crop, Size target, YuvColour colour = {});

    // The crop's first byte in image plane `plane` whose rows lie `stride`
    // bytes apart (negative for a picture stored bottom row first).
    std::ptrdiff_t cropOffset(int plane, std::ptrdiff_t stride) const;

    // Scales the crop; `planes` point at its first pixel (see cropOffset).
    // Fills target.width x target.height words; false when the scaler fails.
    bool scale(const unsigned char* const* planes, const int* strides, std::uint32_t* target);

    const CropRect& crop() const { return crop_; }
    explicit operator bool() const { return scaler_ != nullptr; }
    void reset() { scaler_.reset(); }

  private:
    struct ScalerDeleter {
        void operator()(SwsContext* scaler) const;
    };
    std::unique_ptr<SwsContext, ScalerDeleter> scaler_;
    int format_ = -1;
    Size target_;
    CropRect crop_;
    // libswscale writes past the end of some small pictures (8 bytes past a
    // 2x3 one from YUV) and of 2-pixel-wide ones of any height: those, and
    // every picture narrower than kNarrowPicture (at most 124 bytes a row to
    // copy again), are scaled into this, with a row and more to spare, then
    // copied out. Empty for the others.
    static constexpr std::size_t kSmallPicture = 64 * 1024;
    static constexpr std::uint32_t kNarrowPicture = 32;
    std::vector<std::uint32_t> picture_;
};

}  // namespace camera
