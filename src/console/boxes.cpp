// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/boxes.h"

#include <algorithm>
#include <cstring>

namespace console {

// Draws list boxes, frames, the two-row banner and the key legend as lines of text handed to
// writeText. Box and frame rows are built one at a time in the shared boxLine: buildRule fills the
// row, place lays text over it, and it must be written out before the next row is built.
// drawListBox also records its corners in lastBoxTopLeft and lastBoxBottomRight, which
// clearLastBox uses later; drawFrame leaves them alone. The banner works in local buffers, the
// legend in the legendLine of the screen code.
char boxLine[kBoxLineLength + 1] = {};
ScreenPos lastBoxTopLeft = 0;
ScreenPos lastBoxBottomRight = 0;

namespace {

constexpr int kLastRow = kScreenRows - 1;
constexpr int kLastColumn = kScreenColumns - 1;

struct LegendItem {
    uint8_t bit;
    const char* text;
};
// The table order is the order on screen, whatever the order of the bits in the mask.
constexpr LegendItem kLegendItems[] = {
    {LegendEsc, "ESC:Exit"},
    {LegendF1, "F1:Pause"},
    {LegendF2, "F2:Rept"},
    {LegendF3, "F3:Next"},
    {LegendF4, "F4:Prev"},
    {LegendArrows, "\x18\x19:Choose"},
    {LegendEnter, "\x11\xD9:Do"},
};

// A null title or text counts as empty, so callers need no check of their own.
size_t textLength(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

// Clamps while the values are still int; narrowed first, a row of -1 would become 255 and end up
// at the bottom instead of the top.
ScreenPos clampedPos(int row, int column) {
    return screenPos(uint8_t(std::clamp(row, 0, kLastRow)), uint8_t(std::clamp(column, 0, kLastColumn)));
}

// Copies at most count characters of text into line at start, never past limit (exclusive).
void place(char* line, int start, int limit, const char* text, size_t count) {
    // The line must already be filled and terminated: place writes no blanks and no terminator of
    // its own.
    if (start < 0) start = 0;
    for (size_t i = 0; i < count && text[i] != '\0' && start + int(i) < limit; ++i) {
        line[start + int(i)] = text[i];
    }
}

// Corner, width fill characters, corner (no second corner when hasRight is false), in boxLine.
void buildRule(char left, char fill, char right, int width, bool hasRight) {
    // The clamp keeps the terminator inside boxLine, which has one byte more than kBoxLineLength.
    width = std::clamp(width, 0, int(kBoxLineLength));
    std::memset(boxLine, fill, size_t(width));
    boxLine[width] = '\0';
    if (width == 0) return;
    boxLine[0] = left;
    if (hasRight) boxLine[width - 1] = right;
}

// A row of boxLine at row, column left, cut at the page's right edge: past column 79 writeText
// would go on at the next row, outside the box.
void writeBoxRow(int row, int left, uint8_t attribute) {
    // The cut is made in boxLine itself: at left 70, a row of 20 keeps 10 characters.
    if (left < kScreenColumns) boxLine[std::min(std::strlen(boxLine), size_t(kScreenColumns - left))] = '\0';
    writeText(screenPos(uint8_t(row), uint8_t(left)), boxLine, attribute);
}

}  // namespace

ScreenPos offsetPosition(ScreenPos position, int16_t columnOffset, int16_t rowOffset) {
    // The sums are made in int, so column 3 with offset -5 gives -2 and is clamped to 0.
    return clampedPos(int(rowOf(position)) + rowOffset, int(columnOf(position)) + columnOffset);
}

int16_t drawListBox(const char* const* entries, ScreenPos position, const char* title,
                    uint8_t attribute, uint8_t flags) {
    // The text width is that of the longest entry or of the title, whichever is wider.
    size_t width = textLength(title);
    int count = 0;
    if (entries != nullptr) {
        for (; entries[count] != nullptr && count < INT16_MAX; ++count) {
            width = std::max(width, std::strlen(entries[count]));
        }
    }
    // Returns before the corners are recorded, so clearLastBox still refers to the box drawn
    // before.
    if (count == 0 || width == 0) return 0;
    if (width + 2 > size_t(kScreenColumns)) width = kMaxBoxTextWidth;
    const int w = int(width);

    ScreenPos corner = position;
    // With w 20 and 5 entries, a position at row 12, column 40 puts the corner at row 10, column
    // 30.
    if (flags & BoxCentreOnPosition) {
        corner = offsetPosition(position, int16_t(-(w / 2)), int16_t(-(count / 2)));
    } else if (flags & BoxEndAtPosition) {
        // The corner lies w columns and count rows before the last text cell: row 20, column 50
        // with w 10 and 3 entries gives row 17, column 40, and text in rows 18 to 20, columns 41
        // to 50.
        corner = offsetPosition(position, int16_t(-w), int16_t(-std::min(count, int(INT16_MAX))));
    }
    lastBoxTopLeft = corner;
    const int top = rowOf(corner), left = columnOf(corner);

    buildRule(kBoxTopLeft, kBoxHorizontal, kBoxTopRight, w + 2, true);
    // The title overwrites part of the top rule. With w 10, a title of 4 starts at (12 - 4) / 2 =
    // 4; the limit w + 1 spares the right corner.
    if (const size_t titleLength = std::min(textLength(title), width); titleLength > 0) {
        place(boxLine, (w + 2 - int(titleLength)) / 2, w + 1, title, titleLength);
    }
    writeBoxRow(top, left, attribute);

    // Entries that would fall below the last row of the page are left out.
    for (int i = 0; i < count && top + 1 + i <= kLastRow; ++i) {
        const size_t length = std::min(std::strlen(entries[i]), width);
        int start = 0;
        if (flags & BoxTextCentred) {
            start = (w - int(length)) / 2;
        } else if (flags & BoxTextRight) {
            start = w - int(length);
        }
        // Rebuilt for each entry, or the end of a longer entry would show behind a shorter one.
        buildRule(kBoxVertical, ' ', kBoxVertical, w + 2, true);
        place(boxLine, 1 + start, w + 1, entries[i], length);
        writeBoxRow(top + 1 + i, left, attribute);
    }

    // A box too tall for the page gets no bottom rule, and its recorded corner is clamped to the
    // page.
    const int bottom = top + count + 1;
    if (bottom <= kLastRow) {
        buildRule(kBoxBottomLeft, kBoxHorizontal, kBoxBottomRight, w + 2, true);
        writeBoxRow(bottom, left, attribute);
    }
    lastBoxBottomRight = clampedPos(bottom, left + w + 1);
    // This is the full width, even when writeBoxRow cut the rows at the page edge.
    return int16_t(w + 2);
}

// The recorded corners include the frame and stay set, so a second call clears the same area.
void clearLastBox(uint8_t attribute) { clearWindow(lastBoxTopLeft, lastBoxBottomRight, attribute); }

void drawFrame(ScreenPos topLeft, ScreenPos bottomRight, const char* title, uint8_t attribute,
               uint8_t frameAttribute) {
    // Without a frame attribute the whole area is cleared, border cells included, and the title is
    // not shown.
    if (frameAttribute == 0) {
        clearWindow(topLeft, bottomRight, attribute);
        return;
    }
    const int top = rowOf(topLeft), left = columnOf(topLeft);
    const int bottom = rowOf(bottomRight), right = columnOf(bottomRight);
    // Needs at least one cell inside the frame. With bottom 0, bottom - 1 would narrow to 255,
    // which clearWindow takes as the last row.
    if (bottom - top >= 2 && right - left >= 2) {
        clearWindow(screenPos(uint8_t(top + 1), uint8_t(left + 1)),
                    screenPos(uint8_t(bottom - 1), uint8_t(right - 1)), attribute);
    }
    if (top > kLastRow || left > kLastColumn || right < left) return;

    // A frame that reaches the last column or beyond is cut at the page edge and has no
    // right-hand corners.
    int w = right - left + 1;
    // Columns 0 to 79 give w 80 and no right corners; columns 1 to 79 give w 79 and keep them.
    const bool hasRight = !(w > kLastColumn || right > kLastColumn);
    if (!hasRight) w = kScreenColumns - left;

    buildRule(kBoxTopLeft, kBoxHorizontal, kBoxTopRight, w, hasRight);
    // Two columns stay free for the corners; the max keeps a frame one column wide from giving a
    // negative length.
    if (const int titleLength = int(std::min(textLength(title), size_t(std::max(w - 2, 0))));
        titleLength > 0) {
        place(boxLine, (w - titleLength) / 2, w, title, size_t(titleLength));
    }
    writeText(topLeft, boxLine, frameAttribute);

    const char vertical[] = {kBoxVertical, '\0'};
    for (int row = top + 1; row < bottom && row < kLastRow; ++row) {
        if (left <= kLastColumn) writeText(screenPos(uint8_t(row), uint8_t(left)), vertical, frameAttribute);
        if (right <= kLastColumn) writeText(screenPos(uint8_t(row), uint8_t(right)), vertical, frameAttribute);
    }

    if (bottom <= kLastRow) {
        buildRule(kBoxBottomLeft, kBoxHorizontal, kBoxBottomRight, w, hasRight);
        writeText(screenPos(uint8_t(bottom), uint8_t(left)), boxLine, frameAttribute);
    }
}

void showBanner(const char* title, const char* text, uint8_t attribute) {
    char first[kLineLength + 1];
    char second[kLineLength + 1];
    // Both rows are padded with blanks to full length, so a shorter banner wipes out a longer one.
    std::memset(first, ' ', kLineLength);
    std::memset(second, ' ', kLineLength);
    first[kLineLength] = second[kLineLength] = '\0';

    const size_t titleLength = textLength(title);
    if (titleLength > 0) {
        // A title wider than the row is cut at its right edge.
        const int start = std::max((int(kLineLength) - int(std::min(titleLength, kLineLength))) / 2, 0);
        place(first, start, int(kLineLength), title, kLineLength);
    }
    const size_t length = std::min(textLength(text), kBannerTextLength);
    if (length > 0) place(second, (int(kLineLength) - int(length)) / 2, int(kLineLength), text, length);

    writeText(screenPos(kBannerTitleRow, 0), first, titleLength > 0 ? AttrBannerTitle : AttrWorkArea);
    writeText(screenPos(kBannerTextRow, 0), second, attribute);
}

void showKeyLegend(uint8_t mask) {
    std::memset(legendLine, ' ', kLineLength);
    legendLine[kLineLength] = '\0';

    char legend[kLineLength + 1] = {};
    size_t length = 0;
    for (const LegendItem& item : kLegendItems) {
        if (!(mask & item.bit)) continue;
        // The separator goes before every item but the first. LegendMenu gives items of 8, 9 and 5
        // characters and two separators of 3, 28 in all.
        const char* parts[] = {length > 0 ? "   " : "", item.text};
        for (const char* part : parts) {
            // The length limit leaves the last byte of legend at zero, as its terminator.
            for (; *part != '\0' && length < kLineLength; ++part) legend[length++] = *part;
        }
    }
    place(legendLine, int(kLineLength - length) / 2, int(kLineLength), legend, length);
    writeText(screenPos(kLegendRow, 0), legendLine, AttrHighlight);
}

// Edits the title in place: test 7, step 12 turns "T0000" into "T0712". The first 't' counts even
// inside a word, so the mark must come before any other.
void patchTestNumber(char* title, int16_t test, int16_t step) {
    if (title == nullptr) return;
    char* mark = title;
    while (*mark != '\0' && *mark != 'T' && *mark != 't') ++mark;
    if (*mark == '\0') return;
    // Values outside 0..99 are clamped, since each has just two digits: 123 is shown as 99.
    const int t = std::clamp(int(test), 0, 99), s = std::clamp(int(step), 0, 99);
    const char digits[4] = {char('0' + t / 10), char('0' + t % 10), char('0' + s / 10), char('0' + s % 10)};
    // A short title keeps its terminator.
    for (int i = 0; i < 4 && mark[1 + i] != '\0'; ++i) mark[1 + i] = digits[i];
}

void resetBoxesState() {
    std::memset(boxLine, 0, sizeof boxLine);
    lastBoxTopLeft = 0;
    lastBoxBottomRight = 0;
}

}  // namespace console
