// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal_colours.h"

#include "devices/cp437.h"

namespace host {

short cursesColour(int pcColour) {
    // PC colours keep blue in bit 0 and red in bit 2, curses the reverse: 1 becomes 4, 6 becomes
    // 3.
    static constexpr short kMap[8] = {kCursesBlack, kCursesBlue,    kCursesGreen,  kCursesCyan,
                                      kCursesRed,   kCursesMagenta, kCursesYellow, kCursesWhite};
    // The mask drops the bright bit, so cellColours can pass a whole foreground nibble.
    return kMap[pcColour & 7];
}

CellColours cellColours(uint8_t attribute, int colours) {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    const bool bright = (fg & 0x08) != 0;
    CellColours c;
    c.background = cursesColour(bg);
    // Attribute 0x0C gives 1 + 8 = 9 with 16 colours; with 8 it stays 1 and bold carries the
    // brightness.
    c.foreground = short(cursesColour(fg) + (bright && colours >= 16 ? 8 : 0));
    c.bold = bright && colours < 16;
    return c;
}

MonoStyle monoStyle(uint8_t attribute) {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    MonoStyle m;
    m.underline = (fg & 0x07) == 4 && bg != 4;  // red: a failure
    m.bold = (fg & 0x08) != 0 || m.underline;
    // Bit 1 is set in backgrounds 2, 3, 6 and 7; 0x74 is underlined instead of reversed.
    m.reverse = (bg & 0x02) != 0 && !m.underline;  // green, cyan, brown, light grey
    return m;
}

NarrowGlyph narrowGlyph(uint8_t c) {
    // 0xB3 to 0xDA, the code page's box drawing; double lines as the single ones.
    static constexpr char kLines[] = "xuuukkuxkjjjk" "mvwtqnttmlvwtqnv" "vwwmmllnnjl";
    // 40 characters and the terminating null make 41.
    static_assert(sizeof kLines == 0xDA - 0xB3 + 2, "one line-drawing key per box character");
    NarrowGlyph g;
    g.lineDrawing = c >= 0xB3 && c <= 0xDA ? kLines[c - 0xB3] : 0;
    g.ascii = devices::cp437Ascii(c);
    return g;
}

int ColourPairs::pairFor(short foreground, short background, bool& fresh) {
    fresh = false;
    // Returns before the table, where 0 must keep meaning unallocated.
    if (foreground == kCursesWhite && background == kCursesBlack) return 0;
    if (foreground < 0 || foreground > 15 || background < 0 || background > 15) return 0;
    short& slot = pairOf_[foreground * 16 + background];
    if (slot != 0) return slot;
    // The slot stays 0, and pairs already given out keep their numbers.
    if (next_ >= pairCount_) return 0;
    slot = short(next_++);
    fresh = true;
    return slot;
}

}  // namespace host
