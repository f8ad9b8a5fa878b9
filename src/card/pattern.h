// SPDX-License-Identifier: GPL-2.0-or-later
// The one-colour frame buffer fill and the card's pixel format: a luma byte per pixel (bit 0
// always 0) and two signed colour differences per group of four pixels, spread two bits a word.
#pragma once

#include <cstdint>

namespace card {

inline constexpr int pixelGroupWords = 4;

struct PixelGroup {
    uint16_t word[pixelGroupWords];
};

struct Colour {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

// Four pixels into one group: per-pixel luma, colour differences averaged over the four.
PixelGroup convertPixelGroup(const Colour (&pixels)[pixelGroupWords]);
// One flat colour (four equal pixels).
PixelGroup colourToPixelGroup(uint8_t blue, uint8_t green, uint8_t red);

// Paints the whole window with one colour; register 0x20 ends as found. Always returns 1.
int16_t fillFrameBuffer(uint8_t blue, uint8_t green, uint8_t red);

// Register 0x20 reads the fill makes while waiting for the freeze before it goes on anyway.
inline constexpr uint32_t fillFreezePollLimit = 65536;

}  // namespace card
