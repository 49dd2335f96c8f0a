// Sample buffer conversion through the shared scaler.
#include "dshow_camera/sample_converter.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace dshowcam {
bool SampleConverter::configure(const VideoFormat& format, Size target) {
    scaler_.reset();
    staging_.reset();
    const std::optional<FrameLayout> layout = frameLayout(format);
    if (!layout) return false;
    layout_ = *layout;
    const auto avFormat = static_cast<AVPixelFormat>(layout_.raw->avFormat);
    // In 64 bits; the layout's side bound keeps the total near 1 GiB at most.
    std::uint64_t size = 0;
    for (int p = 0; p < layout_.planeCount; ++p) {
        const int lineSize =
            av_image_get_linesize(avFormat, static_cast<int>(layout_.picture.width), p);
        if (lineSize <= 0) return false;
        rowBytes_[p] = static_cast<std::size_t>(lineSize);
        stagingStride_[p] = (rowBytes_[p] + camera::kScalerOverread - 1) / camera::kScalerOverread *
                            camera::kScalerOverread;
        rows_[p] = layout_.rows[p];
        // Every row is read whole from inside the sample: the layout's rows and libswscale's
        // idea of a row must agree (a packed format of pixel pairs at an odd width reads a
        // pixel more than the row holds).
        const std::int64_t first = layout_.topRow[p], step = layout_.stride[p];
        const std::int64_t last = first + (std::int64_t{rows_[p]} - 1) * step;
        if (rows_[p] == 0 || (first < last ? first : last) < 0 ||
            (first < last ? last : first) + static_cast<std::int64_t>(rowBytes_[p]) >
                static_cast<std::int64_t>(layout_.requiredBytes)) {
            return false;
        }
        planeStart_[p] = static_cast<std::size_t>(size);
        size += std::uint64_t{stagingStride_[p]} * rows_[p] + camera::kScalerOverread;
    }
    if (size > SIZE_MAX) return false;
    // The last plane ends at an inaccessible page: a read past what the scaler was given
    // faults rather than reading whatever lies beyond.
    staging_ = camera::GuardedBuffer(static_cast<std::size_t>(size));
    if (!staging_.valid()) return false;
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
            std::memcpy(plane + std::size_t{r} * stagingStride_[p], row, rowBytes_[p]);
        }
        const auto stride = static_cast<std::ptrdiff_t>(stagingStride_[p]);
        planes[p] = plane + scaler_.cropOffset(p, stride);
        strides[p] = static_cast<int>(stride);
    }
    return scaler_.scale(planes, strides, target);
}

}  // namespace dshowcam
