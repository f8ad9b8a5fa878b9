// SPDX-License-Identifier: GPL-2.0-or-later
// How the text page's cells look on a terminal: attribute bytes as curses colours and colour
// pairs, the styles that tell the screen's roles apart without colours, and the code page's
// glyphs where the locale is not UTF-8. Pure functions, tested without a terminal.
#pragma once

#include <cstdint>

namespace host {

// Curses colour numbers (the ANSI order curses uses); bright colours are these + 8.
inline constexpr short kCursesBlack = 0;
inline constexpr short kCursesRed = 1;
inline constexpr short kCursesGreen = 2;
inline constexpr short kCursesYellow = 3;
inline constexpr short kCursesBlue = 4;
inline constexpr short kCursesMagenta = 5;
inline constexpr short kCursesCyan = 6;
inline constexpr short kCursesWhite = 7;

// How one attribute byte is drawn on a terminal with `colours` colours (COLORS): foreground
// 0-15 from the low nibble, background 0-7 from bits 4-6 (bit 7, blink, is not shown). With
// fewer than 16 colours a bright foreground is its dark colour drawn bold.
struct CellColours {
    short foreground;
    short background;
    bool bold;
    bool operator==(const CellColours&) const = default;
};
CellColours cellColours(uint8_t attribute, int colours);

// PC colour 0-7 (black, blue, green, cyan, red, magenta, brown, light grey) as a curses colour.
short cursesColour(int pcColour);

// Colour pairs handed out as combinations appear. Light grey on black is pair 0 (curses' own
// default pair), so the 64 combinations of an 8-colour terminal fit its 64 pairs.
class ColourPairs {
public:
    explicit ColourPairs(int pairCount) : pairCount_(pairCount) {}
    // The pair for fg on bg; `fresh` is set when the caller must define it (init_pair). When the
    // terminal's pairs are used up the combination falls back to pair 0.
    int pairFor(short foreground, short background, bool& fresh);

private:
    static constexpr int kCombinations = 16 * 16;
    int pairCount_;
    int next_ = 1;
    short pairOf_[kCombinations] = {};  // 0: not allocated yet (or the default pair)
};

// How an attribute byte is told apart on a terminal without colours: the light backgrounds
// (green, cyan, brown, light grey: the title, legend and banner rows, the selected entry) in
// reverse video, bright foregrounds in bold, red text (failures) in bold and underlined.
struct MonoStyle {
    bool reverse;
    bool bold;
    bool underline;
    bool operator==(const MonoStyle&) const = default;
};
MonoStyle monoStyle(uint8_t attribute);

// A character byte where the locale is not UTF-8: a VT100 line-drawing character (ncurses'
// alternate character set key, e.g. 'l' for the upper left corner; 0 for none), else ASCII.
struct NarrowGlyph {
    char lineDrawing;
    char ascii;
};
NarrowGlyph narrowGlyph(uint8_t c);

// True when a BIOS cursor shape hides the cursor (bit 5 of the start line, e.g. 0x2020).
inline bool cursorHidden(uint16_t shape) { return (shape & 0x2000) != 0; }

}  // namespace host
