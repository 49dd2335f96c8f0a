// Micro-benchmarks of a snapshot's parts: the frame conversion (one pass and the
// per-pixel setPixel way), memcpy of the frame as the bandwidth reference, and
// the image library's encoders.
#include <benchmark/benchmark.h>

#include <SFML/Graphics/Image.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "benchmarks/camera_frame.h"
#include "capture/frame_conversion.h"

namespace {

// A folder of its own for the encoded files, removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("snapshot-bench-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path file(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

const ScratchFolder& scratch() {
    static const ScratchFolder folder;
    return folder;
}

std::uint32_t frameWidth(const benchmark::State& state) {
    return static_cast<std::uint32_t>(state.range(0));
}
std::uint32_t frameHeight(const benchmark::State& state) {
    return static_cast<std::uint32_t>(state.range(1));
}

void setFrameCounters(benchmark::State& state, std::size_t pixels) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(pixels) * 4);
    state.counters["pixels"] = static_cast<double>(pixels);
}

// The conversion into an RGBA buffer that has already been touched.
void BM_ConvertFrameToRgba(benchmark::State& state) {
    const auto frame = makeCameraFrame(frameWidth(state), frameHeight(state), 9);
    std::vector<std::uint8_t> rgba(frame.size() * 4);
    for (auto _ : state) {
        convertFrameToRgba(frame.data(), frame.size(), rgba.data());
        benchmark::DoNotOptimize(rgba.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, frame.size());
}

// The reference way: one sf::Image::setPixel call per pixel.
void BM_SetPixelPerPixel(benchmark::State& state) {
    const std::uint32_t width = frameWidth(state);
    const std::uint32_t height = frameHeight(state);
    const auto frame = makeCameraFrame(width, height, 9);
    sf::Image image;
    image.create(width, height, sf::Color::Black);
    for (auto _ : state) {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            image.setPixel(static_cast<unsigned int>(i % width),
                           static_cast<unsigned int>(i / width), pixelWordToColor(frame[i]));
        }
        benchmark::DoNotOptimize(image.getPixelsPtr());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, frame.size());
}

// Memory bandwidth reference: the frame copied as it is, into touched memory.
void BM_Memcpy(benchmark::State& state) {
    const auto frame = makeCameraFrame(frameWidth(state), frameHeight(state), 9);
    std::vector<std::uint32_t> copy(frame.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size() * 4);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, frame.size());
}

// The picture as the snapshot builds it: a new sf::Image holding a copy of the
// frame's bytes, then the conversion over them.
void BM_ConvertIntoNewPicture(benchmark::State& state) {
    const std::uint32_t width = frameWidth(state);
    const std::uint32_t height = frameHeight(state);
    const auto frame = makeCameraFrame(width, height, 9);
    for (auto _ : state) {
        sf::Image image;
        image.create(width, height, reinterpret_cast<const sf::Uint8*>(frame.data()));
        convertFrameToRgba(frame.data(), frame.size(),
                           const_cast<sf::Uint8*>(image.getPixelsPtr()));
        benchmark::DoNotOptimize(image.getPixelsPtr());
    }
    setFrameCounters(state, frame.size());
}

// sf::Image::saveToFile for one extension; reports the bytes written.
void BM_SaveToFile(benchmark::State& state, const std::string& extension) {
    const std::uint32_t width = frameWidth(state);
    const std::uint32_t height = frameHeight(state);
    const auto frame = makeCameraFrame(width, height, 9);
    std::vector<std::uint8_t> rgba(frame.size() * 4);
    convertFrameToRgba(frame.data(), frame.size(), rgba.data());
    sf::Image image;
    image.create(width, height, rgba.data());
    const std::string path = scratch().file("frame." + extension).string();
    for (auto _ : state) {
        if (!image.saveToFile(path)) {
            state.SkipWithError("saveToFile failed");
            return;
        }
    }
    setFrameCounters(state, frame.size());
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    state.counters["file_bytes"] = error ? 0.0 : static_cast<double>(bytes);
    std::filesystem::remove(path, error);
}

void frameSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h"});
    b->Args({640, 480});
    b->Args({1920, 1080});
    b->Args({3840, 2160});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Apply(frameSizes);
BENCHMARK(BM_ConvertFrameToRgba)->Apply(frameSizes);
BENCHMARK(BM_SetPixelPerPixel)->Apply(frameSizes);
BENCHMARK(BM_ConvertIntoNewPicture)->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_SaveToFile, bmp, std::string("bmp"))->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_SaveToFile, png, std::string("png"))->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_SaveToFile, tga, std::string("tga"))->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_SaveToFile, jpg, std::string("jpg"))->Apply(frameSizes);

BENCHMARK_MAIN();
