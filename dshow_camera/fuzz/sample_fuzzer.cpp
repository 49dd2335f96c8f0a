// libFuzzer target: DirectShow sample buffers of every raw subtype (and some that are not),
// with whatever size, bit count, target rectangle and sample length a capture filter might
// claim, and whatever bytes, through the library's frame layout and conversion. The sample
// and the caller's picture each end at an inaccessible page, as does the library's own
// staging copy, so a read or write past any of them faults (also inside libswscale).
//
// Input: a header of 11 to 18 bytes (see the comments), then the sample's bytes, repeated to
// fill it.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "camera_common/frame_scaler.h"
#include "camera_common/fuzz/fuzz_input.h"
#include "camera_common/guarded_buffer.h"
#include "dshow_camera/sample_converter.h"

namespace {

using dshowcam::fourccSubtype;
using dshowcam::Guid;

// Every raw subtype, then MJPEG and H.264, which the converter must refuse.
Guid subtypeAt(std::uint8_t index) {
    constexpr std::size_t raw = std::size(dshowcam::kRawSubtypes);
    const std::size_t i = index % (raw + 2);
    if (i < raw) return dshowcam::kRawSubtypes[i].guid;
    return i == raw ? fourccSubtype("MJPG") : fourccSubtype("H264");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    camera::showScalerMessages(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    camera::FuzzInput in(data, size);
    dshowcam::VideoFormat format;
    format.subtype = subtypeAt(in.byte());
    // 1 top-down (negative height), 2 another bit count, 4 a target rectangle, 8 a narrow,
    // tall picture, 16 a side beyond the bound, 32 a stated sample size
    const std::uint8_t flags = in.byte();
    const dshowcam::RawSubtype* raw = dshowcam::findRawSubtype(format.subtype);
    format.biBitCount = static_cast<std::uint16_t>(raw != nullptr ? raw->bitCount : 24);
    if ((flags & 2) != 0) format.biBitCount = in.byte();
    std::int32_t width = in.word() % 700;
    std::int32_t height = in.word() % 500;
    if ((flags & 16) != 0) width += 16000;  // around the 16384 bound, mostly refused
    format.biWidth = width;
    format.biHeight = (flags & 1) != 0 ? -height : height;
    // 32 a sample size stated in the type: rows of a stride of its own, or a size that fits none.
    if ((flags & 32) != 0)
        format.biSizeImage =
            static_cast<std::uint32_t>(height) * (in.word() % 2900u) + in.byte() % 4u;
    if ((flags & 4) != 0) {
        const std::int32_t span = width + 3;
        format.left = in.byte() % span;
        format.top = in.byte() % (height + 3);
        format.right = format.left + in.word() % span;
        format.bottom = format.top + in.word() % (height + 3);
    }
    const std::uint16_t requestWidth = in.word();
    const std::uint16_t requestHeight = in.word();
    const auto lengthChange = static_cast<std::int16_t>(in.word());
    const bool tall = (flags & 8) != 0;
    const camera::Size target{tall ? 1u + requestWidth % 4u : 1u + requestWidth % 200u,
                              tall ? 8193u + requestHeight % 40000u : 1u + requestHeight % 150u};

    dshowcam::SampleConverter converter;
    if (!converter.configure(format, target)) return 0;
    // A sample as long as the format needs, give or take what the filter got wrong.
    const std::int64_t length =
        static_cast<std::int64_t>(converter.layout().requiredBytes) + lengthChange;
    if (length <= 0) return 0;
    camera::GuardedBuffer sample(static_cast<std::size_t>(length));
    camera::GuardedBuffer picture(std::size_t{4} * target.width * target.height);
    if (!sample.valid() || !picture.valid()) return 0;
    const std::uint8_t* bytes = in.rest();
    const std::size_t byteCount = in.restSize();
    for (std::size_t i = 0; i < sample.size() && byteCount > 0; ++i) {
        sample.data()[i] = bytes[i % byteCount];
    }
    auto* words = reinterpret_cast<std::uint32_t*>(picture.data());
    const bool converted = converter.convert(sample.data(), sample.size(), words);
    // A sample shorter than the format needs is refused, one that holds it converted.
    if (converted != (sample.size() >= converter.layout().requiredBytes)) __builtin_trap();
    return 0;
}
