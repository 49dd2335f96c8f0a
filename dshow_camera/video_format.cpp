// DirectShow subtypes and the layout of their sample buffers.
#include "dshow_camera/video_format.h"

#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace dshowcam {
namespace {

constexpr RawSubtype kRawSubtypes[] = {
    {fourccSubtype("YUY2"), "YUY2", AV_PIX_FMT_YUYV422, 16, false, false},
    {fourccSubtype("UYVY"), "UYVY", AV_PIX_FMT_UYVY422, 16, false, false},
    {fourccSubtype("YVYU"), "YVYU", AV_PIX_FMT_YVYU422, 16, false, false},
    {fourccSubtype("NV12"), "NV12", AV_PIX_FMT_NV12, 12, false, false},
    {fourccSubtype("I420"), "I420", AV_PIX_FMT_YUV420P, 12, false, false},
    {fourccSubtype("IYUV"), "IYUV", AV_PIX_FMT_YUV420P, 12, false, false},
    {fourccSubtype("YV12"), "YV12", AV_PIX_FMT_YUV420P, 12, false, true},
    {rgbSubtype(0xe436eb7e), "RGB32", AV_PIX_FMT_BGR0, 32, true, false},
    {rgbSubtype(0xe436eb7d), "RGB24", AV_PIX_FMT_BGR24, 24, true, false},
    {rgbSubtype(0xe436eb7b), "RGB565", AV_PIX_FMT_RGB565LE, 16, true, false},
    {rgbSubtype(0xe436eb7c), "RGB555", AV_PIX_FMT_RGB555LE, 16, true, false},
};

bool isPlanar420(const RawSubtype& raw) {
    return raw.avFormat == AV_PIX_FMT_NV12 || raw.avFormat == AV_PIX_FMT_YUV420P;
}

}  // namespace

bool operator==(const Guid& a, const Guid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

const RawSubtype* findRawSubtype(const Guid& subtype) {
    for (const RawSubtype& raw : kRawSubtypes) {
        if (raw.guid == subtype) return &raw;
    }
    return nullptr;
}

int subtypeRank(const Guid& subtype) {
    const RawSubtype* raw = findRawSubtype(subtype);
    if (raw != nullptr) return static_cast<int>(raw - std::begin(kRawSubtypes));
    return static_cast<int>(std::size(kRawSubtypes));
}

std::string subtypeName(const Guid& subtype) {
    if (const RawSubtype* raw = findRawSubtype(subtype)) return raw->name;
    if (subtype == fourccSubtype("MJPG")) return "MJPG";
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(subtype.data1));
    return text;
}

std::optional<FrameLayout> frameLayout(const VideoFormat& format) {
    const RawSubtype* raw = findRawSubtype(format.subtype);
    if (raw == nullptr || format.biBitCount != raw->bitCount) return std::nullopt;
    // The rows are biWidth pixels wide; biHeight's sign tells RGB rows'
    // order and means nothing for YUV, whose rows always run top-down.
    const std::int64_t width = format.biWidth;
    const std::int64_t height =
        format.biHeight < 0 ? -std::int64_t{format.biHeight} : format.biHeight;
    if (width <= 0 || height <= 0 || width > INT_MAX / 8 || height > INT_MAX / 8) {
        return std::nullopt;
    }
    const bool bottomUp = raw->rgb && format.biHeight > 0;
    const bool chroma420 = isPlanar420(*raw);
    if (chroma420 && (width % 2 != 0 || height % 2 != 0)) return std::nullopt;

    FrameLayout layout;
    layout.raw = raw;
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
        // Chroma planes start on even pixels and rows only.
        if (chroma420 && (x % 2 != 0 || y % 2 != 0)) return std::nullopt;
        if ((raw->avFormat == AV_PIX_FMT_YUYV422 || raw->avFormat == AV_PIX_FMT_UYVY422 ||
             raw->avFormat == AV_PIX_FMT_YVYU422) &&
            x % 2 != 0) {
            return std::nullopt;
        }
    }
    layout.picture = {static_cast<std::uint32_t>(pictureWidth),
                      static_cast<std::uint32_t>(pictureHeight)};

    if (!chroma420) {
        // One plane; RGB rows are padded to a multiple of 4 bytes, as are
        // the packed YUV rows of every capture driver.
        const std::int64_t rowBytes = (width * raw->bitCount + 31) / 32 * 4;
        const std::int64_t pixelBytes = raw->bitCount / 8;
        layout.planeCount = 1;
        layout.requiredBytes = static_cast<std::size_t>(rowBytes * height);
        // The picture's top row is stored last in a bottom-up DIB.
        const std::int64_t row = bottomUp ? height - 1 - y : y;
        layout.topRow[0] = static_cast<std::ptrdiff_t>(row * rowBytes + x * pixelBytes);
        layout.stride[0] = static_cast<std::ptrdiff_t>(bottomUp ? -rowBytes : rowBytes);
        return layout;
    }

    // 4:2:0: a full-size luma plane, then chroma at half the size each way,
    // interleaved (NV12) or as two planes (I420 U then V, YV12 V then U).
    const std::int64_t lumaBytes = width * height;
    layout.topRow[0] = static_cast<std::ptrdiff_t>(y * width + x);
    layout.stride[0] = static_cast<std::ptrdiff_t>(width);
    if (raw->avFormat == AV_PIX_FMT_NV12) {
        layout.planeCount = 2;
        layout.topRow[1] = static_cast<std::ptrdiff_t>(lumaBytes + y / 2 * width + x);
        layout.stride[1] = static_cast<std::ptrdiff_t>(width);
    } else {
        const std::int64_t chromaStride = width / 2;
        const std::int64_t chromaBytes = chromaStride * (height / 2);
        const std::int64_t offset = y / 2 * chromaStride + x / 2;
        layout.planeCount = 3;
        const int u = raw->swapChroma ? 2 : 1;
        const int v = raw->swapChroma ? 1 : 2;
        layout.topRow[u] = static_cast<std::ptrdiff_t>(lumaBytes + offset);
        layout.topRow[v] = static_cast<std::ptrdiff_t>(lumaBytes + chromaBytes + offset);
        layout.stride[1] = layout.stride[2] = static_cast<std::ptrdiff_t>(chromaStride);
    }
    layout.requiredBytes = static_cast<std::size_t>(lumaBytes + lumaBytes / 2);
    return layout;
}

std::optional<std::size_t> chooseStreamCap(const std::vector<StreamCap>& caps, Size request) {
    std::vector<camera::FormatOption> options;
    for (std::size_t i = 0; i < caps.size(); ++i) {
        const VideoFormat& format = caps[i].format;
        if (format.biWidth <= 0 || format.biHeight == 0) continue;
        camera::FormatOption option;
        option.pixelFormat = static_cast<std::uint32_t>(i);
        option.size = {static_cast<std::uint32_t>(format.biWidth),
                       static_cast<std::uint32_t>(
                           format.biHeight < 0 ? -std::int64_t{format.biHeight} : format.biHeight)};
        if (caps[i].minInterval > 0 && caps[i].minInterval <= UINT32_MAX) {
            option.fastestInterval = {static_cast<std::uint32_t>(caps[i].minInterval), 10000000};
        }
        option.rank = subtypeRank(format.subtype);
        options.push_back(option);
    }
    const std::optional<camera::FormatOption> chosen = camera::chooseFormat(options, request);
    if (!chosen) return std::nullopt;
    return std::size_t{chosen->pixelFormat};
}

std::string cutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Back up over continuation bytes (10xxxxxx) to the start of the
    // sequence that does not fit, and cut before it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace dshowcam
