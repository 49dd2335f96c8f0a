// The saved file, byte for byte: what the program writes must equal what the
// image library writes from a picture built one setPixel call per pixel.
#include <gtest/gtest.h>

#include <SFML/Graphics/Image.hpp>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using e2e::Sandbox;

struct BytesCase {
    std::string extension;
    unsigned width, height;
};

void PrintTo(const BytesCase& c, std::ostream* os) {
    *os << c.extension << " " << c.width << "x" << c.height;
}

// Noise over gradients, with the unused top byte set as well: every channel
// value occurs and no two rows are alike.
std::vector<std::uint32_t> noisyFrame(unsigned width, unsigned height) {
    std::mt19937 random(width * 31 + height);
    std::vector<std::uint32_t> words(std::size_t{width} * height);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto x = static_cast<std::uint32_t>(i % width),
                   y = static_cast<std::uint32_t>(i / width);
        const auto noise = static_cast<std::uint32_t>(random());
        const std::uint32_t r = (x * 255 / width + (noise & 15)) & 0xFF;
        const std::uint32_t g = (y * 255 / height + ((noise >> 4) & 15)) & 0xFF;
        const std::uint32_t b = (noise >> 8) & 0xFF;
        words[i] = (noise & 0xFF000000u) | r << 16 | g << 8 | b;
    }
    return words;
}

// The reference picture: black, then one setPixel per word, word i at column
// i mod width, row i div width.
sf::Image referenceImage(const std::vector<std::uint32_t>& words, unsigned width, unsigned height) {
    sf::Image image;
    image.create(width, height, sf::Color::Black);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint32_t v = words[i];
        image.setPixel(static_cast<unsigned>(i % width), static_cast<unsigned>(i / width),
                       sf::Color(static_cast<sf::Uint8>((v >> 16) & 0xFF),
                                 static_cast<sf::Uint8>((v >> 8) & 0xFF),
                                 static_cast<sf::Uint8>(v & 0xFF), 255));
    }
    return image;
}

class SavedBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(SavedBytes, EqualThoseOfThePerPixelPicture) {
    const BytesCase& c = GetParam();
    const auto words = noisyFrame(c.width, c.height);
    Sandbox box;
    const std::string file = "out." + c.extension;
    const auto result = e2e::snapshotOfFixedFrame(box, words, file, c.width, c.height);
    ASSERT_EQ(result.output, e2e::echoLine(file, c.width, c.height));
    ASSERT_EQ(result.status, 0);

    const std::string reference = "reference." + c.extension;
    ASSERT_TRUE(referenceImage(words, c.width, c.height).saveToFile(box.workPath(reference)));
    const std::string saved = box.read(file);
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(saved == box.read(reference))
        << file << " (" << saved.size() << " bytes) differs from the per-pixel picture's file";
}

std::vector<BytesCase> bytesCases() {
    std::vector<BytesCase> cases;
    for (const char* ext : {"jpg", "png", "bmp", "tga"}) {
        cases.push_back({ext, 203, 61});    // odd sizes: partial blocks and rows
        cases.push_back({ext, 1000, 700});  // a frame of megabytes, as a camera gives
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, SavedBytes, testing::ValuesIn(bytesCases()), [](const auto& p) {
    return p.param.extension + "_" + std::to_string(p.param.width) + "x" +
           std::to_string(p.param.height);
});

}  // namespace
