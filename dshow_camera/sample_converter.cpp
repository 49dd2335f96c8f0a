// Sample buffer conversion through the shared scaler.
#include "dshow_camera/sample_converter.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace dshowcam {
namespace {

// More than any of libswscale's row readers fetches past a row's end.
constexpr std::size_t kPadding = 64;

}  // namespace

bool SampleConverter::configure(const VideoFormat& format, Size target) {
    scaler_.reset();
    const std::optional<FrameLayout> layout = frameLayout(format);
    if (!layout) return false;
    layout_ = *layout;
    const auto avFormat = static_cast<AVPixelFormat>(layout_.raw->avFormat);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(avFormat);
    std::size_t size = 0;
    for (int p = 0; p < layout_.planeCount; ++p) {
        const bool chroma = p > 0;
        const int lineSize =
            av_image_get_linesize(avFormat, static_cast<int>(layout_.picture.width), p);
        if (lineSize <= 0) return false;
        rowBytes_[p] = static_cast<std::size_t>(lineSize);
        stagingStride_[p] = (rowBytes_[p] + kPadding - 1) / kPadding * kPadding;
        rows_[p] = chroma ? layout_.picture.height >> desc->log2_chroma_h : layout_.picture.height;
        planeStart_[p] = size;
        size += stagingStride_[p] * rows_[p] + kPadding;
    }
    staging_.assign(size, 0);
    return scaler_.configure(layout_.raw->avFormat, layout_.picture, target);
}

bool SampleConverter::convert(const unsigned char* buffer, std::size_t length,
                              std::uint32_t* target) {
    if (!scaler_ || buffer == nullptr || length < layout_.requiredBytes) return false;
    const unsigned char* planes[4] = {};
    int strides[4] = {};
    for (int p = 0; p < layout_.planeCount; ++p) {
        unsigned char* plane = staging_.data() + planeStart_[p];
        const unsigned char* row = buffer + layout_.topRow[p];
        for (std::uint32_t r = 0; r < rows_[p]; ++r, row += layout_.stride[p]) {
            std::memcpy(plane + r * stagingStride_[p], row, rowBytes_[p]);
        }
        const auto stride = static_cast<std::ptrdiff_t>(stagingStride_[p]);
        planes[p] = plane + scaler_.cropOffset(p, stride);
        strides[p] = static_cast<int>(stride);
    }
    return scaler_.scale(planes, strides, target);
}

}  // namespace dshowcam
