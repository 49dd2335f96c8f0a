// The format a file name asks for, and the completeness check of each format
// against files cut short or missing a block, as a full disk leaves them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SFML/Graphics/Image.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "capture/picture_check.h"
#include "memory_reader.h"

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

// The pictures the tests encode.
enum class Picture {
    // A flat area (long runs and good compression) above noise (literal
    // runs), so every packet kind occurs.
    FlatOverNoise,
    // Lighting gradients with a few levels of sensor noise, as a camera sees.
    Camera,
};

sf::Image picture(Picture kind, unsigned width, unsigned height) {
    sf::Image image;
    image.create(width, height, sf::Color(10, 200, 30));
    std::mt19937 random(7);
    const auto noisy = [&](unsigned level, unsigned spread) {
        const int value =
            static_cast<int>(level + random() % (2 * spread + 1)) - static_cast<int>(spread);
        return static_cast<sf::Uint8>(std::clamp(value, 0, 255));
    };
    for (unsigned y = kind == Picture::Camera ? 0 : height / 2; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            if (kind == Picture::FlatOverNoise) {
                image.setPixel(x, y, sf::Color(random() & 0xFF, random() & 0xFF, random() & 0xFF));
                continue;
            }
            const unsigned r = 30 + 200 * x / width, b = 40 + 180 * y / height;
            const unsigned g = 50 + 160 * (x + y) / (width + height);
            image.setPixel(x, y, sf::Color(noisy(r, 4), noisy(g, 4), noisy(b, 4)));
        }
    }
    return image;
}

// What the image library writes for a picture, read back from a file.
std::string encoded(const std::string& extension, unsigned width, unsigned height,
                    Picture kind = Picture::FlatOverNoise) {
    const sf::Image image = picture(kind, width, height);
    const std::string path =
        testing::TempDir() + "check-" + std::to_string(getpid()) + "." + extension;
    EXPECT_TRUE(image.saveToFile(path));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::remove(path.c_str());
    return bytes.str();
}

// Where a JPEG's entropy-coded data starts: after the start-of-scan segment.
std::size_t entropyDataStart(const std::string& jpeg) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[at + 2]) << 8 |
                                                     static_cast<std::uint8_t>(jpeg[at + 3]));
        const bool scan = static_cast<std::uint8_t>(jpeg[at + 1]) == 0xDA;
        at += 2 + length;
        if (scan) return at;
    }
    return jpeg.size();
}

struct CheckCase {
    std::string extension;
    PictureFormat format;
    unsigned width, height;
    Picture picture = Picture::FlatOverNoise;
    // Blocks of 4 KiB that the test removes from a JPEG's entropy-coded data,
    // at least.
    std::size_t holesInEntropyData = 0;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.extension << " " << c.width << "x" << c.height;
}

class PictureFileComplete : public testing::TestWithParam<CheckCase> {};

TEST_P(PictureFileComplete, AcceptsTheWholeFileOnly) {
    const CheckCase& c = GetParam();
    const std::string whole = encoded(c.extension, c.width, c.height, c.picture);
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
    const std::size_t entropyStart =
        c.format == PictureFormat::Jpeg ? entropyDataStart(whole) : whole.size();
    std::size_t holesInEntropyData = 0;
    for (std::size_t at = 4096; at + 4096 < whole.size(); at += 4096) {
        const std::string holed = whole.substr(0, at) + whole.substr(at + 4096);
        EXPECT_FALSE(pictureFileComplete(c.format, c.width, c.height, MemoryReader(holed)))
            << "block at " << at;
        if (at >= entropyStart && at + 4096 + 2 <= whole.size()) ++holesInEntropyData;
    }
    EXPECT_GE(holesInEntropyData, c.holesInEntropyData);
    EXPECT_FALSE(pictureFileComplete(c.format, c.width, c.height, MemoryReader(whole + "x")));
    EXPECT_FALSE(
        pictureFileComplete(PictureFormat::Unknown, c.width, c.height, MemoryReader(whole)));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PictureFileComplete,
    testing::Values(
        CheckCase{"png", PictureFormat::Png, 200, 150},
        CheckCase{"jpg", PictureFormat::Jpeg, 200, 150},
        CheckCase{"bmp", PictureFormat::Bmp, 201, 150},
        CheckCase{"tga", PictureFormat::Tga, 200, 150}, CheckCase{"png", PictureFormat::Png, 1, 1},
        CheckCase{"bmp", PictureFormat::Bmp, 3, 1}, CheckCase{"tga", PictureFormat::Tga, 1, 1},
        CheckCase{"jpg", PictureFormat::Jpeg, 1920, 1080, Picture::Camera, 17},
        CheckCase{"jpg", PictureFormat::Jpeg, 640, 480, Picture::Camera, 1},
        CheckCase{"jpg", PictureFormat::Jpeg, 1, 1}, CheckCase{"jpg", PictureFormat::Jpeg, 7, 9},
        CheckCase{"jpg", PictureFormat::Jpeg, 17, 33},
        CheckCase{"jpg", PictureFormat::Jpeg, 2, 65500}),
    [](const auto& p) {
        return p.param.extension + std::to_string(p.param.width) + "x" +
               std::to_string(p.param.height) +
               (p.param.picture == Picture::Camera ? "camera" : "");
    });

// Bytes in the middle of a saved JPEG's entropy-coded data. A marker there
// ends the scan early and must fail; another byte changed may still leave
// valid codes (the check follows codes, not their values), so what a flipped
// byte does is recorded, not asserted.
TEST(JpegScanCheck, AMarkerInTheMiddleFailsAndFlippedBytesAreRecorded) {
    const unsigned width = 640, height = 480;
    const std::string whole = encoded("jpg", width, height, Picture::Camera);
    ASSERT_TRUE(pictureFileComplete(PictureFormat::Jpeg, width, height, MemoryReader(whole)));
    const std::size_t start = entropyDataStart(whole);
    ASSERT_LT(start + 64, whole.size());
    const std::size_t middle = start + (whole.size() - start) / 2;
    for (const char marker : {'\xD9', '\xD0', '\xC4'}) {
        std::string marked = whole;
        marked[middle] = '\xFF';
        marked[middle + 1] = marker;
        EXPECT_FALSE(pictureFileComplete(PictureFormat::Jpeg, width, height, MemoryReader(marked)))
            << "marker 0xFF" << std::hex << (static_cast<unsigned>(marker) & 0xFFu);
    }
    int passing = 0;
    for (std::size_t at = middle; at < middle + 32; ++at) {
        std::string flipped = whole;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
        if (pictureFileComplete(PictureFormat::Jpeg, width, height, MemoryReader(flipped))) {
            ++passing;
        }
    }
    RecordProperty("flipped_bytes_still_passing_of_32", passing);
}

// JPEG files laid out as the image library's encoder never lays them out, but
// a baseline decoder reads: other sampling factors, restart markers, one
// component. Written here bit by bit with fixed Huffman codes.
struct SampledComponent {
    unsigned horizontal, vertical;
};

struct JpegLayout {
    std::string name;
    unsigned width, height;
    std::vector<SampledComponent> components;
    unsigned restartInterval;  // MCUs, 0 for none
};

void PrintTo(const JpegLayout& layout, std::ostream* os) { *os << layout.name; }

// What the writer does wrong, if anything.
enum class Fault {
    None,
    OneMcuFewer,
    OneMcuMore,
    PaddingWithZeros,
    PaddingByteTooMany,
    RestartMarkerLeftOut,
    RestartMarkerOutOfTurn,
    RestartMarkerAfterTheLastMcu,
    MarkerBeforeAnInterval,
    CodeInNoTable,
    CoefficientPastTheBlock,
    ZeroRunsPastTheBlock,
    NoEndOfImage,
    BytesAfterTheEnd,
    TooManyCodesOfALength,
    CodeOfAllOnes,
    SymbolWithTooManyBits,
    DcCategoryAboveEleven,
    RunWithoutACoefficient,
    HuffmanSegmentCut,
    UndefinedTable,
    ProgressiveFrame,
    TwelveBitSamples,
    ScanWithoutAComponent,
    PartialSpectrum,
    TooManyBlocksPerMcu,
    TwoComponentsOneId,
};

struct Written {
    std::string bytes;
    unsigned paddingBits = 0;  // one-bits written before markers
};

// Fixed Huffman codes, as a table's counts make them: DC categories 0 to 11
// all 4 bits long (0000 to 1011; 11xx is no code), and seven AC symbols.
struct Code {
    std::uint16_t bits;
    unsigned length;
};
constexpr std::uint8_t kDcCounts[16] = {0, 0, 0, 12};
constexpr std::uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kAcCounts[16] = {0, 2, 1, 2, 2};
constexpr std::uint8_t kAcSymbols[7] = {0x00, 0x01, 0x02, 0xF0, 0xF1, 0x3A, 0x11};
constexpr Code kEndOfBlock{0b00, 2}, kAc01{0b01, 2}, kAc02{0b100, 3}, kZeroRun{0b1010, 4},
    kAcF1{0b1011, 4}, kAc3A{0b11000, 5}, kAc11{0b11001, 5};

class BitWriter {
  public:
    explicit BitWriter(std::string& out) : out_(out) {}
    void put(std::uint32_t bits, unsigned length) {
        for (unsigned i = length; i-- > 0;) {
            byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((bits >> i) & 1u));
            if (++count_ == 8) flushByte();
        }
    }
    void put(Code code) { put(code.bits, code.length); }
    // Fills the last byte, with one-bits (or zeros); returns how many.
    unsigned pad(bool ones) {
        const unsigned padding = count_ == 0 ? 0 : 8 - count_;
        put(ones ? 0xFFu : 0u, padding);
        return padding;
    }

  private:
    void flushByte() {
        out_ += static_cast<char>(byte_);
        if (byte_ == 0xFF) out_ += '\0';
        byte_ = 0;
        count_ = 0;
    }
    std::string& out_;
    std::uint8_t byte_ = 0;
    unsigned count_ = 0;
};

void putSegment(std::string& out, std::uint8_t marker, const std::string& payload) {
    out += '\xFF';
    out += static_cast<char>(marker);
    out += static_cast<char>((payload.size() + 2) >> 8);
    out += static_cast<char>((payload.size() + 2) & 0xFF);
    out += payload;
}

std::string bytesOf(std::initializer_list<unsigned> values) {
    std::string out;
    for (unsigned v : values) out += static_cast<char>(v);
    return out;
}

// One block of a few shapes, by its number: only a DC; short AC runs with a
// 16-zero run; 63 coefficients and no end of block; three 16-zero runs and
// runs up to the last coefficient.
// Magnitude bits come from `random`, so that 0xFF bytes (and their stuffed
// zeros) occur.
void putBlock(BitWriter& bits, std::uint64_t number, std::mt19937& random, Fault fault,
              bool faultHere) {
    const auto magnitude = [&](unsigned length) {
        bits.put(static_cast<std::uint32_t>(random()), length);
    };
    const auto category = static_cast<unsigned>(number % 12);
    if (faultHere && fault == Fault::CodeInNoTable) {
        bits.put(0b1100, 4);
    } else {
        bits.put(category, 4);
        magnitude(category);
    }
    // Past the block's end and no end of block: what follows is the next
    // block, as a walk that did not count would read it.
    if (faultHere && fault == Fault::CoefficientPastTheBlock) {
        for (int i = 0; i < 3; ++i) bits.put(kZeroRun);  // to coefficient 49
        bits.put(kAcF1);                                 // 15 zeros, then 64
        magnitude(1);
        return;
    }
    if (faultHere && fault == Fault::ZeroRunsPastTheBlock) {
        for (int i = 0; i < 4; ++i) bits.put(kZeroRun);  // zeros 1 to 64
        return;
    }
    switch (number % 4) {
        case 0:
            bits.put(kEndOfBlock);
            break;
        case 1:
            bits.put(kAc01);
            magnitude(1);
            bits.put(kAcF1);
            magnitude(1);
            bits.put(kAc3A);
            magnitude(10);
            bits.put(kZeroRun);
            bits.put(kAc11);
            magnitude(1);
            bits.put(kEndOfBlock);
            break;
        case 2:
            for (int k = 1; k < 64; ++k) {
                bits.put(k % 2 ? kAc01 : kAc02);
                magnitude(k % 2 ? 1 : 2);
            }
            break;
        default:
            for (int i = 0; i < 3; ++i) bits.put(kZeroRun);  // coefficients 1 to 48
            for (int i = 0; i < 3; ++i) {                    // 3 zeros, then 52, 56, 60
                bits.put(kAc3A);
                magnitude(10);
            }
            bits.put(kAc11);  // 62
            magnitude(1);
            bits.put(kAc01);  // 63, the last: no end of block
            magnitude(1);
            break;
    }
}

std::uint64_t mcuCount(const JpegLayout& layout) {
    unsigned maxH = 1, maxV = 1;
    for (const SampledComponent& c : layout.components) {
        maxH = std::max(maxH, c.horizontal);
        maxV = std::max(maxV, c.vertical);
    }
    // One component alone is coded block by block, whatever its factors.
    if (layout.components.size() == 1) maxH = maxV = 1;
    return std::uint64_t{(layout.width + 8 * maxH - 1) / (8 * maxH)} *
           ((layout.height + 8 * maxV - 1) / (8 * maxV));
}

Written writeJpeg(const JpegLayout& asked, Fault fault = Fault::None) {
    JpegLayout layout = asked;
    if (fault == Fault::TooManyBlocksPerMcu) layout.components = {{2, 2}, {2, 2}, {3, 1}};
    Written written;
    std::string& out = written.bytes;
    const auto idOf = [&](std::size_t i) {
        return fault == Fault::TwoComponentsOneId ? 1u : static_cast<unsigned>(i + 1);
    };
    out = "\xFF\xD8";
    putSegment(out, 0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    std::string frame = bytesOf({fault == Fault::TwelveBitSamples ? 12u : 8u, layout.height >> 8,
                                 layout.height & 0xFF, layout.width >> 8, layout.width & 0xFF,
                                 static_cast<unsigned>(layout.components.size())});
    for (std::size_t i = 0; i < layout.components.size(); ++i) {
        const SampledComponent& c = layout.components[i];
        frame += bytesOf({idOf(i), c.horizontal << 4 | c.vertical, 0});
    }
    putSegment(out, fault == Fault::ProgressiveFrame ? 0xC2 : 0xC0, frame);
    // Tables 0 for the first component, tables 1 (the same codes, in a
    // segment of their own) for the others.
    for (unsigned id = 0; id < 2; ++id) {
        std::string tables = bytesOf({0x00 + id});
        tables += std::string(std::begin(kDcCounts), std::end(kDcCounts));
        tables += std::string(std::begin(kDcSymbols), std::end(kDcSymbols));
        tables += bytesOf({0x10 + id});
        tables += std::string(std::begin(kAcCounts), std::end(kAcCounts));
        tables += std::string(std::begin(kAcSymbols), std::end(kAcSymbols));
        putSegment(out, 0xC4, tables);
    }
    // A faulty table is table 3, which the scan does not use: a table no
    // decoder can build fails the file all the same.
    std::string acCounts(std::begin(kAcCounts), std::end(kAcCounts));
    std::string acSymbols(std::begin(kAcSymbols), std::end(kAcSymbols));
    if (fault == Fault::TooManyCodesOfALength) {
        acCounts = bytesOf({3, 0, 2, 2}) + std::string(12, '\0');  // 3 codes of 1 bit
    }
    if (fault == Fault::CodeOfAllOnes) {
        acCounts = bytesOf({2}) + std::string(15, '\0');  // 0 and 1
        acSymbols = bytesOf({0x00, 0x01});
    }
    if (fault == Fault::SymbolWithTooManyBits) acSymbols[1] = '\x0B';   // size 11
    if (fault == Fault::RunWithoutACoefficient) acSymbols[1] = '\x50';  // 5 zeros, size 0
    std::string unused = bytesOf({0x13}) + acCounts + acSymbols;
    if (fault == Fault::DcCategoryAboveEleven) {
        std::string dcSymbols(std::begin(kDcSymbols), std::end(kDcSymbols));
        dcSymbols[11] = '\x0C';
        unused =
            bytesOf({0x03}) + std::string(std::begin(kDcCounts), std::end(kDcCounts)) + dcSymbols;
    }
    if (fault == Fault::HuffmanSegmentCut) unused.pop_back();
    putSegment(out, 0xC4, unused);
    if (layout.restartInterval != 0) {
        putSegment(out, 0xDD,
                   bytesOf({layout.restartInterval >> 8, layout.restartInterval & 0xFF}));
    }
    const std::size_t scanned =
        layout.components.size() - (fault == Fault::ScanWithoutAComponent ? 1 : 0);
    std::string scan = bytesOf({static_cast<unsigned>(scanned)});
    for (std::size_t i = 0; i < scanned; ++i) {
        const unsigned tables = i == 0 ? 0x00 : fault == Fault::UndefinedTable ? 0x22 : 0x11;
        scan += bytesOf({idOf(i), tables});
    }
    scan += bytesOf({0, fault == Fault::PartialSpectrum ? 5u : 63u, 0});
    putSegment(out, 0xDA, scan);

    std::uint64_t mcus = mcuCount(layout);
    if (fault == Fault::OneMcuFewer) --mcus;
    if (fault == Fault::OneMcuMore) ++mcus;
    unsigned blocksPerMcu = 0;
    for (const SampledComponent& c : layout.components) {
        blocksPerMcu += layout.components.size() == 1 ? 1 : c.horizontal * c.vertical;
    }
    std::mt19937 random(11);
    std::uint64_t block = 0;
    unsigned restart = 0;
    BitWriter bits(out);
    const auto endInterval = [&](bool last) {
        const unsigned padding = bits.pad(fault != Fault::PaddingWithZeros);
        written.paddingBits += padding;
        if (fault == Fault::PaddingByteTooMany && last) out += "\xFF";
        if (fault == Fault::PaddingByteTooMany && last) out += '\0';
    };
    for (std::uint64_t mcu = 0; mcu < mcus; ++mcu) {
        if (layout.restartInterval != 0 && mcu != 0 && mcu % layout.restartInterval == 0) {
            endInterval(false);
            const bool leftOut = fault == Fault::RestartMarkerLeftOut && restart == 1;
            const unsigned number = fault == Fault::RestartMarkerOutOfTurn && restart == 1
                                        ? (restart + 1) & 7u
                                        : restart;
            if (!leftOut) out += bytesOf({0xFF, 0xD0 + number});
            restart = (restart + 1) & 7u;
        }
        if (fault == Fault::MarkerBeforeAnInterval && mcu == mcus / 2) {
            bits.pad(true);
            out += "\xFF\xD7";
        }
        for (unsigned b = 0; b < blocksPerMcu; ++b, ++block) {
            putBlock(bits, block, random, fault, mcu == mcus / 2 && b == blocksPerMcu - 1);
        }
    }
    endInterval(true);
    if (fault == Fault::RestartMarkerAfterTheLastMcu) out += bytesOf({0xFF, 0xD0 + restart});
    if (fault != Fault::NoEndOfImage) out += "\xFF\xD9";
    if (fault == Fault::BytesAfterTheEnd) out += "\xFF\xD9";
    return written;
}

bool jpegPasses(const JpegLayout& layout, const std::string& bytes) {
    return pictureFileComplete(PictureFormat::Jpeg, layout.width, layout.height,
                               MemoryReader(bytes));
}

class JpegLayouts : public testing::TestWithParam<JpegLayout> {};

// The whole file passes; one MCU fewer or more, and every shorter file, fail.
TEST_P(JpegLayouts, WalkExactlyTheMcusOfTheSize) {
    const JpegLayout& layout = GetParam();
    const Written whole = writeJpeg(layout);
    EXPECT_TRUE(jpegPasses(layout, whole.bytes));
    EXPECT_FALSE(jpegPasses(layout, writeJpeg(layout, Fault::OneMcuFewer).bytes));
    EXPECT_FALSE(jpegPasses(layout, writeJpeg(layout, Fault::OneMcuMore).bytes));
    for (std::size_t cut = 0; cut < whole.bytes.size(); ++cut) {
        EXPECT_FALSE(jpegPasses(layout, whole.bytes.substr(0, cut))) << "cut to " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, JpegLayouts,
    testing::Values(JpegLayout{"Grey", 33, 17, {{1, 1}}, 0},
                    // Coded block by block: 5 x 3 MCUs, not 3 x 2.
                    JpegLayout{"GreyDeclared2x2", 33, 17, {{2, 2}}, 0},
                    JpegLayout{"Full444", 40, 24, {{1, 1}, {1, 1}, {1, 1}}, 0},
                    JpegLayout{"Sub420", 100, 50, {{2, 2}, {1, 1}, {1, 1}}, 0},
                    JpegLayout{"Sub420OnePixel", 1, 1, {{2, 2}, {1, 1}, {1, 1}}, 0},
                    JpegLayout{"Sub422Restart5", 64, 20, {{2, 1}, {1, 1}, {1, 1}}, 5},
                    // 12 MCUs, a marker after each: RST0 to RST7, then RST0 again.
                    JpegLayout{"Sub420RestartEach", 64, 48, {{2, 2}, {1, 1}, {1, 1}}, 1},
                    JpegLayout{"RestartBeyondTheEnd", 16, 16, {{1, 1}, {1, 1}, {1, 1}}, 100},
                    JpegLayout{"FourComponents", 30, 30, {{2, 1}, {1, 2}, {1, 1}, {1, 1}}, 0},
                    JpegLayout{"TenBlocksPerMcu", 40, 40, {{2, 2}, {2, 2}, {1, 2}}, 3}),
    [](const auto& p) { return p.param.name; });

struct FaultCase {
    std::string name;
    Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class JpegFaults : public testing::TestWithParam<FaultCase> {};

// Each fault, in a layout where it can occur, fails where the faultless file
// passes.
TEST_P(JpegFaults, FailTheCheck) {
    const JpegLayout layout{"Sub420Restart3", 100, 50, {{2, 2}, {1, 1}, {1, 1}}, 3};
    const Written whole = writeJpeg(layout);
    ASSERT_TRUE(jpegPasses(layout, whole.bytes));
    ASSERT_GT(whole.paddingBits, 0u);  // so that zeros there are a fault
    const Written faulty = writeJpeg(layout, GetParam().fault);
    ASSERT_NE(faulty.bytes, whole.bytes);
    EXPECT_FALSE(jpegPasses(layout, faulty.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JpegFaults,
    testing::Values(FaultCase{"OneMcuFewer", Fault::OneMcuFewer},
                    FaultCase{"OneMcuMore", Fault::OneMcuMore},
                    FaultCase{"PaddingWithZeros", Fault::PaddingWithZeros},
                    FaultCase{"PaddingByteTooMany", Fault::PaddingByteTooMany},
                    FaultCase{"RestartMarkerLeftOut", Fault::RestartMarkerLeftOut},
                    FaultCase{"RestartMarkerOutOfTurn", Fault::RestartMarkerOutOfTurn},
                    FaultCase{"RestartMarkerAfterTheLastMcu", Fault::RestartMarkerAfterTheLastMcu},
                    FaultCase{"MarkerBeforeAnInterval", Fault::MarkerBeforeAnInterval},
                    FaultCase{"CodeInNoTable", Fault::CodeInNoTable},
                    FaultCase{"CoefficientPastTheBlock", Fault::CoefficientPastTheBlock},
                    FaultCase{"ZeroRunsPastTheBlock", Fault::ZeroRunsPastTheBlock},
                    FaultCase{"NoEndOfImage", Fault::NoEndOfImage},
                    FaultCase{"BytesAfterTheEnd", Fault::BytesAfterTheEnd},
                    FaultCase{"TooManyCodesOfALength", Fault::TooManyCodesOfALength},
                    FaultCase{"CodeOfAllOnes", Fault::CodeOfAllOnes},
                    FaultCase{"SymbolWithTooManyBits", Fault::SymbolWithTooManyBits},
                    FaultCase{"DcCategoryAboveEleven", Fault::DcCategoryAboveEleven},
                    FaultCase{"RunWithoutACoefficient", Fault::RunWithoutACoefficient},
                    FaultCase{"HuffmanSegmentCut", Fault::HuffmanSegmentCut},
                    FaultCase{"UndefinedTable", Fault::UndefinedTable},
                    FaultCase{"ProgressiveFrame", Fault::ProgressiveFrame},
                    FaultCase{"TwelveBitSamples", Fault::TwelveBitSamples},
                    FaultCase{"ScanWithoutAComponent", Fault::ScanWithoutAComponent},
                    FaultCase{"PartialSpectrum", Fault::PartialSpectrum},
                    FaultCase{"TooManyBlocksPerMcu", Fault::TooManyBlocksPerMcu},
                    FaultCase{"TwoComponentsOneId", Fault::TwoComponentsOneId}),
    [](const auto& p) { return p.param.name; });

}  // namespace
