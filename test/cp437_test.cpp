// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Checks the code page 437 table and the UTF-8 encoder behind it. Sampled rows give each glyph
// both as a code point and as UTF-8, so a wrong table entry and a wrong encoding fail on separate
// lines. Two sweeps then cover the printable ASCII range and bytes 1 to 255, and the last test
// feeds the encoder directly.
struct GlyphCase {
    uint8_t byte;
    char32_t glyph;
    const char* utf8;
};

// The glyphs the screens are drawn with, the control-range glyphs and both ends of the table.
const GlyphCase kGlyphCases[] = {
    {0x00, U' ', " "},      {0x01, U'☺', "☺"},      {0x07, U'•', "•"},      {0x0A, U'◙', "◙"},
    {0x10, U'►', "►"},      {0x11, U'◄', "◄"},      {0x18, U'↑', "↑"},      {0x19, U'↓', "↓"},
    {0x1A, U'→', "→"},      {0x1B, U'←', "←"},      {0x1F, U'▼', "▼"},      {0x20, U' ', " "},
    {0x41, U'A', "A"},      {0x5C, U'\\', "\\"},    {0x7E, U'~', "~"},      {0x7F, U'⌂', "⌂"},
    {0x80, U'Ç', "Ç"},      {0x9E, U'₧', "₧"},      {0xB0, U'░', "░"},      {0xB3, U'│', "│"},
    {0xBA, U'║', "║"},      {0xBF, U'┐', "┐"},      {0xC0, U'└', "└"},      {0xC4, U'─', "─"},
    {0xC5, U'┼', "┼"},      {0xC9, U'╔', "╔"},      {0xCD, U'═', "═"},      {0xD9, U'┘', "┘"},
    {0xDA, U'┌', "┌"},      {0xDB, U'█', "█"},      {0xDC, U'▄', "▄"},      {0xDF, U'▀', "▀"},
    {0xE0, U'α', "α"},      {0xE6, U'µ', "µ"},      {0xF8, U'°', "°"},      {0xFE, U'■', "■"},
    {0xFF, U'\u00A0', "\xC2\xA0"},
};

TEST(Cp437, KnownGlyphs) {
    for (const auto& c : kGlyphCases) {
        // The int cast makes the byte print as a hex number; a uint8_t would stream as a
        // character.
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
        EXPECT_EQ(devices::cp437Glyph(c.byte), c.glyph);
        EXPECT_EQ(devices::cp437ToUtf8(c.byte), c.utf8);
    }
}

TEST(Cp437, PrintableAsciiIsItself) {
    // Stops before 0x7F, which maps to ⌂ and not to its ASCII control code.
    for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(devices::cp437Glyph(uint8_t(b)), char32_t(b)) << b;
}

// A shifted row in the table would show as a duplicate or a misplaced glyph.
TEST(Cp437, EveryByteButZeroHasItsOwnGlyph) {
    std::set<char32_t> seen;
    // Byte 0 is left out because it shares U+0020 with byte 0x20; 0xFF stays distinct as U+00A0.
    for (int b = 1; b < 256; ++b) {
        const char32_t g = devices::cp437Glyph(uint8_t(b));
        EXPECT_NE(g, 0u) << b;
        EXPECT_TRUE(seen.insert(g).second) << "duplicate glyph at byte " << b;
    }
    // Index 256 is one past the last glyph, so the table needs 257 entries, ending in a zero.
    EXPECT_EQ(devices::cp437ToUnicode()[256], 0u);
}

TEST(Cp437, Utf8EncodingLengths) {
    // One case per encoded length, then two invalid code points, above U+10FFFF and a surrogate,
    // which must both give U+FFFD (EF BF BD). 0x7FF is the largest two-byte value: 0xC0|0x1F is
    // DF, 0x80|0x3F is BF.
    const struct {
        char32_t cp;
        const char* utf8;
    } cases[] = {
        {0x41, "A"},
        {0x7FF, "\xDF\xBF"},
        {0x2500, "\xE2\x94\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xD800, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(devices::utf8Encode(c.cp), c.utf8) << std::hex << uint32_t(c.cp);
}

}  // namespace
