// What DirectShow says about a video frame, in plain types so that the
// frame layout and conversion build and are tested on any system: the
// subtype GUIDs we know, the rows of a DIB (bottom-up or top-down, padded to
// 4 bytes), the rows of packed YUV and grey (the stride the type states) and
// the planes of the 4:2:0 formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "camera_common/format_choice.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace dshowcam {

using camera::Size;

// A GUID, laid out as Windows lays it out.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
};
constexpr bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
}
constexpr bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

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
inline constexpr Guid kSubtypeMjpg = fourccSubtype("MJPG");

// How a raw subtype's bytes lie in a sample buffer.
enum class RawLayoutKind {
    Packed,  // one plane of rows (RGB padded to 4 bytes, packed YUV, grey)
    Nv12,    // a luma plane, then interleaved chroma at half the size each way
    Planar,  // a luma plane, then two chroma planes at half the size each way
};

// A subtype that libswscale reads straight from the sample buffer.
struct RawSubtype {
    Guid guid;
    const char* name;
    int avFormat;  // AVPixelFormat of the buffer's bytes
    int bitCount;  // biBitCount of the format
    RawLayoutKind kind;
    bool rgb;         // RGB rows follow biHeight's sign; YUV rows are always top-down
    bool swapChroma;  // three planes, V before U
    bool pairs;       // pixels come in pairs (packed 4:2:2): a picture starts on an even one
};

// The raw subtypes, in order of preference (the cheapest to convert first; grey, which has no
// colour, last).
inline constexpr RawSubtype kRawSubtypes[] = {
    {fourccSubtype("YUY2"), "YUY2", AV_PIX_FMT_YUYV422, 16, RawLayoutKind::Packed, false, false,
     true},
    {fourccSubtype("UYVY"), "UYVY", AV_PIX_FMT_UYVY422, 16, RawLayoutKind::Packed, false, false,
     true},
    {fourccSubtype("YVYU"), "YVYU", AV_PIX_FMT_YVYU422, 16, RawLayoutKind::Packed, false, false,
     true},
    {fourccSubtype("NV12"), "NV12", AV_PIX_FMT_NV12, 12, RawLayoutKind::Nv12, false, false, false},
    {fourccSubtype("I420"), "I420", AV_PIX_FMT_YUV420P, 12, RawLayoutKind::Planar, false, false,
     false},
    {fourccSubtype("IYUV"), "IYUV", AV_PIX_FMT_YUV420P, 12, RawLayoutKind::Planar, false, false,
     false},
    {fourccSubtype("YV12"), "YV12", AV_PIX_FMT_YUV420P, 12, RawLayoutKind::Planar, false, true,
     false},
    {rgbSubtype(0xe436eb7e), "RGB32", AV_PIX_FMT_BGR0, 32, RawLayoutKind::Packed, true, false,
     false},
    {rgbSubtype(0xe436eb7d), "RGB24", AV_PIX_FMT_BGR24, 24, RawLayoutKind::Packed, true, false,
     false},
    {rgbSubtype(0xe436eb7b), "RGB565", AV_PIX_FMT_RGB565LE, 16, RawLayoutKind::Packed, true, false,
     false},
    {rgbSubtype(0xe436eb7c), "RGB555", AV_PIX_FMT_RGB555LE, 16, RawLayoutKind::Packed, true, false,
     false},
    // Grey and infrared cameras: 8-bit luma, rows top-down like every YUV format.
    {fourccSubtype("Y800"), "Y800", AV_PIX_FMT_GRAY8, 8, RawLayoutKind::Packed, false, false,
     false},
    {fourccSubtype("Y8  "), "Y8", AV_PIX_FMT_GRAY8, 8, RawLayoutKind::Packed, false, false, false},
    {fourccSubtype("GREY"), "GREY", AV_PIX_FMT_GRAY8, 8, RawLayoutKind::Packed, false, false,
     false},
};

// The subtype's index in kRawSubtypes, or -1. (An index, not a pointer: GCC's
// UndefinedBehaviorSanitizer makes pointer tests non-constant.)
constexpr int rawSubtypeIndex(const Guid& subtype) {
    for (int i = 0; i < static_cast<int>(std::size(kRawSubtypes)); ++i) {
        if (kRawSubtypes[i].guid == subtype) return i;
    }
    return -1;
}
inline const RawSubtype* findRawSubtype(const Guid& subtype) {
    const int index = rawSubtypeIndex(subtype);
    return index < 0 ? nullptr : &kRawSubtypes[index];
}

// Lower first: raw formats by preference, then MJPEG (which every Windows has a decoder for),
// then everything else (H.264 and the like, which many systems cannot decode).
constexpr int subtypeRank(const Guid& subtype) {
    const int raw = static_cast<int>(std::size(kRawSubtypes));
    for (int i = 0; i < raw; ++i) {
        if (kRawSubtypes[i].guid == subtype) return i;
    }
    return subtype == kSubtypeMjpg ? raw : raw + 1;
}
// True for the subtypes we can convert (raw) or have Windows decode for certain (MJPEG).
constexpr bool decodable(const Guid& subtype) {
    return subtypeRank(subtype) <= static_cast<int>(std::size(kRawSubtypes));
}
// "YUY2", "RGB24", ... or the GUID's first field in hex.
std::string subtypeName(const Guid& subtype);

// The fields of a connected media type (VIDEOINFOHEADER or VIDEOINFOHEADER2)
// that the frame layout needs.
struct VideoFormat {
    Guid subtype;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;  // > 0: an RGB DIB stored bottom row first
    std::uint16_t biBitCount = 0;
    // The bytes of a sample, 0 when the type leaves it open (allowed for
    // uncompressed formats). For packed YUV and grey it says the rows' stride.
    std::uint32_t biSizeImage = 0;
    // rcTarget, where the picture lies inside the buffer's rows; all 0 for
    // the whole buffer.
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// A video format of `subtype`, `width` x `height` (a negative height for a top-down DIB) at
// `bits` per pixel, covering the whole buffer.
constexpr VideoFormat videoFormat(const Guid& subtype, std::int32_t width, std::int32_t height,
                                  std::uint16_t bits) {
    VideoFormat format;
    format.subtype = subtype;
    format.biWidth = width;
    format.biHeight = height;
    format.biBitCount = bits;
    return format;
}

// Where the picture lies in a sample buffer: per image plane the offset of
// its top row's first byte, the signed distance from one row to the next
// (negative for a bottom-up DIB) and the rows of the picture it holds, and
// the bytes the buffer must hold.
struct FrameLayout {
    const RawSubtype* raw = nullptr;
    Size picture;
    int planeCount = 0;
    std::ptrdiff_t topRow[3] = {};
    std::ptrdiff_t stride[3] = {};
    std::uint32_t rows[3] = {};
    std::size_t requiredBytes = 0;
};

// The bytes of one DIB row: `width` pixels of `bitCount` bits, padded to 4 bytes. In 64 bits,
// so that it does not wrap where size_t has 32.
constexpr std::uint64_t dibRowBytes(std::uint64_t width, unsigned bitCount) {
    return (width * bitCount + 31) / 32 * 4;
}

// The layout of buffers of `format`, or nothing for a subtype that is not raw
// or fields that cannot describe a picture (a side <= 0 or above kMaxFrameSide,
// a bit count that does not match the subtype, a target rectangle outside).
// All arithmetic in 64 bits; within the side bound every result fits a 32-bit
// size_t and ptrdiff_t.
constexpr std::optional<FrameLayout> frameLayout(const VideoFormat& format) {
    const int index = rawSubtypeIndex(format.subtype);
    if (index < 0 || format.biBitCount != kRawSubtypes[index].bitCount) return std::nullopt;
    const RawSubtype& raw = kRawSubtypes[index];
    // The rows are biWidth pixels wide; biHeight's sign tells RGB rows'
    // order and means nothing for YUV, whose rows always run top-down.
    const std::int64_t width = format.biWidth;
    const std::int64_t height =
        format.biHeight < 0 ? -std::int64_t{format.biHeight} : format.biHeight;
    if (width <= 0 || height <= 0 || width > camera::kMaxFrameSide ||
        height > camera::kMaxFrameSide) {
        return std::nullopt;
    }
    const bool bottomUp = raw.rgb && format.biHeight > 0;
    const bool chroma420 = raw.kind != RawLayoutKind::Packed;
    if (chroma420 && (width % 2 != 0 || height % 2 != 0)) return std::nullopt;

    FrameLayout layout;
    layout.raw = &kRawSubtypes[index];
    std::int64_t x = 0, y = 0, pictureWidth = width, pictureHeight = height;
    if (format.right != 0 || format.bottom != 0 || format.left != 0 || format.top != 0) {
        if (format.left < 0 || format.top < 0 || format.right <= format.left ||
            format.bottom <= format.top || format.right > width || format.bottom > height) {
            return std::nullopt;
        }
        x = format.left;
        y = format.top;
        pictureWidth = format.right - format.left;
        pictureHeight = format.bottom - format.top;
        // Chroma planes start on even pixels and rows only; an odd right or
        // bottom edge is fine, the last chroma sample then serves one pixel.
        if (chroma420 && (x % 2 != 0 || y % 2 != 0)) return std::nullopt;
        if (raw.pairs && x % 2 != 0) return std::nullopt;
    }
    layout.picture = {static_cast<std::uint32_t>(pictureWidth),
                      static_cast<std::uint32_t>(pictureHeight)};

    if (!chroma420) {
        // One plane. RGB rows are DIB rows, padded to a multiple of 4 bytes.
        // For packed YUV and grey no rule of Microsoft's pads them: biWidth
        // pixels a row (the stride in pixels, rcTarget the picture inside),
        // unless biSizeImage holds `height` rows of a longer stride (a driver
        // that pads them), up to the longest row of any format at the bound.
        const std::int64_t pixelBytes = raw.bitCount / 8;
        std::int64_t rowBytes = static_cast<std::int64_t>(dibRowBytes(width, raw.bitCount));
        if (!raw.rgb) {
            rowBytes = width * pixelBytes;
            const std::int64_t stated = format.biSizeImage / height;
            if (format.biSizeImage % height == 0 && stated > rowBytes &&
                stated <= std::int64_t{camera::kMaxFrameSide} * 4) {
                rowBytes = stated;
            }
        }
        layout.planeCount = 1;
        layout.requiredBytes = static_cast<std::size_t>(rowBytes * height);
        // The picture's top row is stored last in a bottom-up DIB.
        const std::int64_t row = bottomUp ? height - 1 - y : y;
        layout.topRow[0] = static_cast<std::ptrdiff_t>(row * rowBytes + x * pixelBytes);
        layout.stride[0] = static_cast<std::ptrdiff_t>(bottomUp ? -rowBytes : rowBytes);
        layout.rows[0] = layout.picture.height;
        return layout;
    }

    // 4:2:0: a full-size luma plane, then chroma at half the size each way,
    // interleaved (NV12) or as two planes (I420 U then V, YV12 V then U).
    // The picture's chroma rows are those of its luma rows: ceil(h / 2) from
    // an even first row, as libswscale reads them.
    const std::int64_t lumaBytes = width * height;
    const auto chromaRows = static_cast<std::uint32_t>((pictureHeight + 1) / 2);
    layout.topRow[0] = static_cast<std::ptrdiff_t>(y * width + x);
    layout.stride[0] = static_cast<std::ptrdiff_t>(width);
    layout.rows[0] = layout.picture.height;
    if (raw.kind == RawLayoutKind::Nv12) {
        layout.planeCount = 2;
        layout.topRow[1] = static_cast<std::ptrdiff_t>(lumaBytes + y / 2 * width + x);
        layout.stride[1] = static_cast<std::ptrdiff_t>(width);
        layout.rows[1] = chromaRows;
    } else {
        const std::int64_t chromaStride = width / 2;
        const std::int64_t chromaBytes = chromaStride * (height / 2);
        const std::int64_t offset = y / 2 * chromaStride + x / 2;
        layout.planeCount = 3;
        const int u = raw.swapChroma ? 2 : 1;
        const int v = raw.swapChroma ? 1 : 2;
        layout.topRow[u] = static_cast<std::ptrdiff_t>(lumaBytes + offset);
        layout.topRow[v] = static_cast<std::ptrdiff_t>(lumaBytes + chromaBytes + offset);
        layout.stride[1] = layout.stride[2] = static_cast<std::ptrdiff_t>(chromaStride);
        layout.rows[1] = layout.rows[2] = chromaRows;
    }
    layout.requiredBytes = static_cast<std::size_t>(lumaBytes + lumaBytes / 2);
    return layout;
}

// One entry of a capture pin's IAMStreamConfig list: its format, the
// shortest frame interval it allows, in 100 ns units (0 when unknown), and
// the sizes it can deliver (VIDEO_STREAM_CONFIG_CAPS' output sizes and
// granularity; all 0 when only the format's own size is known).
struct StreamCap {
    VideoFormat format;
    std::int64_t minInterval = 0;
    camera::SizeRange sizes;
};

// An entry to try and the size to ask it for.
struct StreamChoice {
    std::size_t index = 0;
    Size size;
};

// Every entry worth trying, best first, chosen as the V4L2 library chooses:
// the size closest to the request (exact; else the smallest that covers it
// at its aspect ratio; else the smallest that covers it; a range of sizes
// offers the one nearest the request, snapped to its granularity), then the
// highest frame rate there, then the raw subtypes, then MJPEG. Entries of
// subtypes that may need a decoder the system lacks (H.264, ...) come after
// all the others, whatever their size or rate; sides above kMaxFrameSide
// are never asked for.
std::vector<StreamChoice> rankStreamCaps(const std::vector<StreamCap>& caps, Size request);
// The first of rankStreamCaps.
std::optional<std::size_t> chooseStreamCap(const std::vector<StreamCap>& caps, Size request);

// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t maxBytes);

}  // namespace dshowcam
