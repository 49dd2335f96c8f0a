// Micro-benchmarks of frame conversion: what one isCaptureDone spends per frame.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "linux_camera/exposure_hold.h"
#include "linux_camera/frame_converter.h"

namespace linuxcam {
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

// A camera's MJPEG frame: 4:2:2 at quality 85, of a picture with gradients, hard edges and a
// few levels of noise, as a webcam's encoder gets it. Empty when TurboJPEG fails.
std::vector<unsigned char> cameraJpeg(std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            noise = noise * 1103515245U + 12345U;
            const auto grain = static_cast<int>((noise >> 16) & 7U);
            unsigned char* p = &rgb[(std::size_t{y} * width + x) * 3];
            p[0] = static_cast<unsigned char>((x * 255 / width + grain) & 0xFF);
            p[1] = static_cast<unsigned char>((y * 255 / height + grain) & 0xFF);
            p[2] = static_cast<unsigned char>(((x / 40 + y / 40) % 2 != 0 ? 220 : 30) + grain);
        }
    }
    tjhandle encoder = tjInitCompress();
    if (encoder == nullptr) return {};
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed =
        tjCompress2(encoder, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height),
                    TJPF_RGB, &jpeg, &size, TJSAMP_422, 85, 0);
    std::vector<unsigned char> bytes;
    if (failed == 0) bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

// Arguments as convertRaw's: an MJPEG frame decoded, then cropped or scaled where asked.
void convertMjpeg(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const camera::Size target{static_cast<std::uint32_t>(state.range(2)),
                              static_cast<std::uint32_t>(state.range(3))};
    FrameFormat format;
    format.width = width;
    format.height = height;
    format.pixelFormat = V4L2_PIX_FMT_MJPEG;
    const std::vector<unsigned char> jpeg = cameraJpeg(width, height);
    format.planes[0].sizeImage = static_cast<std::uint32_t>(jpeg.size());
    FrameConverter converter;
    if (jpeg.empty() || !converter.configure(format, target, -1)) {
        state.SkipWithError(jpeg.empty() ? "TurboJPEG cannot encode" : converter.error().c_str());
        return;
    }
    std::vector<std::uint32_t> picture(std::size_t{target.width} * target.height);
    FramePlanes planes;
    planes.count = 1;
    planes.data[0] = jpeg.data();
    planes.size[0] = jpeg.size();
    planes.readable[0] = jpeg.size();
    for (auto _ : state) {
        if (!converter.convert(planes, picture.data())) {
            state.SkipWithError("the frame does not decode");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(convertMjpeg)->Apply(sizes);

// What the exposure hold adds to each frame it looks at: the mean luma of its sparse grid of
// the converted picture, and the comparison. Arguments: the picture's width and height.
void exposureHold(benchmark::State& state) {
    const camera::Size size{static_cast<std::uint32_t>(state.range(0)),
                            static_cast<std::uint32_t>(state.range(1))};
    std::vector<std::uint32_t> picture(std::size_t{size.width} * size.height, 0x808080);
    ExposureHold hold(true);
    hold.start(0);
    std::int64_t now = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hold.hold(picture.data(), size, now));
        now = (now + 33333333) % ExposureHold::kLimitNs;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(exposureHold)
    ->Args({320, 240})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace linuxcam

BENCHMARK_MAIN();
