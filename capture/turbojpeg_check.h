// TurboJPEG's reading of a JPEG file: the reference that the hand-written
// completeness check (picture_check.h) is measured and fuzzed against. The
// program does not use it; it is built on Linux, where libturbojpeg is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class TurboJpegVerdict {
    Whole,       // decoded without a warning about its data, of the size, the end marker last
    Corrupt,     // the decoder warned about its data: cut short, damaged, a marker out of place
    Unreadable,  // the decoder gave up: no picture can be made of it
    WrongSize,   // another size than the one asked for
    EndNotLast,  // the file's last two bytes are not the end-of-image marker
};

const char* turboJpegVerdictName(TurboJpegVerdict verdict);

// How large the picture is decoded: every pixel, or one in 8 each way (the
// DC coefficients only, after every block's codes are decoded).
enum class TurboJpegScale { Full, Eighth };

// Decodes `size` bytes at `data` with TurboJPEG, stopping at its first
// warning. A warning that says nothing about the data (an unknown JFIF
// revision or Adobe transform in a header) does not count: the file is then
// decoded to the end again, and only a warning about its data after it does.
// `width` and `height` are what the picture must measure, unless
// `checkSize` is false (they are then taken as the size to decode at).
// `message`, if given, receives the decoder's last message.
TurboJpegVerdict turboJpegCheck(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                                std::uint32_t height, TurboJpegScale scale, bool checkSize = true,
                                std::string* message = nullptr);
