// Structural checks of the files the image library's encoders write.
#include "capture/picture_check.h"

#include <array>
#include <cctype>
#include <vector>

namespace {

// Reads a file front to back in large blocks, for walks that visit every
// packet of a file.
class Cursor {
  public:
    Cursor(const platform::FileReader& file, std::uint64_t offset)
        : file_(file), size_(file.size()), offset_(offset) {}

    std::uint64_t offset() const { return offset_ + position_; }
    bool atEnd() const { return offset() == size_; }

    bool byte(std::uint8_t& out) {
        if (position_ == block_.size() && !fill()) return false;
        out = block_[position_++];
        return true;
    }

    bool skip(std::uint64_t count) {
        const std::uint64_t inBlock = block_.size() - position_;
        if (count <= inBlock) {
            position_ += static_cast<std::size_t>(count);
            return true;
        }
        offset_ += block_.size() + (count - inBlock);
        block_.clear();
        position_ = 0;
        return offset_ <= size_;
    }

  private:
    bool fill() {
        offset_ += block_.size();
        position_ = 0;
        if (offset_ >= size_) {
            block_.clear();
            return false;
        }
        const std::uint64_t left = size_ - offset_;
        block_.resize(static_cast<std::size_t>(left < kBlock ? left : kBlock));
        return file_.read(offset_, block_.data(), block_.size());
    }

    static constexpr std::uint64_t kBlock = 1 << 16;
    const platform::FileReader& file_;
    const std::uint64_t size_;
    std::uint64_t offset_;  // of block_[0]
    std::vector<std::uint8_t> block_;
    std::size_t position_ = 0;
};

template <std::size_t N>
bool readAt(const platform::FileReader& file, std::uint64_t offset,
            std::array<std::uint8_t, N>& out) {
    return offset + N <= file.size() && file.read(offset, out.data(), N);
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t bigEndian16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t littleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::uint32_t littleEndian16(const std::uint8_t* p) { return std::uint32_t{p[1]} << 8 | p[0]; }

bool pngComplete(std::uint32_t width, std::uint32_t height, const platform::FileReader& file) {
    static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::array<std::uint8_t, 8 + 8 + 8> head{};  // signature, IHDR length and type, size
    if (!readAt(file, 0, head)) return false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (head[i] != kSignature[i]) return false;
    }
    if (bigEndian32(&head[8]) != 13 || std::string(&head[12], &head[16]) != "IHDR") return false;
    if (bigEndian32(&head[16]) != width || bigEndian32(&head[20]) != height) return false;
    // Each chunk: length, type, data, CRC; the walk must land on the end of
    // the file just after IEND.
    std::uint64_t offset = 8;
    while (true) {
        std::array<std::uint8_t, 8> chunk{};
        if (!readAt(file, offset, chunk)) return false;
        const std::uint32_t length = bigEndian32(&chunk[0]);
        offset += 12 + std::uint64_t{length};
        if (std::string(&chunk[4], &chunk[8]) == "IEND") {
            return length == 0 && offset == file.size();
        }
        if (offset > file.size()) return false;
    }
}

bool jpegComplete(std::uint32_t width, std::uint32_t height, const platform::FileReader& file) {
    const std::uint64_t size = file.size();
    std::array<std::uint8_t, 2> mark{};
    if (!readAt(file, 0, mark) || mark[0] != 0xFF || mark[1] != 0xD8) return false;
    if (size < 4 || !readAt(file, size - 2, mark) || mark[0] != 0xFF || mark[1] != 0xD9) {
        return false;
    }
    bool sizeSeen = false;
    std::uint64_t offset = 2;
    while (true) {
        std::array<std::uint8_t, 4> segment{};  // marker and length
        if (!readAt(file, offset, segment) || segment[0] != 0xFF) return false;
        const std::uint32_t length = bigEndian16(&segment[2]);
        if (length < 2) return false;
        if (segment[1] == 0xC0) {  // baseline start-of-frame: precision, height, width
            std::array<std::uint8_t, 5> frame{};
            if (!readAt(file, offset + 4, frame)) return false;
            if (bigEndian16(&frame[1]) != height || bigEndian16(&frame[3]) != width) return false;
            sizeSeen = true;
        }
        offset += 2 + std::uint64_t{length};
        // Start-of-scan: the entropy-coded data follows, up to the end marker.
        if (segment[1] == 0xDA) return sizeSeen && offset + 2 <= size;
    }
}

bool bmpComplete(std::uint32_t width, std::uint32_t height, const platform::FileReader& file) {
    std::array<std::uint8_t, 54> head{};
    if (!readAt(file, 0, head) || head[0] != 'B' || head[1] != 'M') return false;
    const std::uint64_t row = (std::uint64_t{width} * 3 + 3) / 4 * 4;
    const std::uint64_t expected = 54 + row * height;
    return littleEndian32(&head[2]) == expected && littleEndian32(&head[18]) == width &&
           littleEndian32(&head[22]) == height && file.size() == expected;
}

bool tgaComplete(std::uint32_t width, std::uint32_t height, const platform::FileReader& file) {
    std::array<std::uint8_t, 18> head{};
    if (!readAt(file, 0, head)) return false;
    if (littleEndian16(&head[12]) != width || littleEndian16(&head[14]) != height) return false;
    const std::uint32_t pixelBytes = head[16] / 8u;
    if (head[0] != 0 || pixelBytes == 0) return false;
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (head[2] == 2) return file.size() == 18 + pixels * pixelBytes;  // uncompressed
    if (head[2] != 10) return false;
    // Run-length packets: a header byte, then one pixel repeated (high bit
    // set) or that many literal pixels; 1 to 128 pixels each.
    Cursor cursor(file, 18);
    std::uint64_t seen = 0;
    while (seen < pixels) {
        std::uint8_t packet = 0;
        if (!cursor.byte(packet)) return false;
        const std::uint32_t count = (packet & 0x7Fu) + 1;
        if (!cursor.skip((packet & 0x80u) != 0 ? pixelBytes : std::uint64_t{count} * pixelBytes)) {
            return false;
        }
        seen += count;
    }
    return seen == pixels && cursor.atEnd();
}

}  // namespace

PictureFormat pictureFormatOf(const std::string& fileName) {
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos) return PictureFormat::Unknown;
    std::string extension = fileName.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png") return PictureFormat::Png;
    if (extension == "jpg" || extension == "jpeg") return PictureFormat::Jpeg;
    if (extension == "bmp") return PictureFormat::Bmp;
    if (extension == "tga") return PictureFormat::Tga;
    return PictureFormat::Unknown;
}

bool pictureFileComplete(PictureFormat format, std::uint32_t width, std::uint32_t height,
                         const platform::FileReader& file) {
    switch (format) {
        case PictureFormat::Png:
            return pngComplete(width, height, file);
        case PictureFormat::Jpeg:
            return jpegComplete(width, height, file);
        case PictureFormat::Bmp:
            return bmpComplete(width, height, file);
        case PictureFormat::Tga:
            return tgaComplete(width, height, file);
        case PictureFormat::Unknown:
            break;
    }
    return false;
}
