// Pixel words to RGBA: channel order, ignored top byte, opaque alpha.
#include "capture/frame_conversion.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Each word reads as 0xAARRGGBB: 0xFF123456 gives 18, 52, 86 and alpha 255 although its top byte
// is 0xFF. The 0xEE fill shows that every output byte was written.
TEST(FrameConversion, ChannelsComeFromTheirBitsAndAlphaIsOpaque) {
    const std::vector<std::uint32_t> words = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF123456};
    std::vector<std::uint8_t> rgba(words.size() * 4, 0xEE);
    convertFrameToRgba(words.data(), words.size(), rgba.data());
    const std::vector<std::uint8_t> expected = {255, 0, 0,   255, 0,  255, 0,  255,
                                                0,   0, 255, 255, 18, 52,  86, 255};
    EXPECT_EQ(rgba, expected);
}

// With count 1 and a 16-byte buffer, only the first 4 bytes change and the rest keep 0xEE.
TEST(FrameConversion, WritesExactlyCountPixels) {
    const std::vector<std::uint32_t> words = {0x00010203, 0x00040506};
    std::vector<std::uint8_t> rgba(16, 0xEE);
    convertFrameToRgba(words.data(), 1, rgba.data());
    EXPECT_EQ(rgba[3], 255);
    for (std::size_t i = 4; i < rgba.size(); ++i) EXPECT_EQ(rgba[i], 0xEE) << i;
}

// Seed 7 makes the 1000 words repeatable. Each bulk pixel must equal pixelWordToColor of the same
// word, and that colour is checked against the word's bit fields.
TEST(FrameConversion, BulkConversionMatchesThePerPixelColour) {
    std::mt19937 random(7);
    std::vector<std::uint32_t> words(1000);
    for (auto& w : words) w = static_cast<std::uint32_t>(random());
    std::vector<std::uint8_t> rgba(words.size() * 4);
    convertFrameToRgba(words.data(), words.size(), rgba.data());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const sf::Color c = pixelWordToColor(words[i]);
        ASSERT_EQ(sf::Color(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]), c)
            << "word " << i;
        ASSERT_EQ(c.a, 255);
        ASSERT_EQ(c.r, (words[i] >> 16) & 0xFF);
        ASSERT_EQ(c.g, (words[i] >> 8) & 0xFF);
        ASSERT_EQ(c.b, words[i] & 0xFF);
    }
}

}  // namespace
