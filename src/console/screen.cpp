// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/screen.h"

#include <cstring>

#include "platform/bios_data_area.h"
#include "platform/pc.h"
#include "platform/text_screen.h"

namespace console {

// Drives the text page through BIOS calls and direct writes to video memory. setUpScreen sets the
// mode, lets detectDisplay choose videoSegment and videoPortBase, and saves the cursor shape that
// restoreScreen puts back. writeText depends on both display values: one addresses the cells, the
// other the status port polled before each write. titleLine, statusLine and legendLine hold whole
// rows ready for writeText.
uint16_t videoSegment = platform::kColourSegment;
uint16_t videoPortBase = platform::kColourPortBase;
uint16_t savedCursorShape = 0;
char titleLine[kLineLength + 1] = {};
char statusLine[kLineLength + 1] = {};
char legendLine[kLineLength + 1] = {};

namespace {

constexpr int kPageCells = kScreenRows * kScreenColumns;

void fillBlanks(char* line) {
    std::memset(line, ' ', kLineLength);
    line[kLineLength] = '\0';
}

// The adapter is not displaying: display disabled or vertical retrace.
void waitForQuietAdapter() {
    platform::CountedPoll poll;
    poll.source = platform::CountedPoll::Source::Port;
    poll.port = uint16_t(videoPortBase + platform::kStatusRegisterOffset);
    poll.mask = platform::kStatusDisplayDisabled | platform::kStatusVerticalRetrace;
    // Either of the two status bits is enough to end the wait.
    poll.test = platform::CountedPoll::Test::NotEqual;
    poll.expected = 0;
    // The bound ends the wait if the status never changes; the result is dropped, so the cell is
    // written in either case.
    poll.bound = kStatusPollLimit;
    (void)platform::pc().countedPoll(poll);
}

}  // namespace

void setVideoMode(uint8_t mode) { platform::pc().biosSetVideoMode(mode); }

void setCursorPosition(ScreenPos position, uint8_t page) {
    platform::pc().biosSetCursorPosition(page, position);
}

uint16_t setCursorShape(uint16_t shape, uint8_t page) {
    // Must be read before the new shape is set, or the caller could not restore the old one.
    const uint16_t previous = platform::pc().biosGetCursorShape(page);
    platform::pc().biosSetCursorShape(shape);
    return previous;
}

void clearWindow(ScreenPos topLeft, ScreenPos bottomRight, uint8_t attribute) {
    const int top = rowOf(topLeft), left = columnOf(topLeft);
    int bottom = rowOf(bottomRight), right = columnOf(bottomRight);
    if (bottom > kScreenRows - 1) bottom = kScreenRows - 1;
    if (right > kScreenColumns - 1) right = kScreenColumns - 1;
    // Also catches a top-left corner off the page: top 30 is greater than the clamped bottom 24.
    if (top > bottom || left > right) return;
    // A scroll by 0 lines makes the BIOS blank the whole window with the attribute.
    platform::pc().biosScrollUp(0, attribute, topLeft, screenPos(uint8_t(bottom), uint8_t(right)));
}

// Text past the last column goes on in the next row and stops at the end of the page.
void writeText(ScreenPos position, const char* text, uint8_t attribute) {
    if (text == nullptr) return;
    const int row = rowOf(position), column = columnOf(position);
    if (row >= kScreenRows || column >= kScreenColumns) return;
    int cell = row * kScreenColumns + column;
    for (const char* p = text; *p != '\0'; ++p) {
        // The byte after the escape becomes the attribute for the rest of this text; neither byte
        // takes up a cell.
        if (*p == kAttributeEscape) {
            ++p;
            // An escape at the very end must stop here, or the loop would step past the
            // terminator.
            if (*p == '\0') return;
            attribute = uint8_t(*p);
            continue;
        }
        if (cell >= kPageCells) return;
        waitForQuietAdapter();
        // The attribute is the high byte. The uint8_t cast keeps a character such as 0xC4 from
        // being sign-extended into it.
        const uint16_t word = uint16_t((uint16_t(attribute) << 8) | uint8_t(*p));
        // Each cell takes two bytes: row 1, column 5 is cell 85, at offset 170.
        platform::pc().writeWord(videoSegment, uint16_t(cell * 2), word);
        ++cell;
    }
}

void detectDisplay() {
    const uint16_t crtcPort = platform::pc().readWord(platform::kBiosDataSegment, platform::kBiosVideoPortOffset);
    if (crtcPort < platform::kColourPortBase) {
        videoSegment = platform::kMonoSegment;
        videoPortBase = platform::kMonoPortBase;
    } else {
        videoSegment = platform::kColourSegment;
        videoPortBase = platform::kColourPortBase;
    }
}

void setUpScreen() {
    // The mode comes first, because setting it also resets the cursor shape and would undo the
    // hiding below.
    setVideoMode(3);
    detectDisplay();
    savedCursorShape = setCursorShape(kHiddenCursor, 0);
    clearWindow(screenPos(1, 0), screenPos(22, 79), AttrWorkArea);
    fillBlanks(statusLine);
    fillBlanks(legendLine);
    fillBlanks(titleLine);
    // Centres the title over the blanks; programTitle may have at most kLineLength characters.
    const size_t length = std::strlen(programTitle);
    std::memcpy(titleLine + (kLineLength - length) / 2, programTitle, length);
}

void drawTitleRows() {
    writeText(screenPos(kBannerTextRow, 0), statusLine, AttrBannerText);
    writeText(screenPos(kTitleRow, 0), titleLine, AttrHighlight);
}

void restoreScreen() {
    clearWindow(screenPos(0, 0), screenPos(24, 79), AttrPlain);
    // Relies on setUpScreen having saved the shape.
    setCursorShape(savedCursorShape, 0);
    setCursorPosition(screenPos(2, 0), 0);
}

void resetScreenState() {
    videoSegment = platform::kColourSegment;
    videoPortBase = platform::kColourPortBase;
    savedCursorShape = 0;
    std::memset(titleLine, 0, sizeof titleLine);
    std::memset(statusLine, 0, sizeof statusLine);
    std::memset(legendLine, 0, sizeof legendLine);
}

}  // namespace console
