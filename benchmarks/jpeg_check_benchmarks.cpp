// The JPEG completeness check against TurboJPEG's decoder as the check, each
// over the bytes of a file SFML's encoder wrote, beside the encoder itself:
// - the check (capture/picture_check.cpp), which walks every block's Huffman
//   codes;
// - TurboJPEG decoding at 1/8 of the size (every block's codes, then only
//   the DC coefficients), stopping at its first warning, with the end marker
//   last; the bytes are first read through the same file interface;
// - TurboJPEG decoding every pixel, the same way;
// - sf::Image::saveToFile, as the program saves.
// Each at 640x480, 1920x1080 and 3840x2160, for two pictures: the camera-like
// frame of the other benchmarks (smooth lighting, hard edges, a little noise)
// and a detailed scene (texture at every scale, as foliage or fabric give).
#include <benchmark/benchmark.h>

#include <SFML/Graphics/Image.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "benchmarks/camera_frame.h"
#include "capture/frame_conversion.h"
#include "capture/picture_check.h"
#include "capture/turbojpeg_check.h"

namespace {

class MemoryReader final : public platform::FileReader {
  public:
    explicit MemoryReader(const std::string& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t count) const override {
        if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
        std::memcpy(out, bytes_.data() + offset, count);
        return true;
    }

  private:
    const std::string& bytes_;
};

std::uint32_t widthOf(const benchmark::State& state) {
    return static_cast<std::uint32_t>(state.range(0));
}
std::uint32_t heightOf(const benchmark::State& state) {
    return static_cast<std::uint32_t>(state.range(1));
}

// Value noise: a lattice of random levels every `cell` pixels, blended smoothly.
class ValueNoise {
  public:
    ValueNoise(std::uint32_t width, std::uint32_t height, std::uint32_t cell, std::uint32_t seed)
        : cell_(cell), columns_(width / cell + 2) {
        std::uint32_t state = seed * 0x9E3779B9u + 1u;
        levels_.resize(std::size_t{columns_} * (height / cell + 2));
        for (float& level : levels_) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            level = static_cast<float>(state & 0xFFFFu) / 65535.0f - 0.5f;
        }
    }
    float at(std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t cx = x / cell_, cy = y / cell_;
        const float fx = smooth(static_cast<float>(x % cell_) / static_cast<float>(cell_));
        const float fy = smooth(static_cast<float>(y % cell_) / static_cast<float>(cell_));
        const auto level = [&](std::uint32_t i, std::uint32_t j) {
            return levels_[std::size_t{j} * columns_ + i];
        };
        const float top = level(cx, cy) + (level(cx + 1, cy) - level(cx, cy)) * fx;
        const float bottom = level(cx, cy + 1) + (level(cx + 1, cy + 1) - level(cx, cy + 1)) * fx;
        return top + (bottom - top) * fy;
    }

  private:
    static float smooth(float t) { return t * t * (3 - 2 * t); }
    std::uint32_t cell_, columns_;
    std::vector<float> levels_;
};

// A detailed scene: octaves of value noise from a quarter of the picture down
// to 2 pixels (amplitude falling as the cell does, as in photographs), tinted
// differently per channel, with sensor noise on top.
std::vector<std::uint8_t> detailedScene(std::uint32_t width, std::uint32_t height) {
    std::vector<ValueNoise> octaves;
    std::vector<float> weights;
    for (std::uint32_t cell = std::max<std::uint32_t>(width / 4, 2), seed = 1; cell >= 2;
         cell /= 2, ++seed) {
        octaves.emplace_back(width, height, cell, seed);
        weights.push_back(std::sqrt(static_cast<float>(cell)) * 14.0f);
    }
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float luma = 120, tint = 0;
            for (std::size_t o = 0; o < octaves.size(); ++o) {
                const float value = octaves[o].at(x, y) * weights[o];
                luma += value;
                if (o % 2 == 0) tint += value * 0.3f;
            }
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const float grain = static_cast<float>(state & 7u) - 3.5f;
            const auto channel = [](float v) {
                return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            };
            std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
            p[0] = channel(luma + tint + grain);
            p[1] = channel(luma * 0.9f + grain);
            p[2] = channel(luma * 0.7f - tint + grain);
            p[3] = 255;
        }
    }
    return rgba;
}

sf::Image pictureOf(const benchmark::State& state) {
    const std::uint32_t width = widthOf(state), height = heightOf(state);
    std::vector<std::uint8_t> rgba;
    if (state.range(2) == 0) {
        const auto frame = makeCameraFrame(width, height, 9);
        rgba.resize(frame.size() * 4);
        convertFrameToRgba(frame.data(), frame.size(), rgba.data());
    } else {
        rgba = detailedScene(width, height);
    }
    sf::Image image;
    image.create(width, height, rgba.data());
    return image;
}

std::string scratchPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("snapshot-jpeg-bench-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + name))
        .string();
}

// The file SFML's encoder writes for the benchmark's picture, as bytes.
std::string encodedPicture(benchmark::State& state) {
    const std::string path = scratchPath(".jpg");
    if (!pictureOf(state).saveToFile(path)) {
        state.SkipWithError("saveToFile failed");
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::remove(path.c_str());
    return bytes.str();
}

void setCounters(benchmark::State& state, std::size_t fileBytes) {
    state.counters["file_bytes"] = static_cast<double>(fileBytes);
    state.counters["pixels"] = static_cast<double>(std::size_t{widthOf(state)} * heightOf(state));
}

void BM_JpegCheckWalk(benchmark::State& state) {
    const std::string bytes = encodedPicture(state);
    const MemoryReader file(bytes);
    for (auto _ : state) {
        if (!pictureFileComplete(PictureFormat::Jpeg, widthOf(state), heightOf(state), file)) {
            state.SkipWithError("the check refused a whole file");
            return;
        }
    }
    setCounters(state, bytes.size());
}

// TurboJPEG as the check: the file read in whole through the file interface
// (it decodes from memory), then decoded.
void turboJpegAsCheck(benchmark::State& state, TurboJpegScale scale) {
    const std::string bytes = encodedPicture(state);
    const MemoryReader file(bytes);
    for (auto _ : state) {
        std::vector<std::uint8_t> contents(static_cast<std::size_t>(file.size()));
        if (!file.read(0, contents.data(), contents.size()) ||
            turboJpegCheck(contents.data(), contents.size(), widthOf(state), heightOf(state),
                           scale) != TurboJpegVerdict::Whole) {
            state.SkipWithError("TurboJPEG refused a whole file");
            return;
        }
    }
    setCounters(state, bytes.size());
}
void BM_JpegCheckTurboJpegEighth(benchmark::State& state) {
    turboJpegAsCheck(state, TurboJpegScale::Eighth);
}
void BM_JpegCheckTurboJpegFull(benchmark::State& state) {
    turboJpegAsCheck(state, TurboJpegScale::Full);
}

// What the check follows: SFML's encoder writing the picture to a file.
void BM_JpegEncodeSfml(benchmark::State& state) {
    const sf::Image image = pictureOf(state);
    const std::string path = scratchPath(".jpg");
    for (auto _ : state) {
        if (!image.saveToFile(path)) {
            state.SkipWithError("saveToFile failed");
            return;
        }
    }
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    setCounters(state, error ? 0 : static_cast<std::size_t>(bytes));
    std::filesystem::remove(path, error);
}

void sizesAndPictures(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "detailed"});
    for (const int detailed : {0, 1}) {
        b->Args({640, 480, detailed});
        b->Args({1920, 1080, detailed});
        b->Args({3840, 2160, detailed});
    }
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_JpegCheckWalk)->Apply(sizesAndPictures);
BENCHMARK(BM_JpegCheckTurboJpegEighth)->Apply(sizesAndPictures);
BENCHMARK(BM_JpegCheckTurboJpegFull)->Apply(sizesAndPictures);
BENCHMARK(BM_JpegEncodeSfml)->Apply(sizesAndPictures);

BENCHMARK_MAIN();
