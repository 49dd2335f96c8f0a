// Frame-to-RGBA conversion in one pass over the frame.
#include "capture/frame_conversion.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the word-at-a-time conversion assumes a little-endian machine");

void convertFrameToRgba(const std::uint32_t* words, std::size_t count, std::uint8_t* rgba) {
    // 0x??RRGGBB becomes the bytes RR GG BB FF, i.e. the little-endian word
    // 0xFFBBGGRR: a byte swap of the low three bytes and an opaque alpha.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = words[i];
        const std::uint32_t out =
            0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
        std::memcpy(rgba + 4 * i, &out, 4);
    }
}
