// What DirectShow says about a video frame, in plain types so that the
// frame layout and conversion build and are tested on any system: the
// subtype GUIDs we know, the rows of a DIB (bottom-up or top-down, padded to
// 4 bytes) and the planes of the YUV formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camera_common/format_choice.h"

namespace dshowcam {

using camera::Size;

// A GUID, laid out as Windows lays it out.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
};
bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

// The media subtype GUID of a four-character code (YUY2, NV12, MJPG, ...):
// {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr Guid fourccSubtype(std::uint32_t fourcc) {
    return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
constexpr Guid fourccSubtype(const char (&code)[5]) {
    return fourccSubtype(
        std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
        std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24);
}

// The uncompressed RGB subtypes: {e436eb7X-524f-11ce-9f53-0020af0ba770}.
constexpr Guid rgbSubtype(std::uint32_t data1) {
    return {data1, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
}
inline constexpr Guid kSubtypeRgb24 = rgbSubtype(0xe436eb7d);
inline constexpr Guid kSubtypeRgb32 = rgbSubtype(0xe436eb7e);

// A subtype that libswscale reads straight from the sample buffer.
struct RawSubtype {
    Guid guid;
    const char* name;
    int avFormat;     // AVPixelFormat of the buffer's bytes
    int bitCount;     // biBitCount of the format
    bool rgb;         // RGB rows follow biHeight's sign; YUV rows are always top-down
    bool swapChroma;  // three planes, V before U
};

// The raw subtypes, in order of preference (the cheapest to convert first).
const RawSubtype* findRawSubtype(const Guid& subtype);
// Lower first: raw formats by preference, then everything else (which needs
// one of the system's decoders in the graph).
int subtypeRank(const Guid& subtype);
// "YUY2", "RGB24", ... or the GUID's first field in hex.
std::string subtypeName(const Guid& subtype);

// The fields of a connected media type (VIDEOINFOHEADER or VIDEOINFOHEADER2)
// that the frame layout needs.
struct VideoFormat {
    Guid subtype;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;  // > 0: an RGB DIB stored bottom row first
    std::uint16_t biBitCount = 0;
    // rcTarget, where the picture lies inside the buffer's rows; all 0 for
    // the whole buffer.
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Where the picture lies in a sample buffer: per image plane the offset of
// its top row's first byte and the signed distance from one row to the next
// (negative for a bottom-up DIB), and the bytes the buffer must hold.
struct FrameLayout {
    const RawSubtype* raw = nullptr;
    Size picture;
    int planeCount = 0;
    std::ptrdiff_t topRow[3] = {};
    std::ptrdiff_t stride[3] = {};
    std::size_t requiredBytes = 0;
};

// The layout of buffers of `format`, or nothing for a subtype that is not raw
// or fields that cannot describe a picture (sizes <= 0 or too large, a bit
// count that does not match the subtype, a target rectangle outside).
std::optional<FrameLayout> frameLayout(const VideoFormat& format);

// One entry of a capture pin's IAMStreamConfig list: its format and the
// shortest frame interval it allows, in 100 ns units (0 when unknown).
struct StreamCap {
    VideoFormat format;
    std::int64_t minInterval = 0;
};

// The entry to ask the camera for, chosen as the V4L2 library chooses: the
// size closest to the request (exact; else the smallest that covers it at
// its aspect ratio; else the smallest that covers it), then the highest frame
// rate there, then the raw subtypes before those that need decoding.
std::optional<std::size_t> chooseStreamCap(const std::vector<StreamCap>& caps, Size request);

// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t maxBytes);

}  // namespace dshowcam
