// SPDX-License-Identifier: GPL-2.0-or-later
// Attribute bytes as terminal colours, and the colour pairs they are drawn with.
#include "host/terminal_colours.h"

#include <gtest/gtest.h>

#include <set>

#include "console/screen.h"
#include "devices/cp437.h"

namespace {

using host::CellColours;

struct ColourCase {
    uint8_t attribute;
    int colours;
    CellColours expected;
};

constexpr short kBlack = host::kCursesBlack, kRed = host::kCursesRed, kGreen = host::kCursesGreen,
                kYellow = host::kCursesYellow, kBlue = host::kCursesBlue, kMagenta = host::kCursesMagenta,
                kCyan = host::kCursesCyan, kWhite = host::kCursesWhite;

const ColourCase kCases[] = {
    // The program's own attributes on a 16-colour terminal.
    {0x13, 16, {kCyan, kBlue, false}},
    {0x31, 16, {kBlue, kCyan, false}},
    {0x3F, 16, {kWhite + 8, kCyan, false}},
    {0x39, 16, {kBlue + 8, kCyan, false}},
    {0x34, 16, {kRed, kCyan, false}},
    {0x07, 16, {kWhite, kBlack, false}},
    // The same bright foregrounds on 8 colours: the dark colour in bold.
    {0x3F, 8, {kWhite, kCyan, true}},
    {0x39, 8, {kBlue, kCyan, true}},
    {0x13, 8, {kCyan, kBlue, false}},
    // PC order is not curses order: brown is yellow, and the bright ones follow.
    {0x06, 256, {kYellow, kBlack, false}},
    {0x0E, 256, {kYellow + 8, kBlack, false}},
    {0x25, 16, {kMagenta, kGreen, false}},
    {0x42, 16, {kGreen, kRed, false}},
    {0x70, 16, {kBlack, kWhite, false}},
    {0x08, 16, {kBlack + 8, kBlack, false}},
    {0x08, 8, {kBlack, kBlack, true}},
    // Bit 7 (blink) is not a background colour.
    {0x9F, 16, {kWhite + 8, kBlue, false}},
    {0xF0, 16, {kBlack, kWhite, false}},
};

TEST(TerminalColour, AttributeToColours) {
    for (const ColourCase& c : kCases) {
        const CellColours got = host::cellColours(c.attribute, c.colours);
        EXPECT_EQ(got, c.expected) << std::hex << "attribute 0x" << int(c.attribute) << std::dec << " on "
                                   << c.colours << " colours: got fg " << got.foreground << " bg "
                                   << got.background << " bold " << got.bold;
    }
}

TEST(TerminalColour, PcColourOrder) {
    const short expected[8] = {kBlack, kBlue, kGreen, kCyan, kRed, kMagenta, kYellow, kWhite};
    for (int pc = 0; pc < 8; ++pc) EXPECT_EQ(host::cursesColour(pc), expected[pc]) << pc;
}

// An 8-colour terminal has 64 pairs, pair 0 fixed as light grey on black: all 64 combinations
// of 8 foregrounds on 8 backgrounds must still get pairs of their own.
TEST(TerminalColour, EightColourTerminalFitsEveryCombination) {
    host::ColourPairs pairs(64);
    std::set<int> used;
    for (short bg = 0; bg < 8; ++bg) {
        for (short fg = 0; fg < 8; ++fg) {
            bool fresh = false;
            const int pair = pairs.pairFor(fg, bg, fresh);
            EXPECT_LT(pair, 64);
            EXPECT_EQ(fresh, pair != 0) << fg << " on " << bg;
            EXPECT_TRUE(used.insert(pair).second) << "pair " << pair << " given twice";
        }
    }
    EXPECT_EQ(used.size(), 64u);
}

TEST(TerminalColour, PairsAreReusedAndDefinedOnce) {
    host::ColourPairs pairs(256);
    bool fresh = false;
    const int first = pairs.pairFor(kCyan, kBlue, fresh);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(pairs.pairFor(kCyan, kBlue, fresh), first);
    EXPECT_FALSE(fresh);
    EXPECT_NE(pairs.pairFor(kBlue, kCyan, fresh), first);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(pairs.pairFor(kWhite, kBlack, fresh), 0);
    EXPECT_FALSE(fresh);
}

// Out of pairs (or colours out of range): the default pair rather than a pair the terminal lacks.
TEST(TerminalColour, NoPairsLeftFallsBackToTheDefault) {
    host::ColourPairs pairs(3);
    bool fresh = false;
    EXPECT_EQ(pairs.pairFor(kRed, kBlack, fresh), 1);
    EXPECT_EQ(pairs.pairFor(kGreen, kBlack, fresh), 2);
    EXPECT_EQ(pairs.pairFor(kBlue, kBlack, fresh), 0);
    EXPECT_FALSE(fresh);
    EXPECT_EQ(pairs.pairFor(16, kBlack, fresh), 0);
    EXPECT_EQ(pairs.pairFor(kRed, -1, fresh), 0);
}

TEST(TerminalColour, CursorShapeHidesByStartLineBit5) {
    EXPECT_TRUE(host::cursorHidden(0x2020));
    EXPECT_TRUE(host::cursorHidden(0x2607));
    EXPECT_FALSE(host::cursorHidden(0x0607));
    EXPECT_FALSE(host::cursorHidden(0x000F));
}

// Without colours each of the program's roles still looks different from the work area and
// from each other: selected entry, title and legend rows, banner text, failure text.
TEST(TerminalMono, RolesStayApart) {
    using host::MonoStyle;
    struct Role {
        const char* what;
        uint8_t attribute;
        MonoStyle style;
    };
    const Role roles[] = {
        {"work area", console::AttrWorkArea, {false, false, false}},
        {"title, legend, selected entry", console::AttrHighlight, {true, false, false}},
        {"banner text", console::AttrBannerText, {true, true, false}},
        {"banner title", console::AttrBannerTitle, {true, true, false}},
        {"failure", console::AttrFailure, {false, true, true}},
        {"after the program", console::AttrPlain, {false, false, false}},
    };
    for (const Role& r : roles) {
        EXPECT_EQ(host::monoStyle(r.attribute), r.style) << r.what;
    }
    // The highlight must differ from the work area it moves over, and a failure from the banner
    // text it replaces.
    EXPECT_NE(host::monoStyle(console::AttrHighlight), host::monoStyle(console::AttrWorkArea));
    EXPECT_NE(host::monoStyle(console::AttrFailure), host::monoStyle(console::AttrBannerText));
    // Dark backgrounds are never reverse: the whole work area must not be.
    for (int bg : {0, 1, 4, 5}) EXPECT_FALSE(host::monoStyle(uint8_t(bg << 4 | 0x07)).reverse) << bg;
    for (int bg : {2, 3, 6, 7}) EXPECT_TRUE(host::monoStyle(uint8_t(bg << 4 | 0x01)).reverse) << bg;
}

// Outside UTF-8: box characters as the line-drawing set (double lines as single), the rest ASCII.
TEST(TerminalNarrow, BoxesAsLineDrawingOthersAsAscii) {
    struct Glyph {
        uint8_t c;
        char lineDrawing;
        char ascii;
    };
    const Glyph glyphs[] = {
        {0xDA, 'l', '+'}, {0xBF, 'k', '+'}, {0xC0, 'm', '+'}, {0xD9, 'j', '+'},  // single corners
        {0xC9, 'l', '+'}, {0xBB, 'k', '+'}, {0xC8, 'm', '+'}, {0xBC, 'j', '+'},  // double corners
        {0xC4, 'q', '-'}, {0xCD, 'q', '='}, {0xB3, 'x', '|'}, {0xBA, 'x', '|'},
        {0xC3, 't', '+'}, {0xB4, 'u', '+'}, {0xC2, 'w', '+'}, {0xC1, 'v', '+'}, {0xC5, 'n', '+'},
        {0xCE, 'n', '+'}, {0xB5, 'u', '+'}, {0xD1, 'w', '+'},
        {0x18, 0, '^'}, {0x19, 0, 'v'}, {0x1A, 0, '>'}, {0x1B, 0, '<'}, {0x10, 0, '>'}, {0x11, 0, '<'},
        {0x1E, 0, '^'}, {0x1F, 0, 'v'}, {0xDB, 0, '#'}, {0xDC, 0, '#'}, {0xB0, 0, ':'}, {0xB1, 0, '#'},
        {0x82, 0, 'e'}, {0x00, 0, ' '}, {0xFF, 0, ' '}, {'A', 0, 'A'}, {'~', 0, '~'},
    };
    for (const Glyph& g : glyphs) {
        const host::NarrowGlyph got = host::narrowGlyph(g.c);
        EXPECT_EQ(got.lineDrawing, g.lineDrawing) << std::hex << int(g.c);
        EXPECT_EQ(got.ascii, g.ascii) << std::hex << int(g.c);
    }
}

// Every byte has a printable stand-in, and exactly the box characters a line-drawing one.
TEST(TerminalNarrow, EveryByteHasAPrintableStandIn) {
    for (int c = 0; c < 256; ++c) {
        const char a = devices::cp437Ascii(uint8_t(c));
        EXPECT_GE(a, 0x20) << std::hex << c;
        EXPECT_LT(a, 0x7F) << std::hex << c;
        if (c >= 0x20 && c < 0x7F) {
            EXPECT_EQ(a, char(c));
        }
        const bool box = c >= 0xB3 && c <= 0xDA;
        EXPECT_EQ(host::narrowGlyph(uint8_t(c)).lineDrawing != 0, box) << std::hex << c;
        if (box) {
            EXPECT_NE(std::string("jklmnqtuvwx").find(host::narrowGlyph(uint8_t(c)).lineDrawing),
                      std::string::npos);
        }
    }
}

}  // namespace
