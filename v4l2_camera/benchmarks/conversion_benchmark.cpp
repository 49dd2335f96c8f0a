// Micro-benchmarks of frame conversion: what one isCaptureDone spends per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "v4l2_camera/frame_converter.h"

namespace v4l2cam {
namespace {

FrameFormat rawFormat(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height) {
    FrameFormat format;
    format.width = width;
    format.height = height;
    format.pixelFormat = pixelFormat;
    const bool packed = pixelFormat == V4L2_PIX_FMT_YUYV;
    format.planes[0].bytesPerLine = packed ? width * 2 : width;
    format.planes[0].sizeImage = packed ? width * height * 2 : width * height * 3 / 2;
    return format;
}

// Arguments: camera width, height, then requested width, height. `roomAfter`: the mapping has
// room after the frame, as most have; else the frame ends at its mapping's end (a frame of
// whole pages), and the converter copies it first.
void convertRaw(benchmark::State& state, std::uint32_t pixelFormat, bool roomAfter) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const camera::Size target{static_cast<std::uint32_t>(state.range(2)),
                              static_cast<std::uint32_t>(state.range(3))};
    const FrameFormat format = rawFormat(pixelFormat, width, height);
    FrameConverter converter;
    if (!converter.configure(format, target, -1)) {
        state.SkipWithError(converter.error().c_str());
        return;
    }
    std::vector<unsigned char> bytes(format.planes[0].sizeImage + (roomAfter ? kScalerOverread : 0),
                                     0x80);
    std::vector<std::uint32_t> picture(std::size_t{target.width} * target.height);
    FramePlanes planes;
    planes.count = 1;
    planes.data[0] = bytes.data();
    planes.size[0] = format.planes[0].sizeImage;
    planes.readable[0] = bytes.size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(converter.convert(planes, picture.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({640, 480, 640, 480})      // as offered
        ->Args({640, 480, 320, 240})   // scaled down
        ->Args({640, 360, 360, 360})   // centre crop
        ->Args({640, 480, 1280, 960})  // scaled up
        ->Args({1280, 720, 1280, 720})
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(convertRaw, YUYV, V4L2_PIX_FMT_YUYV, true)->Apply(sizes);
BENCHMARK_CAPTURE(convertRaw, NV12, V4L2_PIX_FMT_NV12, true)->Apply(sizes);
BENCHMARK_CAPTURE(convertRaw, YUYV_WholePages, V4L2_PIX_FMT_YUYV, false)->Apply(sizes);

}  // namespace
}  // namespace v4l2cam

BENCHMARK_MAIN();
