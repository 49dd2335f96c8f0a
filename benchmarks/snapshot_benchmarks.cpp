// Micro-benchmarks of a snapshot's parts: the frame conversion (one pass and the
// per-pixel setPixel way), memcpy of the frame as the bandwidth reference, the
// image library's encoders, and the completeness check of what they write.
#include <benchmark/benchmark.h>

#include <SFML/Graphics/Image.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "benchmarks/camera_frame.h"
#include "capture/frame_conversion.h"
#include "capture/image_file.h"
#include "capture/picture_check.h"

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

// The picture of a camera-like frame at the benchmark's size.
sf::Image cameraPicture(benchmark::State& state) {
    const auto frame = makeCameraFrame(frameWidth(state), frameHeight(state), 9);
    std::vector<std::uint8_t> rgba(frame.size() * 4);
    convertFrameToRgba(frame.data(), frame.size(), rgba.data());
    sf::Image image;
    image.create(frameWidth(state), frameHeight(state), rgba.data());
    return image;
}

std::size_t pixelCount(benchmark::State& state) {
    return std::size_t{frameWidth(state)} * frameHeight(state);
}

// sf::Image::saveToFile for one extension; reports the bytes written.
void BM_SaveToFile(benchmark::State& state, const std::string& extension) {
    const sf::Image image = cameraPicture(state);
    const std::string path = scratch().file("frame." + extension).string();
    for (auto _ : state) {
        if (!image.saveToFile(path)) {
            state.SkipWithError("saveToFile failed");
            return;
        }
    }
    setFrameCounters(state, pixelCount(state));
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    state.counters["file_bytes"] = error ? 0.0 : static_cast<double>(bytes);
    std::filesystem::remove(path, error);
}

// Reads a saved file the way the save's completeness check does.
class StreamReader final : public platform::FileReader {
  public:
    explicit StreamReader(const std::string& path)
        : in_(path, std::ios::binary), size_(std::filesystem::file_size(path)) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* out, std::size_t count) const override {
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in_.gcount()) == count;
    }

  private:
    mutable std::ifstream in_;
    std::uint64_t size_;
};

// A camera-like picture saved once for `extension`.
std::string savedPicture(benchmark::State& state, const std::string& extension) {
    const std::string path = scratch().file("checked." + extension).string();
    if (!cameraPicture(state).saveToFile(path)) state.SkipWithError("saveToFile failed");
    return path;
}

// The completeness check of a saved file, read back from the page cache.
void BM_CheckSavedFile(benchmark::State& state, const std::string& extension) {
    const std::string path = savedPicture(state, extension);
    const PictureFormat format = pictureFormatOf(path);
    for (auto _ : state) {
        const StreamReader reader(path);
        if (!pictureFileComplete(format, frameWidth(state), frameHeight(state), reader)) {
            state.SkipWithError("check refused a whole file");
            return;
        }
    }
    setFrameCounters(state, pixelCount(state));
    std::error_code error;
    std::filesystem::remove(path, error);
}

// The JPEG check's share of a save: each round encodes the camera-like picture
// to a file with the image library, then checks that file; both are timed, and
// the check is reported as a percentage of the encode.
void BM_JpegCheckShareOfEncode(benchmark::State& state) {
    const sf::Image image = cameraPicture(state);
    const std::string path = scratch().file("share.jpg").string();
    double encodeSeconds = 0, checkSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!image.saveToFile(path)) {
            state.SkipWithError("saveToFile failed");
            return;
        }
        const auto encoded = std::chrono::steady_clock::now();
        const StreamReader reader(path);
        if (!pictureFileComplete(PictureFormat::Jpeg, frameWidth(state), frameHeight(state),
                                 reader)) {
            state.SkipWithError("check refused a whole file");
            return;
        }
        const auto checked = std::chrono::steady_clock::now();
        encodeSeconds += std::chrono::duration<double>(encoded - start).count();
        checkSeconds += std::chrono::duration<double>(checked - encoded).count();
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["encode_ms"] = encodeSeconds / rounds * 1e3;
    state.counters["check_ms"] = checkSeconds / rounds * 1e3;
    state.counters["check_percent"] = encodeSeconds > 0 ? checkSeconds / encodeSeconds * 100 : 0;
    std::error_code error;
    std::filesystem::remove(path, error);
}

// The whole replacing save: encoder, check, flush to the disk and rename.
void BM_SaveImageReplacing(benchmark::State& state, const std::string& extension) {
    const sf::Image image = cameraPicture(state);
    const std::string path = scratch().file("replaced." + extension).string();
    for (auto _ : state) {
        std::string reason;
        if (!saveImageReplacing(image, path, reason)) {
            state.SkipWithError("saveImageReplacing failed");
            return;
        }
    }
    setFrameCounters(state, pixelCount(state));
    std::error_code error;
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
BENCHMARK_CAPTURE(BM_CheckSavedFile, bmp, std::string("bmp"))->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_CheckSavedFile, png, std::string("png"))->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_CheckSavedFile, tga, std::string("tga"))->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_CheckSavedFile, jpg, std::string("jpg"))->Apply(frameSizes);
BENCHMARK(BM_JpegCheckShareOfEncode)->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_SaveImageReplacing, bmp, std::string("bmp"))->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_SaveImageReplacing, png, std::string("png"))->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_SaveImageReplacing, tga, std::string("tga"))->Apply(frameSizes);
BENCHMARK_CAPTURE(BM_SaveImageReplacing, jpg, std::string("jpg"))->Apply(frameSizes);

BENCHMARK_MAIN();
