// Tells whether an encoded picture file is complete: every byte the encoder
// meant to write is there, and nothing else.
#pragma once

#include <cstdint>
#include <string>

#include "platform/save_file.h"

enum class PictureFormat { Unknown, Png, Jpeg, Bmp, Tga };

// The format the image library writes for `fileName`: named by the text after
// its last dot, in any letter case.
PictureFormat pictureFormatOf(const std::string& fileName);

// The largest picture every encoder can write. JPEG and TGA store each side in
// 16 bits; the encoders index pixels and size their buffers with 32-bit signed
// arithmetic, of which PNG's compressor (its output in a buffer that doubles,
// up to 9/8 of the filtered rows) is the tightest. 2^28 pixels (1 GiB of RGBA)
// stays below every one of those bounds.
constexpr std::uint32_t kMaxPictureSide = 65535;
constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 28;

// The largest JPEG side that libjpeg, and so most viewers, will read, though
// the format itself stores up to 65535.
constexpr std::uint32_t kMaxJpegSide = 65500;

// Checks the structure of a `width` x `height` picture in `format` as the
// image library's encoders lay it out, reading it through `file`:
// - PNG: signature, IHDR with the picture's size, chunks whose lengths lead
//   exactly to an IEND chunk at the end of the file;
// - JPEG: start-of-image, a baseline frame of the picture's size, well-formed
//   quantization tables (of 64 values, none 0) and Huffman tables, every
//   one the scan uses defined before it, and one scan of every component
//   whose Huffman codes walk through exactly as many MCUs as the size makes
//   (restart markers in turn where a restart interval is set), followed by
//   at most 7 one-bits of padding and the end-of-image marker as the file's
//   last two bytes;
// - BMP: the header's file size and picture size equal the file's;
// - TGA: the header's size, then run-length packets that hold exactly
//   width x height pixels and end at the end of the file.
// A file cut short, or missing a block in the middle, fails; so does any other
// picture size.
bool pictureFileComplete(PictureFormat format, std::uint32_t width, std::uint32_t height,
                         const platform::FileReader& file);
