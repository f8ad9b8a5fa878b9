// SPDX-License-Identifier: GPL-2.0-or-later
// List boxes, frames, banners, the key legend and test numbers in titles, drawn on the
// simulated machine's text page.
#include "console/boxes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console_fixture.h"

namespace {

using console_test::ConsoleMachine;
using namespace console;

// Code page 437 line-drawing characters, kept as one-character strings so that an expected row can
// be put together with + and compared with what cells() returns.
const std::string kTopLeft(1, char(0xDA)), kTopRight(1, char(0xBF));
const std::string kBottomLeft(1, char(0xC0)), kBottomRight(1, char(0xD9));
const std::string kVertical(1, char(0xB3));
std::string horizontal(int n) { return std::string(size_t(n), char(0xC4)); }

// The second entry is the longest with 46 characters, so the box is 48 wide with its borders. The
// empty strings are real entries that take up a row each; only the nullptr ends the list.
const char* const kFinishedBox[] = {
    "",
    " *** Finished - press any key to continue *** ",
    " Start: 21/12/95, 10:41 ",
    " End:   21/12/95, 18:41 ",
    "",
    nullptr,
};

// Three entries, the longest 10 characters: a box of 12 columns and 5 rows.
const char* const kThreeTen[] = {"0123456789", "ab", "abcdef", nullptr};
// Ten entries, the first 20 characters long: a box of 22 columns and 12 rows, big enough to run
// into the page's edges.
const char* const kTwenty[] = {"aaaaaaaaaaaaaaaaaaaa", "a", "a", "a", "a", "a", "a", "a", "a", "a", nullptr};
const char* const kEmpty[] = {nullptr};
// Two entries without any text, as opposed to kEmpty, which has no entries at all.
const char* const kBlankEntries[] = {"", "", nullptr};
const char* const kShort[] = {"ab", "c", nullptr};

// One call of drawListBox with the width it must return and the corners it must leave in
// lastBoxTopLeft and lastBoxBottomRight.
struct GeometryCase {
    const char* name;
    const char* const* entries;
    ScreenPos position;
    const char* title;
    uint8_t flags;
    int16_t width;  // returned
    ScreenPos topLeft, bottomRight;
};

class BoxesListBox : public ConsoleMachine {};

// The low half of the flags says what the position means: 1 the centre, 4 the last text cell,
// otherwise the top left corner. Centring takes half the entry count and half the text width off
// the position: for the end-of-run box row 12 - 5/2 = 10 and column 40 - 46/2 = 17. With 4, the
// text ending at row 10, column 40 puts the lower corner at 11, 41 and the upper one at 7, 30. The
// clamped case would start at row 2 - 5 = -3 and column 3 - 10 = -7.
TEST_F(BoxesListBox, GeometryTable) {
    const GeometryCase cases[] = {
        {"end-of-run box, centred on row 12 column 40", kFinishedBox, screenPos(12, 40), nullptr, 0x11,
         48, screenPos(10, 17), screenPos(16, 64)},
        {"menu corner", kThreeTen, screenPos(2, 1), nullptr, 0x22, 12, screenPos(2, 1), screenPos(6, 12)},
        {"no flags: corner", kThreeTen, screenPos(2, 1), nullptr, 0x00, 12, screenPos(2, 1), screenPos(6, 12)},
        {"position is the last text cell", kThreeTen, screenPos(10, 40), nullptr, 0x04, 12,
         screenPos(7, 30), screenPos(11, 41)},
        {"centre wins over end", kThreeTen, screenPos(10, 40), nullptr, 0x05, 12, screenPos(9, 35),
         screenPos(13, 46)},
        {"end wins over corner", kThreeTen, screenPos(10, 40), nullptr, 0x06, 12, screenPos(7, 30),
         screenPos(11, 41)},
        {"title wider than the entries", kShort, screenPos(5, 5), "A longer title", 0x22, 16,
         screenPos(5, 5), screenPos(8, 20)},
        {"centred near the corner is clamped to the page", kTwenty, screenPos(2, 3), nullptr, 0x01, 22,
         screenPos(0, 0), screenPos(11, 21)},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine for each case, so that no corner character left by an earlier box can
        // satisfy the checks.
        start(sim::SimConfig{});
        EXPECT_EQ(drawListBox(c.entries, c.position, c.title, 0x13, c.flags), c.width);
        EXPECT_EQ(lastBoxTopLeft, c.topLeft);
        EXPECT_EQ(lastBoxBottomRight, c.bottomRight);
        const int top = rowOf(c.topLeft), left = columnOf(c.topLeft);
        const int bottom = rowOf(c.bottomRight), right = columnOf(c.bottomRight);
        EXPECT_EQ(m->characterAt(top, left), 0xDA);
        EXPECT_EQ(m->characterAt(top, right), 0xBF);
        EXPECT_EQ(m->characterAt(bottom, left), 0xC0);
        EXPECT_EQ(m->characterAt(bottom, right), 0xD9);
        EXPECT_EQ(m->characterAt(top + 1, left), 0xB3);
        EXPECT_EQ(m->characterAt(top + 1, right), 0xB3);
    }
}

TEST_F(BoxesListBox, EndOfRunBoxIsCentredLineByLine) {
    // Flag 0x10 centres each entry by itself: the start line has 24 characters, which leaves (46 -
    // 24) / 2 = 11 blanks on either side.
    ASSERT_EQ(drawListBox(kFinishedBox, screenPos(12, 40), nullptr, 0x31, 0x11), 48);
    EXPECT_EQ(cells(10, 17, 48), kTopLeft + horizontal(46) + kTopRight);
    EXPECT_EQ(cells(11, 17, 48), kVertical + std::string(46, ' ') + kVertical);
    EXPECT_EQ(cells(12, 17, 48), kVertical + kFinishedBox[1] + kVertical);
    EXPECT_EQ(cells(13, 17, 48), kVertical + std::string(11, ' ') + kFinishedBox[2] + std::string(11, ' ') + kVertical);
    EXPECT_EQ(cells(16, 17, 48), kBottomLeft + horizontal(46) + kBottomRight);
    // The whole box, borders included, has the one attribute, while columns 16 and 65 just outside
    // keep the page's 0x07.
    for (int row = 10; row <= 16; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(attributeMismatch(row, 17, 48, 0x31), -1);
        EXPECT_EQ(m->attributeAt(row, 16), 0x07);
        EXPECT_EQ(m->attributeAt(row, 65), 0x07);
    }
    EXPECT_EQ(m->attributeAt(17, 17), 0x07);
}

// The high half of the flags places the text: 0x10 centred, 0x40 right, otherwise left. The
// combined values fix the precedence: 0x50 centres although the right flag is set, and 0x60 goes
// right although 0x20 is set.
TEST_F(BoxesListBox, TextFlagsPlaceEachLine) {
    struct {
        uint8_t flags;
        const char* row2;  // "ab" in a 10-wide box
    } const cases[] = {
        {0x20, "ab        "}, {0x00, "ab        "}, {0x10, "    ab    "},
        {0x40, "        ab"}, {0x50, "    ab    "}, {0x60, "        ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.flags));
        drawListBox(kThreeTen, screenPos(4, 0), nullptr, 0x13, c.flags);
        // The box starts on row 4, so its first entry is on row 5 and "ab", the second, on row 6.
        EXPECT_EQ(cells(6, 0, 12), kVertical + c.row2 + kVertical);
    }
}

// The inside is 10 wide, so a title of 4 leaves 3 line characters on each side. The title takes no
// row of its own: the first entry follows directly below.
TEST_F(BoxesListBox, TitleIsCentredInTheTopBorder) {
    drawListBox(kThreeTen, screenPos(2, 1), "Menu", 0x13, 0x22);
    EXPECT_EQ(cells(2, 1, 12), kTopLeft + horizontal(3) + "Menu" + horizontal(3) + kTopRight);
    EXPECT_EQ(cells(3, 1, 12), kVertical + "0123456789" + kVertical);
}

TEST_F(BoxesListBox, NothingToShowDrawsNothing) {
    // Draws a real box first, to give the page and the remembered corners a known state that the
    // calls below must leave alone.
    drawListBox(kThreeTen, screenPos(2, 1), nullptr, 0x13, 0x22);
    const std::string before = page();
    EXPECT_EQ(drawListBox(kEmpty, screenPos(12, 40), "Title", 0x13, 0x11), 0);
    EXPECT_EQ(drawListBox(nullptr, screenPos(12, 40), "Title", 0x13, 0x11), 0);
    // Entries without text and no title give a width of zero, which counts as nothing to show even
    // though the list has two entries.
    EXPECT_EQ(drawListBox(kBlankEntries, screenPos(12, 40), nullptr, 0x13, 0x11), 0);
    EXPECT_EQ(drawListBox(kBlankEntries, screenPos(12, 40), "", 0x13, 0x11), 0);
    EXPECT_EQ(page(), before);
    EXPECT_EQ(lastBoxTopLeft, screenPos(2, 1));  // the last box drawn is still the one to clear
    EXPECT_EQ(lastBoxBottomRight, screenPos(6, 12));
}

// The 100 characters are cut to 78, which with the borders fills the 80 columns. The right-aligned
// short entry is placed against the cut width: 73 blanks and 5 letters.
TEST_F(BoxesListBox, EntryWiderThanThePageIsCut) {
    const std::string wide(100, 'x');
    const char* const entries[] = {"short", wide.c_str(), nullptr};
    EXPECT_EQ(drawListBox(entries, screenPos(3, 0), nullptr, 0x13, 0x40), 80);
    EXPECT_EQ(cells(3, 0, 80), kTopLeft + horizontal(78) + kTopRight);
    EXPECT_EQ(cells(4, 0, 80), kVertical + std::string(73, ' ') + "short" + kVertical);
    EXPECT_EQ(cells(5, 0, 80), kVertical + std::string(78, 'x') + kVertical);
    EXPECT_EQ(cells(6, 0, 80), kBottomLeft + horizontal(78) + kBottomRight);
    EXPECT_EQ(lastBoxBottomRight, screenPos(6, 79));
}

// The box needs 12 rows but only rows 20 to 24 are left. Row 24 therefore shows the fourth entry
// instead of a bottom border, and the remembered corner is the last row drawn, so that a later
// clear stays on the page.
TEST_F(BoxesListBox, BoxReachingPastTheLastRowStopsThere) {
    const std::string before = page();
    EXPECT_EQ(drawListBox(kTwenty, screenPos(20, 0), nullptr, 0x13, 0x22), 22);
    EXPECT_EQ(m->characterAt(20, 0), 0xDA);
    EXPECT_EQ(cells(24, 0, 22), kVertical + "a" + std::string(19, ' ') + kVertical);
    // page() has two bytes a cell, so a row is 160 bytes and this compares rows 0 to 19.
    EXPECT_EQ(page().substr(0, 20 * 160), before.substr(0, 20 * 160));  // nothing wrapped to the top
    EXPECT_EQ(lastBoxBottomRight, screenPos(24, 21));
}

TEST_F(BoxesListBox, BoxPastTheRightEdgeIsCutThere) {
    // Corner at column 60, 40 wide: each row stops at column 79 instead of running on at column
    // 0 of the row below (where clearLastBox would never clear it).
    const std::string before = page();
    const char* const entries[] = {"an entry that does not fit in the row", nullptr};
    // The entry has 37 characters, so the width returned is the uncut 39, although just 20 columns
    // fit. The title is centred in those 39: 16 line characters after the corner put it at column
    // 77, where "edg" is all that fits.
    EXPECT_EQ(drawListBox(entries, screenPos(2, 60), "edge", 0x13, 0x22), 39);
    EXPECT_EQ(cells(2, 60, 20), kTopLeft + horizontal(16) + "edg");  // the title centred in the whole box
    EXPECT_EQ(cells(3, 60, 20), kVertical + std::string("an entry that does "));
    EXPECT_EQ(cells(4, 60, 20), kBottomLeft + horizontal(19));
    EXPECT_EQ(lastBoxBottomRight, screenPos(4, 79));
    // Row 5 is looked at too, since a bottom border running on from row 4 would show up there.
    for (int row = 2; row <= 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(page().substr(size_t(row) * 160, 120), before.substr(size_t(row) * 160, 120));  // columns 0-59
    }
    clearLastBox(0x13);
    for (int row = 2; row <= 4; ++row) EXPECT_EQ(attributeMismatch(row, 60, 20, 0x13), -1);
}

// Takes no position: the area comes from the corners that drawListBox left behind, borders
// included. Column 13 and row 7, just outside, must keep their attribute.
TEST_F(BoxesListBox, ClearLastBoxRemovesIt) {
    drawListBox(kThreeTen, screenPos(2, 1), "Menu", 0x31, 0x22);
    clearLastBox(0x13);
    for (int row = 2; row <= 6; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cells(row, 1, 12), std::string(12, ' '));
        EXPECT_EQ(attributeMismatch(row, 1, 12, 0x13), -1);
        EXPECT_EQ(m->attributeAt(row, 13), 0x07);
    }
    EXPECT_EQ(m->attributeAt(7, 1), 0x07);
}

class BoxesFrame : public ConsoleMachine {};

// A frame attribute of 0 means no border and no title, even when a title is given. The whole
// rectangle, edge cells included, is blanked in the inside attribute.
TEST_F(BoxesFrame, AttributeZeroOnlyClears) {
    writeText(screenPos(6, 6), "old", 0x31);
    drawFrame(screenPos(5, 5), screenPos(10, 20), "Title", 0x13, 0);
    for (int row = 5; row <= 10; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cells(row, 5, 16), std::string(16, ' '));
        EXPECT_EQ(attributeMismatch(row, 5, 16, 0x13), -1);
    }
    EXPECT_EQ(m->attributeAt(4, 5), 0x07);
    EXPECT_EQ(m->attributeAt(5, 21), 0x07);
}

// The last two arguments are the attributes of the inside and of the frame. The old text checks
// that the inside is really blanked, not just recoloured.
TEST_F(BoxesFrame, FrameWithTitleAndClearedInside) {
    writeText(screenPos(6, 6), "old", 0x31);
    drawFrame(screenPos(5, 5), screenPos(9, 16), "Ab", 0x13, 0x3F);
    EXPECT_EQ(cells(5, 5, 12), kTopLeft + horizontal(4) + "Ab" + horizontal(4) + kTopRight);
    for (int row = 6; row <= 8; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cells(row, 5, 12), kVertical + std::string(10, ' ') + kVertical);
        EXPECT_EQ(m->attributeAt(row, 5), 0x3F);
        EXPECT_EQ(m->attributeAt(row, 16), 0x3F);
        EXPECT_EQ(attributeMismatch(row, 6, 10, 0x13), -1);
    }
    EXPECT_EQ(cells(9, 5, 12), kBottomLeft + horizontal(10) + kBottomRight);
    EXPECT_EQ(attributeMismatch(9, 5, 12, 0x3F), -1);
}

// Columns 5 to 10 leave 4 cells between the corners; the title loses its tail there rather than
// the corner, and column 11 stays blank.
TEST_F(BoxesFrame, TitleIsCutToTheFrame) {
    drawFrame(screenPos(5, 5), screenPos(8, 10), "Much too long", 0x13, 0x3F);
    EXPECT_EQ(cells(5, 5, 6), kTopLeft + "Much" + kTopRight);
    EXPECT_EQ(m->characterAt(5, 11), ' ');
}

// When the frame spans columns 0 to 79, its top and bottom lines run through to the last column;
// the rows between still have their right side at column 79.
TEST_F(BoxesFrame, FullWidthHasNoRightCorners) {
    drawFrame(screenPos(3, 0), screenPos(8, 79), nullptr, 0x13, 0x3F);
    EXPECT_EQ(cells(3, 0, 80), kTopLeft + horizontal(79));
    EXPECT_EQ(cells(8, 0, 80), kBottomLeft + horizontal(79));
    for (int row = 4; row <= 7; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cells(row, 0, 80), kVertical + std::string(78, ' ') + kVertical);
    }
    EXPECT_EQ(m->attributeAt(9, 0), 0x07);
}

TEST_F(BoxesFrame, WidthPastThePageIsCutAtTheEdge) {
    // Left column 5, right column 90: the rows stop at column 79 instead of running on.
    drawFrame(screenPos(3, 5), screenPos(6, 90), "Wide", 0x13, 0x3F);
    // Unlike in a list box, the title is centred in the visible part: 75 columns less 4 letters
    // leave 71, so 35 cells stand before it, the corner among them, and 36 after.
    EXPECT_EQ(cells(3, 5, 75), kTopLeft + horizontal(34) + "Wide" + horizontal(36));
    EXPECT_EQ(cells(6, 5, 75), kBottomLeft + horizontal(74));
    // Had the rows run on, columns 80 to 90 would have landed at the start of the row below; for
    // the bottom line on row 6 that is row 7.
    for (int row = 4; row <= 7; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cells(row, 0, 5), "     ");
        EXPECT_EQ(m->attributeAt(row, 0), 0x07);
    }
    EXPECT_EQ(m->characterAt(4, 5), 0xB3);
    EXPECT_EQ(m->characterAt(4, 79), ' ');  // the right column is off the page
    EXPECT_EQ(m->attributeAt(4, 79), 0x13);
}

// Clearing and framing stop at different rows: the inside is cleared down to row 24, but the sides
// end at row 23 and no bottom line is drawn. So the legend's first letter survives in column 0,
// where the frame's side would be.
TEST_F(BoxesFrame, BottomBelowThePageLeavesTheLastRows) {
    writeText(screenPos(24, 0), "legend", 0x31);
    drawFrame(screenPos(20, 0), screenPos(30, 10), nullptr, 0x13, 0x3F);
    EXPECT_EQ(m->characterAt(20, 0), 0xDA);
    for (int row = 21; row <= 23; ++row) EXPECT_EQ(cells(row, 0, 11), kVertical + std::string(9, ' ') + kVertical);
    EXPECT_EQ(cells(24, 0, 11), "l          ");  // the inside is cleared, the frame stops above row 24
    EXPECT_EQ(m->attributeAt(24, 0), 0x31);
    EXPECT_EQ(attributeMismatch(24, 1, 9, 0x13), -1);
}

// Row and column are limited separately, to 0-24 and 0-79. From row 24, column 64 the move by 30
// columns and 5 rows would reach 94 and 29, and gives 79 and 24.
TEST(BoxesOffsetPosition, Table) {
    struct {
        ScreenPos position;
        int16_t columns, rows;
        ScreenPos expected;
    } const cases[] = {
        {screenPos(12, 40), -23, -2, screenPos(10, 17)},
        {screenPos(10, 40), 5, 3, screenPos(13, 45)},
        {screenPos(0, 0), 0, 0, screenPos(0, 0)},
        {screenPos(1, 5), -10, -3, screenPos(0, 0)},     // would go negative
        {screenPos(24, 64), 30, 5, screenPos(24, 79)},   // would leave the page
        {screenPos(3, 0), -1, 0, screenPos(3, 0)},        // no borrow from the row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.position << " " << std::dec << c.columns << ","
                                        << c.rows);
        EXPECT_EQ(offsetPosition(c.position, c.columns, c.rows), c.expected);
    }
}

class BoxesBanner : public ConsoleMachine {};

// Of the 80 columns the text gets 78, which leaves a blank at each end. The changing letters show
// which part of the text was kept; a text of one repeated letter would not.
TEST_F(BoxesBanner, LongTextShowsItsFirst78Centred) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += char('A' + i % 26);
    showBanner("", text.c_str(), 0x3F);
    EXPECT_EQ(cells(23, 0, 80), " " + text.substr(0, 78) + " ");
    EXPECT_EQ(attributeMismatch(23, 0, 80, 0x3F), -1);
    EXPECT_EQ(cells(22, 0, 80), std::string(80, ' '));
    // An empty title leaves its row in 0x13, while a title that is shown colours the whole row
    // 0x39, as the next test checks.
    EXPECT_EQ(attributeMismatch(22, 0, 80, 0x13), -1);
    EXPECT_EQ(m->attributeAt(24, 0), 0x07);
}

// An odd remainder puts the extra blank on the right: 80 - 27 = 53 splits into 26 and 27, and 80 -
// 9 = 71 into 35 and 36.
TEST_F(BoxesBanner, TitleAndTextCentred) {
    showBanner(" T0101 - Port address test ", "Step text", 0x34);
    EXPECT_EQ(cells(22, 0, 80), std::string(26, ' ') + " T0101 - Port address test " + std::string(27, ' '));
    EXPECT_EQ(attributeMismatch(22, 0, 80, 0x39), -1);
    EXPECT_EQ(cells(23, 0, 80), std::string(35, ' ') + "Step text" + std::string(36, ' '));
    EXPECT_EQ(attributeMismatch(23, 0, 80, 0x34), -1);
}

TEST_F(BoxesBanner, EmptyBannerClearsBothRows) {
    showBanner("Title", "Text", 0x34);
    // The text row takes the banner's attribute even without text; the title row falls back to
    // 0x13. Null pointers are accepted like empty strings.
    showBanner("", "", 0x3F);
    EXPECT_EQ(cells(22, 0, 80), std::string(80, ' '));
    EXPECT_EQ(attributeMismatch(22, 0, 80, 0x13), -1);
    EXPECT_EQ(cells(23, 0, 80), std::string(80, ' '));
    EXPECT_EQ(attributeMismatch(23, 0, 80, 0x3F), -1);
    showBanner(nullptr, nullptr, 0x3F);
    EXPECT_EQ(attributeMismatch(22, 0, 80, 0x13), -1);
}

// The title has 88 characters. The 8 beyond the row must not appear on row 23, which holds the
// text line.
TEST_F(BoxesBanner, TitleOverEightyIsCutAtTheRow) {
    const std::string title = std::string(80, 'T') + "overflow";
    showBanner(title.c_str(), "x", 0x3F);
    EXPECT_EQ(cells(22, 0, 80), std::string(80, 'T'));
    EXPECT_EQ(cells(23, 0, 80), std::string(39, ' ') + "x" + std::string(40, ' '));
    EXPECT_EQ(attributeMismatch(23, 0, 80, 0x3F), -1);
}

class BoxesLegend : public ConsoleMachine {};

// The legend is built from the mask's bits and centred: 0x1D gives 38 characters, so it starts at
// (80 - 38) / 2 = 21. Setting bit 0x02 as well adds the F1 item, and the 49 characters start at
// 15. Bit 0x80 has no item. For an empty legend the 40 only splits the blanks of the expected row.
TEST_F(BoxesLegend, MaskTable) {
    struct {
        uint8_t mask;
        std::string legend;
        int column;
    } const cases[] = {
        {0x1D, "ESC:Exit   F2:Rept   F3:Next   F4:Prev", 21},
        {0x1F, "ESC:Exit   F1:Pause   F2:Rept   F3:Next   F4:Prev", 15},
        {0x61, "ESC:Exit   \x18\x19:Choose   \x11\xD9:Do", 26},
        {0x40, "\x11\xD9:Do", 37},
        {0x80, "", 40},
        {0x00, "", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mask));
        // Fills the row first, so that a cell the legend fails to overwrite shows up as '#'.
        writeText(screenPos(24, 0), std::string(80, '#').c_str(), 0x07);
        showKeyLegend(c.mask);
        const std::string row = std::string(size_t(c.column), ' ') + c.legend +
                                std::string(80 - size_t(c.column) - c.legend.size(), ' ');
        EXPECT_EQ(cells(24, 0, 80), row);
        EXPECT_EQ(std::string(legendLine), row);
        EXPECT_EQ(attributeMismatch(24, 0, 80, 0x31), -1);
    }
}

// The four characters after the first T or t become two digits of test number and two of step,
// whatever stood there; test 3, step 12 gives 0312. The letter keeps its case. Patching stops at
// the end of the string, so "xT12" has room for the 04 alone.
TEST(BoxesPatchTestNumber, Table) {
    struct {
        const char* title;
        int16_t test, step;
        const char* expected;
    } const cases[] = {
        {" T0100 - Port address test ", 1, 5, " T0105 - Port address test "},
        {" T0100 - Port address test ", 17, 0, " T1700 - Port address test "},
        {" t9999 lower case", 3, 12, " t0312 lower case"},
        {"no such mark", 1, 1, "no such mark"},
        {"Test T0000", 12, 1, "T1201T0000"},  // the first T wins, whatever follows it
        {"xT12", 4, 7, "xT04"},                      // a short title keeps its terminator
        {"T", 4, 7, "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        char title[64];
        std::strcpy(title, c.title);
        // Fills the rest of the array behind the terminator with '?'. The check of the first of
        // these bytes below then catches a write past the end, which a string comparison would not
        // see.
        std::memset(title + std::strlen(title) + 1, '?', sizeof title - std::strlen(title) - 1);
        patchTestNumber(title, c.test, c.step);
        EXPECT_STREQ(title, c.expected);
        EXPECT_EQ(title[std::strlen(c.title) + 1], '?');
    }
}

}  // namespace
