// Frame-to-RGBA conversion in one pass over the frame.
#include "capture/frame_conversion.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the word-at-a-time conversion assumes a little-endian machine");

namespace {

// 0x??RRGGBB becomes the bytes RR GG BB FF, i.e. the little-endian word
// 0xFFBBGGRR: a swap of the outer two colour bytes and an opaque alpha.
inline std::uint32_t rgbaWord(std::uint32_t v) {
    return 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

}  // namespace

void convertFrameToRgba(const std::uint32_t* words, std::size_t count, std::uint8_t* rgba) {
    // Blocks of a fixed number of pixels let the compiler turn the shifts and
    // masks into vector instructions even at -O2; the rest goes one by one.
    constexpr std::size_t kBlock = 16;
    std::size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        std::uint32_t out[kBlock];
        for (std::size_t k = 0; k < kBlock; ++k) out[k] = rgbaWord(words[i + k]);
        std::memcpy(rgba + 4 * i, out, sizeof out);
    }
    for (; i < count; ++i) {
        const std::uint32_t out = rgbaWord(words[i]);
        std::memcpy(rgba + 4 * i, &out, 4);
    }
}
