// Writes a sequence of camera-like frames as raw files for the peer comparison:
// frame pixel words (little-endian 0x00RRGGBB) and, optionally, packed RGB24.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "benchmarks/camera_frame.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool writeAll(std::FILE* file, const void* data, std::size_t bytes) {
    return std::fwrite(data, 1, bytes, file) == bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: write_frames WIDTH HEIGHT COUNT WORDS_FILE [RGB24_FILE]\n");
        return 1;
    }
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    File words(std::fopen(argv[4], "wb"));
    File rgb(argc > 5 ? std::fopen(argv[5], "wb") : nullptr);
    if (!words || (argc > 5 && !rgb)) {
        std::perror("write_frames");
        return 2;
    }
    std::vector<unsigned char> packed;
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::vector<std::uint32_t> frame = makeCameraFrame(width, height, n);
        // The words go out in the machine's byte order, which the build
        // requires to be little-endian (see frame_conversion.cpp).
        if (!writeAll(words.get(), frame.data(), frame.size() * 4)) {
            std::perror("write_frames");
            return 2;
        }
        if (!rgb) continue;
        packed.resize(frame.size() * 3);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            packed[3 * i] = static_cast<unsigned char>(frame[i] >> 16);
            packed[3 * i + 1] = static_cast<unsigned char>(frame[i] >> 8);
            packed[3 * i + 2] = static_cast<unsigned char>(frame[i]);
        }
        if (!writeAll(rgb.get(), packed.data(), packed.size())) {
            std::perror("write_frames");
            return 2;
        }
    }
    return 0;
}
