// What the save cases share: a frame of noise to save, and checks of what a
// save left.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SFML/Graphics/Image.hpp>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "program_runner.h"

namespace e2e {

constexpr unsigned kNobody = 65534;  // nobody and nogroup on Debian

inline bool isRoot() { return geteuid() == 0; }

// Serves a width x height frame of noise at once, which no encoder
// compresses: every format's file is larger than 600 KiB at 1280 x 720, and
// the encoder takes long enough to be interrupted.
inline void serveNoise(Sandbox& box, unsigned width, unsigned height) {
    std::mt19937 random(3);
    std::vector<std::uint32_t> words(std::size_t{width} * height);
    for (auto& w : words) w = static_cast<std::uint32_t>(random());
    box.installLibrary();
    box.writeFrames("noise.raw", words);
    box.setEnv("VCAM_FRAME_FILE", "noise.raw");
    box.setEnv("VCAM_NO_DELAY", "1");
}

// The picture decodes, at the expected size.
inline ::testing::AssertionResult isPicture(const std::string& path, unsigned width,
                                            unsigned height) {
    sf::Image image;
    if (!image.loadFromFile(path)) return ::testing::AssertionFailure() << path << " does not load";
    if (image.getSize() != sf::Vector2u(width, height)) {
        return ::testing::AssertionFailure()
               << path << " is " << image.getSize().x << " x " << image.getSize().y;
    }
    return ::testing::AssertionSuccess();
}

inline struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

}  // namespace e2e
