// The format a file name asks for, and the completeness check of each format
// against files cut short or missing a block, as a full disk leaves them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SFML/Graphics/Image.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "capture/picture_check.h"

namespace {

struct FormatCase {
    std::string fileName;
    PictureFormat format;
};

class PictureFormatOf : public testing::TestWithParam<FormatCase> {};

TEST_P(PictureFormatOf, FollowsTheLastExtensionInAnyCase) {
    EXPECT_EQ(pictureFormatOf(GetParam().fileName), GetParam().format) << GetParam().fileName;
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureFormatOf,
                         testing::Values(FormatCase{"out.png", PictureFormat::Png},
                                         FormatCase{"dir/sub/shot.JPG", PictureFormat::Jpeg},
                                         FormatCase{"a.b.jpeg", PictureFormat::Jpeg},
                                         FormatCase{"/abs/a.b.tga", PictureFormat::Tga},
                                         FormatCase{"x.Bmp", PictureFormat::Bmp},
                                         FormatCase{".png", PictureFormat::Png},
                                         FormatCase{"dir.d/noext", PictureFormat::Unknown},
                                         FormatCase{"out.xyz", PictureFormat::Unknown},
                                         FormatCase{"out.png.", PictureFormat::Unknown},
                                         FormatCase{"", PictureFormat::Unknown}));

// A file's bytes in memory, read the way the check reads a written file.
class MemoryReader final : public platform::FileReader {
  public:
    explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t count) const override {
        if (offset + count > bytes_.size()) return false;
        std::memcpy(out, bytes_.data() + offset, count);
        return true;
    }

  private:
    std::string bytes_;
};

// What the image library writes for a picture: a flat area (long runs and
// good compression) above noise (literal runs), so every packet kind occurs.
std::string encoded(const std::string& extension, unsigned width, unsigned height) {
    sf::Image image;
    image.create(width, height, sf::Color(10, 200, 30));
    std::mt19937 random(7);
    for (unsigned y = height / 2; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            image.setPixel(x, y, sf::Color(random() & 0xFF, random() & 0xFF, random() & 0xFF));
        }
    }
    const std::string path =
        testing::TempDir() + "check-" + std::to_string(getpid()) + "." + extension;
    EXPECT_TRUE(image.saveToFile(path));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::remove(path.c_str());
    return bytes.str();
}

struct CheckCase {
    std::string extension;
    PictureFormat format;
    unsigned width, height;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.extension << " " << c.width << "x" << c.height;
}

class PictureFileComplete : public testing::TestWithParam<CheckCase> {};

TEST_P(PictureFileComplete, AcceptsTheWholeFileOnly) {
    const CheckCase& c = GetParam();
    const std::string whole = encoded(c.extension, c.width, c.height);
    ASSERT_GT(whole.size(), 18u);
    EXPECT_TRUE(pictureFileComplete(c.format, c.width, c.height, MemoryReader(whole)));

    // Another size, or the file cut anywhere: at every length near the start
    // and the end, and at each stdio buffer boundary in between.
    EXPECT_FALSE(pictureFileComplete(c.format, c.width + 1, c.height, MemoryReader(whole)));
    EXPECT_FALSE(pictureFileComplete(c.format, c.width, c.height + 1, MemoryReader(whole)));
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n < 64 && n < whole.size(); ++n) {
        cuts.push_back(n);
        cuts.push_back(whole.size() - 1 - n);
    }
    for (std::size_t n = 4096; n < whole.size(); n += 4096) cuts.push_back(n);
    for (std::size_t cut : cuts) {
        EXPECT_FALSE(
            pictureFileComplete(c.format, c.width, c.height, MemoryReader(whole.substr(0, cut))))
            << "cut to " << cut << " of " << whole.size() << " bytes";
    }
    // A block lost in the middle (a write that failed while later ones
    // succeeded), and junk after the end.
    for (std::size_t at = 4096; at + 4096 < whole.size(); at += 4096) {
        const std::string holed = whole.substr(0, at) + whole.substr(at + 4096);
        EXPECT_FALSE(pictureFileComplete(c.format, c.width, c.height, MemoryReader(holed)))
            << "block at " << at;
    }
    EXPECT_FALSE(pictureFileComplete(c.format, c.width, c.height, MemoryReader(whole + "x")));
    EXPECT_FALSE(
        pictureFileComplete(PictureFormat::Unknown, c.width, c.height, MemoryReader(whole)));
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureFileComplete,
                         testing::Values(CheckCase{"png", PictureFormat::Png, 200, 150},
                                         CheckCase{"jpg", PictureFormat::Jpeg, 200, 150},
                                         CheckCase{"bmp", PictureFormat::Bmp, 201, 150},
                                         CheckCase{"tga", PictureFormat::Tga, 200, 150},
                                         CheckCase{"png", PictureFormat::Png, 1, 1},
                                         CheckCase{"bmp", PictureFormat::Bmp, 3, 1},
                                         CheckCase{"tga", PictureFormat::Tga, 1, 1}),
                         [](const auto& p) {
                             return p.param.extension + std::to_string(p.param.width) + "x" +
                                    std::to_string(p.param.height);
                         });

}  // namespace
