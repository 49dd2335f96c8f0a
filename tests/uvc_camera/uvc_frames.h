// The pictures the camera sends: vivid's 100% colour bars (the same Y'CbCr values, so that one
// set of checks judges both drivers' pictures) as YUYV, and as JPEG encoded from those values.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "uvc_device.h"

namespace uvc_camera {

// The eight bars as (Y', Cb, Cr), left to right: white, yellow, cyan, green, magenta, red,
// blue, black.
extern const std::uint8_t kBars[8][3];

// A YUYV frame of the bars; `gain` 0..256 scales luma towards black (a dark exposure).
Bytes yuyvBars(std::size_t width, std::size_t height, int gain = 256);

// Bar `bar` (0..7) at `gain` as the RGB that a YUYV frame of it converts to.
std::array<std::uint8_t, 3> barRgb(int bar, int gain = 256);

// A baseline JPEG (4:2:2) of the bars, `gain` as for yuyvBars, in the full-range Y'CbCr of
// JFIF: it decodes to barRgb. Empty with `error` set when it cannot be encoded.
Bytes jpegBars(std::size_t width, std::size_t height, std::string& error, int gain = 256);

// `jpeg` without its DHT segments (the decoder then takes the standard tables). Segments are
// walked up to the start of scan; anything after it is copied as it is. A JPEG whose segments
// run past its end is returned unchanged.
Bytes withoutHuffmanTables(const std::uint8_t* jpeg, std::size_t size);

// Where the entropy-coded data of `jpeg` begins (its size when there is no scan).
std::size_t scanStart(const Bytes& jpeg);

}  // namespace uvc_camera
