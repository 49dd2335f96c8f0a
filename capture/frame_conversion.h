// Conversion of frame pixel words (0x00RRGGBB, top byte unused) into the
// opaque RGBA bytes that sf::Image holds.
#pragma once

#include <SFML/Graphics/Color.hpp>
#include <cstddef>
#include <cstdint>

// The colour of one frame pixel word; always fully opaque.
inline sf::Color pixelWordToColor(std::uint32_t word) {
    return sf::Color(static_cast<sf::Uint8>(word >> 16), static_cast<sf::Uint8>(word >> 8),
                     static_cast<sf::Uint8>(word), 255);
}

// Writes `count` pixels as R, G, B, 255 byte quadruples into `rgba`, which
// must hold 4 * count bytes. Same result as pixelWordToColor on each word.
void convertFrameToRgba(const std::uint32_t* words, std::size_t count, std::uint8_t* rgba);
