// SPDX-License-Identifier: GPL-2.0-or-later
// The screen writer and the video services on the simulated machine.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "devices/pc_board.h"

namespace {

using console_test::ConsoleMachine;
using namespace console;

struct Cell {
    int row, column;
    char character;
    uint8_t attribute;
};

// The text is a std::string so that a row can carry a zero byte in its middle: the row built with
// length 4 would lose its Z if made from the bare literal. The writer gets c_str() and has to stop
// at that zero by itself.
struct WriteCase {
    const char* name;
    ScreenPos position;
    std::string text;
    uint8_t attribute;
    std::vector<Cell> expected;  // cells that must hold these
    int untouchedRow, untouchedColumn;  // a cell that must still be the power-on blank (-1: none)
};

class ScreenWriteText : public ConsoleMachine {};

// Byte 0x01 announces an attribute and the byte after it is the attribute. The literals are split
// after an escape because a hex escape takes in every hex digit that follows: \x34B would be one
// value, too large for a char.
TEST_F(ScreenWriteText, EscapesAndWrapTable) {
    const WriteCase cases[] = {
        {"attribute escape", screenPos(5, 10), "A\x01\x34" "B", 0x13,
         {{5, 10, 'A', 0x13}, {5, 11, 'B', 0x34}}, 5, 12},
        {"escape then terminator ends the text", screenPos(6, 0), "XY\x01", 0x31,
         {{6, 0, 'X', 0x31}, {6, 1, 'Y', 0x31}}, 6, 2},
        {"escape to attribute 0 ends the text", screenPos(7, 0), std::string("Q\x01\0Z", 4), 0x31,
         {{7, 0, 'Q', 0x31}}, 7, 1},
        {"empty text writes nothing", screenPos(8, 0), "", 0x31, {}, 8, 0},
        {"past column 79 goes on at the next row", screenPos(3, 78), "abcd", 0x3F,
         {{3, 78, 'a', 0x3F}, {3, 79, 'b', 0x3F}, {4, 0, 'c', 0x3F}, {4, 1, 'd', 0x3F}}, 4, 2},
        {"escapes take no cell", screenPos(9, 0), "\x01\x34" "a\x01\x3F" "b", 0x13,
         {{9, 0, 'a', 0x34}, {9, 1, 'b', 0x3F}}, 9, 2},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a new machine, since its untouched cell must still show the power-on
        // blank.
        start(sim::SimConfig{});
        writeText(c.position, c.text.c_str(), c.attribute);
        for (const Cell& cell : c.expected) {
            EXPECT_EQ(m->characterAt(cell.row, cell.column), uint8_t(cell.character))
                << "row " << cell.row << " column " << cell.column;
            EXPECT_EQ(m->attributeAt(cell.row, cell.column), cell.attribute)
                << "row " << cell.row << " column " << cell.column;
        }
        // This is the first cell the text should not reach, such as 5,12 after A and B at 5,10 and
        // 5,11. An escape byte or terminator stored as a character would show up here.
        if (c.untouchedRow >= 0) {
            EXPECT_EQ(m->characterAt(c.untouchedRow, c.untouchedColumn), ' ');
            EXPECT_EQ(m->attributeAt(c.untouchedRow, c.untouchedColumn), 0x07);
        }
    }
}

// The page is 25 x 80 cells of two bytes, so the marker bytes at pageEnd are the cell right after
// row 24, column 79. From column 77 three characters fit, and D would land on the markers.
TEST_F(ScreenWriteText, StopsAtTheEndOfThePage) {
    const uint32_t pageEnd = 0xB8000 + 25 * 80 * 2;
    m->setPhysicalByte(pageEnd, 0x5A);
    m->setPhysicalByte(pageEnd + 1, 0x5A);
    writeText(screenPos(24, 77), "ABCDEFGH", 0x31);
    EXPECT_EQ(cells(24, 77, 3), "ABC");
    EXPECT_EQ(m->attributeAt(24, 79), 0x31);
    EXPECT_EQ(m->physicalByte(pageEnd), 0x5A);
    EXPECT_EQ(m->physicalByte(pageEnd + 1), 0x5A);
    EXPECT_EQ(cells(0, 0, 5), "     ");  // nothing wrapped round to the top
}

TEST_F(ScreenWriteText, StartOutsideThePageWritesNothing) {
    const std::string before = page();
    const uint32_t pageEnd = 0xB8000 + 25 * 80 * 2;
    // 24,80 gives the linear cell 24 * 80 + 80 = 2000, exactly the one at pageEnd. Column 200 of
    // row 0 would be linear cell 200, inside the page, so the column has to be checked by itself
    // and not only the resulting offset.
    for (ScreenPos position : {screenPos(25, 0), screenPos(24, 80), screenPos(0, 200), ScreenPos(0xFFFF)}) {
        SCOPED_TRACE(position);
        writeText(position, "outside", 0x31);
        EXPECT_EQ(page(), before);
        EXPECT_EQ(m->physicalByte(pageEnd), 0);
    }
}

TEST_F(ScreenWriteText, NullTextWritesNothing) {
    const std::string before = page();
    writeText(screenPos(1, 1), nullptr, 0x31);
    EXPECT_EQ(page(), before);
}

// An adapter whose status register never shows display disabled or retrace.
class StuckStatusBoard final : public devices::PcBoard {
public:
    StuckStatusBoard() : PcBoard(devices::BoardOptions{}) { powerOn(); }
    // Reads of the status port 0x3DA are counted and answer 0; other ports behave as on the plain
    // board.
    uint8_t inPort(uint16_t port) override {
        if (port == 0x3DA) {
            ++statusReads;
            return 0x00;
        }
        return PcBoard::inPort(port);
    }
    uint64_t statusReads = 0;

protected:
    void charge(uint64_t ns) override { setTime(nowNs() + ns); }
    void waitForKey() override { putKey(0x1C0D); }
    void idlePoll(uint64_t nextEventNs) override { setTime(nextEventNs); }
    void writeStdout(const char*, size_t) override {}
    const char* environment(const char*) override { return nullptr; }
    std::tm wallClock(uint64_t) const override {
        std::tm t{};
        t.tm_year = 95;
        t.tm_mday = 1;
        t.tm_hour = 12;
        return t;
    }
};

// Two characters cost exactly two full poll limits, so a time-out on the first cell does not
// shorten the wait for the second. In row 2 the O lies at offset 320, the K at 322 and the K's
// attribute at 323.
TEST(ScreenStatusPoll, GivesUpAfterTheLimitAndStoresAnyway) {
    StuckStatusBoard board;
    platform::installPc(&board);
    resetConsoleState();
    writeText(screenPos(2, 0), "OK", 0x31);
    EXPECT_EQ(board.physicalByte(0xB8000 + 2 * 160), 'O');
    EXPECT_EQ(board.physicalByte(0xB8000 + 2 * 160 + 2), 'K');
    EXPECT_EQ(board.physicalByte(0xB8000 + 2 * 160 + 3), 0x31);
    EXPECT_EQ(board.statusReads, 2 * uint64_t(kStatusPollLimit));
    // The board is a local of this test, so it is uninstalled before it goes out of scope.
    platform::installPc(nullptr);
}

class ScreenDisplay : public ConsoleMachine {};

TEST_F(ScreenDisplay, BiosPortWordChoosesTheTextPage) {
    // The last two rows pin the boundary: 0x3D0 still counts as colour, and 0x3CF, one less, as
    // monochrome.
    struct {
        uint16_t crtcPort;
        uint16_t segment, portBase;
    } const cases[] = {
        {0x3D4, 0xB800, 0x3D0},
        {0x3B4, 0xB000, 0x3B0},
        {0x3D0, 0xB800, 0x3D0},
        {0x3CF, 0xB000, 0x3B0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crtcPort);
        m->writeWord(0x0040, 0x0063, c.crtcPort);
        detectDisplay();
        EXPECT_EQ(videoSegment, c.segment);
        EXPECT_EQ(videoPortBase, c.portBase);
    }
}

TEST_F(ScreenDisplay, MonochromeMachineGetsAllOutput) {
    sim::SimConfig config;
    config.monochrome = true;
    start(config);
    setUpScreen();
    EXPECT_EQ(videoSegment, 0xB000);
    EXPECT_EQ(videoPortBase, 0x3B0);
    writeText(screenPos(4, 3), "mono", 0x13);
    EXPECT_EQ(cells(4, 3, 4), "mono");
    EXPECT_EQ(m->physicalByte(0xB0000 + 4 * 160 + 6), 'm');
    EXPECT_EQ(m->physicalByte(0xB8000 + 4 * 160 + 6), 0);  // colour memory untouched

    // The reset goes back to the colour values although this machine is still monochrome, so the
    // display must be detected again before any further output.
    resetConsoleState();
    EXPECT_EQ(videoSegment, 0xB800);
    EXPECT_EQ(videoPortBase, 0x3D0);
}

TEST_F(ScreenDisplay, SetUpClearsWorkAreaAndHidesCursor) {
    const uint16_t shapeBefore = m->cursorShape();
    setUpScreen();
    EXPECT_EQ(savedCursorShape, shapeBefore);
    EXPECT_EQ(m->cursorShape(), kHiddenCursor);
    for (int row = 1; row <= 22; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cells(row, 0, 80), std::string(80, ' '));
        EXPECT_EQ(attributeMismatch(row, 0, 80, 0x13), -1);
    }
    EXPECT_EQ(m->attributeAt(0, 0), 0x07);   // title row not drawn yet
    EXPECT_EQ(m->attributeAt(23, 0), 0x07);

    // The title has 28 characters; 26 blanks on each side fill the row of 80.
    const std::string title = "Moravel TestP   Version 1.21";
    EXPECT_EQ(std::string(titleLine), std::string(26, ' ') + title + std::string(26, ' '));
    EXPECT_EQ(std::string(statusLine), std::string(80, ' '));
    EXPECT_EQ(std::string(legendLine), std::string(80, ' '));

    drawTitleRows();
    EXPECT_EQ(m->screenRow(0), std::string(titleLine));
    EXPECT_EQ(attributeMismatch(0, 0, 80, 0x31), -1);
    EXPECT_EQ(m->screenRow(23), std::string(80, ' '));
    EXPECT_EQ(attributeMismatch(23, 0, 80, 0x3F), -1);
}

// The former cursor shape can come back because setUpScreen() saved it, so that call has to come
// first. The legend gives row 24 something to blank as well.
TEST_F(ScreenDisplay, RestoreLeavesBlankGreyScreenAndFormerCursor) {
    const uint16_t shapeBefore = m->cursorShape();
    setUpScreen();
    drawTitleRows();
    writeText(screenPos(24, 0), "legend", 0x31);
    restoreScreen();
    for (int row = 0; row < 25; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cells(row, 0, 80), std::string(80, ' '));
        EXPECT_EQ(attributeMismatch(row, 0, 80, 0x07), -1);
    }
    EXPECT_EQ(m->cursorShape(), shapeBefore);
    EXPECT_EQ(m->cursorPosition(), 0x0200);
}

// setCursorShape() returns the shape it replaces: first the power-on 0x0607, then the 0x0D0E just
// set. A position packs the row in the high byte, so 12,34 becomes 0x0C22.
TEST_F(ScreenDisplay, CursorServices) {
    EXPECT_EQ(setCursorShape(0x0D0E, 0), 0x0607);
    EXPECT_EQ(setCursorShape(0x0607, 0), 0x0D0E);
    setCursorPosition(screenPos(12, 34), 0);
    EXPECT_EQ(m->cursorPosition(), 0x0C22);
}

TEST_F(ScreenDisplay, ClearWindowIsClippedToThePage) {
    writeText(screenPos(19, 79), "x", 0x31);
    // The corner is cut back to row 24, column 79, leaving rows 20 to 24 and columns 70 to 79.
    // Unclipped, a line up to column 96 would run on into the next row in memory. The x at 19,79
    // and column 69 lie just outside the window and must survive.
    clearWindow(screenPos(20, 70), ScreenPos(0x3060), 0x13);  // bottom-right row 48, column 96
    for (int row = 20; row < 25; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(attributeMismatch(row, 70, 10, 0x13), -1);
        EXPECT_EQ(m->attributeAt(row, 69), 0x07);
    }
    EXPECT_EQ(m->characterAt(19, 79), 'x');
    const std::string before = page();
    clearWindow(screenPos(25, 0), screenPos(30, 79), 0x13);  // wholly below the page
    EXPECT_EQ(page(), before);
}

}  // namespace
