// libFuzzer target: the JPEG completeness check over any bytes, read through
// the same file interface as a written file.
//
// Input: the file as it is. The size it is checked against is the one its
// first baseline frame header states (1x1 without one), so that mutations of
// whole files reach the Huffman-coded data. Beyond not crashing, a file that
// passes must fail at another width, cut one byte short, or with a byte more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/picture_check.h"

namespace {

class MemoryReader final : public platform::FileReader {
  public:
    MemoryReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* out, std::size_t count) const override {
        if (offset > size_ || count > size_ - offset) return false;
        if (count != 0) std::memcpy(out, data_ + offset, count);
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

bool complete(std::uint32_t width, std::uint32_t height, const std::uint8_t* data,
              std::size_t size) {
    return pictureFileComplete(PictureFormat::Jpeg, width, height, MemoryReader(data, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t width = 1, height = 1;
    for (std::size_t i = 0; i + 9 <= size; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xC0) {
            height = std::uint32_t{data[i + 5]} << 8 | data[i + 6];
            width = std::uint32_t{data[i + 7]} << 8 | data[i + 8];
            break;
        }
    }
    if (!complete(width, height, data, size)) return 0;
    if (complete(width + 1, height, data, size) || complete(width, height, data, size - 1)) {
        std::abort();
    }
    std::string longer(reinterpret_cast<const char*>(data), size);
    longer += '\xD9';
    if (complete(width, height, reinterpret_cast<const std::uint8_t*>(longer.data()),
                 longer.size())) {
        std::abort();
    }
    return 0;
}
