// The JPEG check against the damage a save can suffer: a file cut at its end
// or in the middle, a block of it zeroed or lost, a header byte changed, the
// end marker missing or followed by more. Every damaged file fails where the
// whole one passes. Where TurboJPEG is built in (Linux), its verdict on each
// case (decoding at 1/8 scale, stopping at its first warning, the end marker
// last) is recorded beside it, as the comparison of the two.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SFML/Graphics/Image.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture/picture_check.h"
#include "memory_reader.h"
#ifdef SNAPSHOT_TEST_TURBOJPEG
#include "capture/turbojpeg_check.h"
#endif

namespace {

constexpr unsigned kWidth = 640, kHeight = 480;

// The pictures: lighting gradients and a bright block under a few levels of
// sensor noise, as a camera sees a plain scene; and the same under coarse
// grain, as in a dim or detailed one, which leaves far more codes per block.
enum class Scene { Plain, Grainy };

// A picture as SFML's encoder writes it, read back from the file.
std::string encodedScene(Scene scene) {
    sf::Image image;
    image.create(kWidth, kHeight);
    std::mt19937 random(11);
    const unsigned spread = scene == Scene::Plain ? 4 : 24;
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            const bool block = x >= 200 && x < 300 && y >= 150 && y < 250;
            const auto level = [&](unsigned base) {
                const int value = static_cast<int>(block ? 235 : base) +
                                  static_cast<int>(random() % (2 * spread + 1)) -
                                  static_cast<int>(spread);
                return static_cast<sf::Uint8>(std::clamp(value, 0, 255));
            };
            image.setPixel(x, y,
                           sf::Color(level(30 + 200 * x / kWidth), level(50 + 80 * (x + y) / 560),
                                     level(40 + 180 * y / kHeight)));
        }
    }
    const std::string path = testing::TempDir() + "damage-" + std::to_string(getpid()) + ".jpg";
    EXPECT_TRUE(image.saveToFile(path));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    std::remove(path.c_str());
    return out.str();
}

const std::string& savedPicture(Scene scene = Scene::Plain) {
    static const std::string plain = encodedScene(Scene::Plain);
    static const std::string grainy = encodedScene(Scene::Grainy);
    return scene == Scene::Plain ? plain : grainy;
}

// Where the entropy-coded data starts (after the start-of-scan segment) and
// the offset of the first segment with marker `code`.
std::size_t segmentAt(const std::string& jpeg, unsigned code) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (static_cast<std::uint8_t>(jpeg[at + 1]) == code) return at;
        at += 2 + (static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[at + 2])) << 8 |
                   static_cast<std::uint8_t>(jpeg[at + 3]));
    }
    return std::string::npos;
}
std::size_t entropyStart(const std::string& jpeg) {
    const std::size_t scan = segmentAt(jpeg, 0xDA);
    return scan + 2 +
           (static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[scan + 2])) << 8 |
            static_cast<std::uint8_t>(jpeg[scan + 3]));
}
// A point `share` of the way through the entropy-coded data.
std::size_t inData(const std::string& jpeg, double share) {
    const std::size_t start = entropyStart(jpeg);
    return start + static_cast<std::size_t>(static_cast<double>(jpeg.size() - 2 - start) * share);
}

struct Damage {
    std::string name;
    std::function<std::string(const std::string&)> apply;
};

void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.name; }

std::string flipped(std::string jpeg, std::size_t at, unsigned bits) {
    jpeg[at] = static_cast<char>(static_cast<unsigned char>(jpeg[at]) ^ bits);
    return jpeg;
}

std::vector<Damage> damages() {
    std::vector<Damage> list = {
        {"LastByteCut", [](const std::string& j) { return j.substr(0, j.size() - 1); }},
        {"Last100BytesCut", [](const std::string& j) { return j.substr(0, j.size() - 100); }},
        {"HalfCut", [](const std::string& j) { return j.substr(0, j.size() / 2); }},
        {"EndMarkerMissing", [](const std::string& j) { return j.substr(0, j.size() - 2); }},
        {"MiddleZeroed4KiB",
         [](const std::string& j) {
             return j.substr(0, j.size() / 2) + std::string(4096, '\0') +
                    j.substr(j.size() / 2 + 4096);
         }},
        {"MiddleCut4KiB",
         [](const std::string& j) {
             return j.substr(0, j.size() / 2) + j.substr(j.size() / 2 + 4096);
         }},
        {"JunkAfterTheEnd", [](const std::string& j) { return j + "junk"; }},
        {"ZeroAfterTheEnd", [](const std::string& j) { return j + std::string(1, '\0'); }},
        {"FileTwice", [](const std::string& j) { return j + j; }},
        // Header bytes: the frame's height, a Huffman code count, the scan's
        // first table selector.
        {"FrameHeightFlipped",
         [](const std::string& j) { return flipped(j, segmentAt(j, 0xC0) + 5, 0x01); }},
        {"HuffmanCountFlipped",
         [](const std::string& j) { return flipped(j, segmentAt(j, 0xC4) + 5 + 3, 0x04); }},
        {"ScanTableFlipped",
         [](const std::string& j) { return flipped(j, segmentAt(j, 0xDA) + 6, 0x10); }},
        // Quantization tables that no decoder takes (found by
        // jpeg_differential_fuzzer): an id above 3, a table of 16-bit values
        // cut to the length of 8-bit ones, a value of 0, and a component
        // whose table is never defined.
        {"QuantizationTableIdAboveThree",
         [](const std::string& j) { return flipped(j, segmentAt(j, 0xDB) + 4, 0x05); }},
        {"QuantizationTableShortOf16BitValues",
         [](const std::string& j) { return flipped(j, segmentAt(j, 0xDB) + 4 + 65, 0x10); }},
        {"QuantizationValueZero",
         [](std::string j) {
             j[segmentAt(j, 0xDB) + 5] = '\0';
             return j;
         }},
        {"QuantizationTableUndefined",
         [](const std::string& j) { return flipped(j, segmentAt(j, 0xC0) + 12, 0x02); }},
    };
    return list;
}

TEST(JpegDamage, TheWholePicturePasses) {
    const std::string& whole = savedPicture();
    ASSERT_GT(whole.size(), 4u * 4096);
    EXPECT_TRUE(pictureFileComplete(PictureFormat::Jpeg, kWidth, kHeight, MemoryReader(whole)));
#ifdef SNAPSHOT_TEST_TURBOJPEG
    const auto* data = reinterpret_cast<const std::uint8_t*>(whole.data());
    EXPECT_EQ(turboJpegCheck(data, whole.size(), kWidth, kHeight, TurboJpegScale::Eighth),
              TurboJpegVerdict::Whole);
#endif
}

class JpegDamage : public testing::TestWithParam<Damage> {};

TEST_P(JpegDamage, FailsTheCheck) {
    const std::string& whole = savedPicture();
    const std::string damaged = GetParam().apply(whole);
    ASSERT_NE(damaged, whole);
    EXPECT_FALSE(pictureFileComplete(PictureFormat::Jpeg, kWidth, kHeight, MemoryReader(damaged)));
#ifdef SNAPSHOT_TEST_TURBOJPEG
    std::string message;
    const TurboJpegVerdict verdict =
        turboJpegCheck(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size(),
                       kWidth, kHeight, TurboJpegScale::Eighth, true, &message);
    RecordProperty("turbojpeg", turboJpegVerdictName(verdict));
    RecordProperty("turbojpeg_message", message);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegDamage, testing::ValuesIn(damages()),
                         [](const auto& p) { return p.param.name; });

#ifdef SNAPSHOT_TEST_TURBOJPEG
// 1 to 16 bytes lost from the entropy-coded data, a quarter, half and three
// quarters of the way through. Huffman codes fall back into step soon after
// such a gap, often within the same block, which then only holds other
// coefficients: the decoder walks exactly as many blocks as before, and the
// file is a whole JPEG of the size, though its picture is wrong from the gap
// on. Neither the check nor a decoder can tell; what each says is compared,
// and every cut that passes the check must pass TurboJPEG's decoder too.
struct SmallCuts {
    std::string name;
    Scene scene;
};

void PrintTo(const SmallCuts& c, std::ostream* os) { *os << c.name; }

class JpegSmallCuts : public testing::TestWithParam<SmallCuts> {};

TEST_P(JpegSmallCuts, PassTheCheckOnlyWhereTheyDecode) {
    const std::string& whole = savedPicture(GetParam().scene);
    int passing = 0, decoding = 0;
    for (const int quarter : {1, 2, 3}) {
        for (std::size_t count = 1; count <= 16; ++count) {
            const std::size_t at = inData(whole, quarter / 4.0);
            const std::string cut = whole.substr(0, at) + whole.substr(at + count);
            const bool passes =
                pictureFileComplete(PictureFormat::Jpeg, kWidth, kHeight, MemoryReader(cut));
            const bool decodes =
                turboJpegCheck(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size(),
                               kWidth, kHeight, TurboJpegScale::Eighth) == TurboJpegVerdict::Whole;
            EXPECT_TRUE(decodes || !passes) << count << " bytes cut at " << at;
            passing += passes ? 1 : 0;
            decoding += decodes ? 1 : 0;
        }
    }
    RecordProperty("passing_of_48", passing);
    RecordProperty("decoding_of_48", decoding);
}

INSTANTIATE_TEST_SUITE_P(Scenes, JpegSmallCuts,
                         testing::Values(SmallCuts{"Plain", Scene::Plain},
                                         SmallCuts{"Grainy", Scene::Grainy}),
                         [](const auto& p) { return p.param.name; });
#endif

}  // namespace
