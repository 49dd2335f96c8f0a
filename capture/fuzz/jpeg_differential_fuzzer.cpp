// libFuzzer target: the JPEG completeness check against TurboJPEG's decoder.
//
// Input: the file as it is (mutations of files SFML's encoder wrote, in
// differential_corpus/). Its size is the one its first baseline frame header
// states, as in picture_check_fuzzer. Whatever the check accepts must be a
// JPEG that TurboJPEG decodes, at 1/8 scale and stopping at its first
// warning, without a word about its data: a file that the decoder cannot
// read at all, or that it finds cut short, damaged, with a marker out of
// place or bytes left over, is a fault of the check. The other way round is
// not: the check is stricter than the decoder (it refuses progressive
// frames, runs past a block's end, zero padding, anything after the end
// marker), so files the decoder reads and the check refuses are expected.
// Warnings that say nothing about the data (an unknown JFIF revision or
// Adobe transform) do not count against the check either.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/picture_check.h"
#include "capture/turbojpeg_check.h"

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
    if (!pictureFileComplete(PictureFormat::Jpeg, width, height, MemoryReader(data, size))) {
        return 0;
    }
    // The size is the frame's (the check compared it), so the decoder is not
    // asked to compare it again.
    std::string message;
    const TurboJpegVerdict verdict =
        turboJpegCheck(data, size, width, height, TurboJpegScale::Eighth, false, &message);
    if (verdict != TurboJpegVerdict::Whole) {
        std::fprintf(stderr, "the check passed a %ux%u file that TurboJPEG finds %s: %s\n", width,
                     height, turboJpegVerdictName(verdict), message.c_str());
        std::abort();
    }
    return 0;
}
