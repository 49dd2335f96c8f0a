// DirectShow subtypes and the layout of their sample buffers.
#include "dshow_camera/video_format.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace dshowcam {
namespace {

// The size arithmetic, checked by the compiler for every target: built for 32-bit Windows,
// where size_t has 32 bits, these are the cases that wrapped. A format the compiler could
// not evaluate fails the build too.
constexpr Guid kYuy2 = fourccSubtype("YUY2");
constexpr Guid kNv12 = fourccSubtype("NV12");
// 64-bit products: 65536 x 16384 RGB32 is 4 GiB, which a 32-bit size_t wraps to 0.
static_assert(dibRowBytes(65536, 32) * 16384 == std::uint64_t{1} << 32);
static_assert(dibRowBytes(65536, 16) * 32769 == (std::uint64_t{1} << 32) + 131072);
// Sides above the bound are refused; those are the formats whose sizes wrapped on i686.
static_assert(!frameLayout(videoFormat(kSubtypeRgb32, 65536, 16384, 32)).has_value());
static_assert(!frameLayout(videoFormat(kYuy2, 65536, 32769, 16)).has_value());
static_assert(!frameLayout(videoFormat(kNv12, 65536, 43692, 12)).has_value());
static_assert(
    !frameLayout(videoFormat(kSubtypeRgb32, camera::kMaxFrameSide + 1, 2, 32)).has_value());
static_assert(!frameLayout(videoFormat(kSubtypeRgb32, 2, -65536, 32)).has_value());
// At the bound every size is exact, in whatever size_t the target has.
static_assert(frameLayout(videoFormat(kSubtypeRgb32, 16384, 16384, 32))->requiredBytes ==
              std::size_t{1} << 30);
static_assert(frameLayout(videoFormat(kSubtypeRgb32, 16384, 16384, 32))->topRow[0] ==
              std::ptrdiff_t{16383} * 65536);
static_assert(frameLayout(videoFormat(kYuy2, 16384, 16384, 16))->requiredBytes == std::size_t{1}
                                                                                      << 29);
static_assert(frameLayout(videoFormat(kNv12, 16384, 16384, 12))->requiredBytes == 402653184);
static_assert(frameLayout(videoFormat(kSubtypeRgb24, 16383, -16384, 24))->requiredBytes ==
              std::size_t{49152} * 16384);
// Grey rows of the stride the type states, up to the longest row at the bound (RGB32's).
constexpr VideoFormat withImageSize(VideoFormat format, std::uint32_t bytes) {
    format.biSizeImage = bytes;
    return format;
}
constexpr Guid kY800 = fourccSubtype("Y800");
static_assert(frameLayout(videoFormat(kY800, 16383, 16384, 8))->requiredBytes ==
              std::size_t{16383} * 16384);
static_assert(frameLayout(withImageSize(videoFormat(kY800, 16383, 16384, 8), 16384u * 16384u))
                  ->requiredBytes == std::size_t{16384} * 16384);
static_assert(frameLayout(withImageSize(videoFormat(kY800, 16384, 4, 8), 65536u * 4u))->stride[0] ==
              65536);
static_assert(frameLayout(withImageSize(videoFormat(kY800, 16384, 2, 8), 65537u * 2u))->stride[0] ==
              16384);

}  // namespace

std::string subtypeName(const Guid& subtype) {
    if (const RawSubtype* raw = findRawSubtype(subtype)) return raw->name;
    if (subtype == kSubtypeMjpg) return "MJPG";
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(subtype.data1));
    return text;
}

std::vector<StreamChoice> rankStreamCaps(const std::vector<StreamCap>& caps, Size request) {
    // Two classes, each ranked by repeated choice among what is left.
    std::vector<camera::FormatOption> classes[2];
    for (std::size_t i = 0; i < caps.size(); ++i) {
        const VideoFormat& format = caps[i].format;
        if (format.biWidth <= 0 || format.biHeight == 0) continue;
        camera::FormatOption option;
        option.pixelFormat = static_cast<std::uint32_t>(i);
        option.size = {static_cast<std::uint32_t>(format.biWidth),
                       static_cast<std::uint32_t>(
                           format.biHeight < 0 ? -std::int64_t{format.biHeight} : format.biHeight)};
        const camera::SizeRange& range = caps[i].sizes;
        if (range.min.width > 0 && range.min.height > 0 && range.max.width >= range.min.width &&
            range.max.height >= range.min.height) {
            option.size = camera::nearestInRange(range, request);
        }
        if (option.size.width > camera::kMaxFrameSide ||
            option.size.height > camera::kMaxFrameSide) {
            continue;
        }
        if (caps[i].minInterval > 0 && caps[i].minInterval <= UINT32_MAX) {
            option.fastestInterval = {static_cast<std::uint32_t>(caps[i].minInterval), 10000000};
        }
        option.rank = subtypeRank(format.subtype);
        classes[decodable(format.subtype) ? 0 : 1].push_back(option);
    }
    std::vector<StreamChoice> ranked;
    for (std::vector<camera::FormatOption>& left : classes) {
        while (const std::optional<camera::FormatOption> chosen =
                   camera::chooseFormat(left, request)) {
            ranked.push_back({std::size_t{chosen->pixelFormat}, chosen->size});
            left.erase(std::find_if(left.begin(), left.end(), [&](const camera::FormatOption& o) {
                return o.pixelFormat == chosen->pixelFormat;
            }));
        }
    }
    return ranked;
}

std::optional<std::size_t> chooseStreamCap(const std::vector<StreamCap>& caps, Size request) {
    const std::vector<StreamChoice> ranked = rankStreamCaps(caps, request);
    if (ranked.empty()) return std::nullopt;
    return ranked.front().index;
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
