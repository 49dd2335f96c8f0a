// Synthesis of camera-like frames for the benchmarks and the peer comparison.
#include "benchmarks/camera_frame.h"

#include <algorithm>

namespace {

// xorshift32: cheap, reproducible noise with no library state.
std::uint32_t nextRandom(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

std::uint32_t clampChannel(int value) {
    return static_cast<std::uint32_t>(std::clamp(value, 0, 255));
}

}  // namespace

std::vector<std::uint32_t> makeCameraFrame(std::uint32_t width, std::uint32_t height,
                                           std::uint32_t frameNumber) {
    std::vector<std::uint32_t> frame(std::size_t{width} * height);
    std::uint32_t state = 0x9E3779B9u ^ (frameNumber * 0x85EBCA6Bu + 1u);
    // A bright block that moves with the frame number, and a dark diagonal band:
    // the hard edges that make an encoder work.
    const std::uint32_t block = std::max<std::uint32_t>(width / 8, 1);
    const std::uint32_t blockX = (frameNumber * block / 2) % std::max<std::uint32_t>(width, 1);
    const std::uint32_t blockY = height / 3;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Smooth lighting: red rises to the right, blue downwards, green across.
            int r = static_cast<int>(std::uint64_t{x} * 200 / width) + 30;
            int g =
                static_cast<int>((std::uint64_t{x} + y) * 160 / (std::uint64_t{width} + height)) +
                50;
            int b = static_cast<int>(std::uint64_t{y} * 180 / height) + 40;
            if (x >= blockX && x < blockX + block && y >= blockY && y < blockY + block) {
                r = 240;
                g = 235;
                b = 220;
            }
            const std::uint32_t band = (x + 2 * y) % (std::max<std::uint32_t>(width, 2) / 2 + 1);
            if (band < width / 40 + 1) {
                r /= 4;
                g /= 4;
                b /= 4;
            }
            // Sensor noise of a few levels per channel.
            const std::uint32_t noise = nextRandom(state);
            r += static_cast<int>(noise & 7u) - 3;
            g += static_cast<int>((noise >> 8) & 7u) - 3;
            b += static_cast<int>((noise >> 16) & 7u) - 3;
            // The unused top byte is set too: the conversion must ignore it.
            frame[std::size_t{y} * width + x] = ((noise >> 24) << 24) | clampChannel(r) << 16 |
                                                clampChannel(g) << 8 | clampChannel(b);
        }
    }
    return frame;
}
