// Media types as a camera offers them, for the tests of the DirectShow parts.
#pragma once

#include <cstdint>

#include "dshow_camera/video_format.h"

namespace dshowcam {

// A video format of `subtype`, `width` x `height` (a negative height for a
// top-down DIB) at `bits` per pixel.
inline VideoFormat video(const Guid& subtype, std::int32_t width, std::int32_t height,
                         std::uint16_t bits) {
    VideoFormat format;
    format.subtype = subtype;
    format.biWidth = width;
    format.biHeight = height;
    format.biBitCount = bits;
    return format;
}

}  // namespace dshowcam
