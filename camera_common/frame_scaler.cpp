// Centre crop and bicubic scaling into 0x00RRGGBB words with libswscale.
#include "camera_common/frame_scaler.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace camera {
namespace {

// The alignment comes from 1 << log2 of the chroma subsampling, so it is never 0.
std::uint32_t alignDown(std::uint32_t value, std::uint32_t alignment) {
    return value - value % alignment;
}

}  // namespace

// YuvColour's default matrix is passed to sws_getCoefficients as it is, so it must equal
// libswscale's BT.601 code.
static_assert(YuvColour{}.matrix == SWS_CS_ITU601, "the default matrix is BT.601");

// av_log_set_level sets the level for all libav logging in the process, not only for this scaler.
void showScalerMessages(bool shown) { av_log_set_level(shown ? AV_LOG_INFO : AV_LOG_QUIET); }

CropRect centreCrop(Size source, Size target, std::uint32_t alignX, std::uint32_t alignY) {
    const Size kept = keptPart(source, target);
    CropRect crop{0, 0, kept.width, kept.height};
    // The offsets are halved, then rounded down to the chroma alignment, so that a subsampled
    // plane starts on a whole chroma sample. For 1280x720 to 800x600 in 4:2:0: x = 320 / 2 = 160,
    // already even; y = 0.
    crop.x = alignDown((source.width - crop.width) / 2, alignX);
    crop.y = alignDown((source.height - crop.height) / 2, alignY);
    return crop;
}

void FrameScaler::ScalerDeleter::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

FrameScaler::FrameScaler() = default;
FrameScaler::~FrameScaler() = default;

bool FrameScaler::configure(int avFormat, Size source, Size target, YuvColour colour) {
    // The scaler is dropped first, so a failed configure leaves scale returning false rather than
    // using old settings.
    scaler_.reset();
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(avFormat));
    if (desc == nullptr) return false;
    return configure(
        avFormat, centreCrop(source, target, 1U << desc->log2_chroma_w, 1U << desc->log2_chroma_h),
        target, colour);
}

bool FrameScaler::configure(int avFormat, const CropRect& crop, Size target, YuvColour colour) {
    scaler_.reset();
    const auto format = static_cast<AVPixelFormat>(avFormat);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // Every side goes to libswscale as an int, and the target width times 4 becomes an int stride,
    // hence the INT_MAX / 4 bound.
    if (desc == nullptr || crop.width == 0 || crop.height == 0 || target.width == 0 ||
        target.height == 0 || crop.width > INT_MAX / 4 || crop.height > INT_MAX / 4 ||
        target.width > INT_MAX / 4 || target.height > INT_MAX / 4) {
        return false;
    }
    format_ = avFormat;
    target_ = target;
    crop_ = crop;
    // Bicubic scaling, a filter that widens with the reduction so nothing
    // aliases; at equal sizes libswscale only converts, on its fast path.
    scaler_.reset(sws_getContext(static_cast<int>(crop_.width), static_cast<int>(crop_.height),
                                 format, static_cast<int>(target.width),
                                 static_cast<int>(target.height), AV_PIX_FMT_0RGB32,
                                 SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler_) return false;
    const std::size_t words = std::size_t{target.width} * target.height;
    // Pictures of at most kSmallPicture bytes, or narrower than kNarrowPicture, are written into
    // picture_, which has one spare row and 16 spare words; larger ones are written straight into
    // the caller's target.
    if (words * 4 <= kSmallPicture || target.width < kNarrowPicture) {
        picture_.assign(words + target.width + 16, 0);
    } else {
        picture_.clear();
    }
    // Only YUV sources get colour details: the source matrix and range come from `colour`, the
    // output is full range, and brightness 0, contrast and saturation are 1.0 in 16.16 fixed
    // point.
    if ((desc->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
        sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(colour.matrix),
                                 colour.fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 0, 1 << 16, 1 << 16);
    }
    return true;
}

std::ptrdiff_t FrameScaler::cropOffset(int plane, std::ptrdiff_t stride) const {
    const auto format = static_cast<AVPixelFormat>(format_);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr) return 0;
    const bool chroma = plane > 0 && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0;
    // Chroma planes have fewer rows, so the crop's row is shifted down by the vertical
    // subsampling; RGB planes are never shifted.
    const std::uint32_t rows = crop_.y >> (chroma ? desc->log2_chroma_h : 0);
    const int bytes =
        crop_.x == 0 ? 0 : av_image_get_linesize(format, static_cast<int>(crop_.x), plane);
    return static_cast<std::ptrdiff_t>(rows) * stride + std::max(0, bytes);
}

bool FrameScaler::scale(const unsigned char* const* planes, const int* strides,
                        std::uint32_t* target) {
    if (!scaler_) return false;
    const std::size_t count = std::size_t{target_.width} * target_.height;
    std::uint32_t* written = picture_.empty() ? target : picture_.data();
    std::uint8_t* const destination[4] = {reinterpret_cast<std::uint8_t*>(written), nullptr,
                                          nullptr, nullptr};
    const int destinationStride[4] = {static_cast<int>(target_.width * 4), 0, 0, 0};
    // The planes and strides go to sws_scale as given, as one slice of crop_.height rows.
    const int rows = sws_scale(scaler_.get(), planes, strides, 0, static_cast<int>(crop_.height),
                               destination, destinationStride);
    // The call fails unless every target row was produced.
    if (rows != static_cast<int>(target_.height)) return false;
    if (written != target) std::memcpy(target, written, count * 4);
    // The unused top byte of every word is 0, whatever the scaler put there.
    for (std::size_t i = 0; i < count; ++i) target[i] &= 0x00FFFFFFU;
    return true;
}

}  // namespace camera
