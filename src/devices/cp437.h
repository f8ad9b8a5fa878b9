// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's code page 437 as Unicode: what a character byte of the text page looks like.
// Both machines use it: the host to draw the terminal, the simulated machine for its screen trace.
#pragma once

#include <cstdint>
#include <string>

namespace devices {

// 256 entries, indexed by the character byte. 0x00 is shown as a blank, 0x01-0x1F and 0x7F as
// the glyphs the adapter's character generator draws for them.
const char32_t* cp437ToUnicode();

inline char32_t cp437Glyph(uint8_t c) { return cp437ToUnicode()[c]; }

// A printable ASCII stand-in for one character byte (0x20-0x7E as they are).
char cp437Ascii(uint8_t c);

// The glyph of one character byte, UTF-8 encoded.
std::string cp437ToUtf8(uint8_t c);

// A code point as UTF-8 (1 to 4 bytes); code points beyond U+10FFFF give U+FFFD.
std::string utf8Encode(char32_t cp);

}  // namespace devices
