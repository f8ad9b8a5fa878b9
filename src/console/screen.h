// SPDX-License-Identifier: GPL-2.0-or-later
// The 80 x 25 text screen: direct writes into text video memory, the BIOS video services, the
// screen layout and its attributes, and the program's three full-width text lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text_screen.h"

namespace console {

// Row (0..24) in the high byte, column (0..79) in the low byte.
using ScreenPos = uint16_t;

// The PC's text screen (platform/text_screen.h).
using platform::kScreenRows;
using platform::kScreenColumns;
inline constexpr size_t kLineLength = 80;  // titleLine, statusLine, legendLine (plus terminator)

constexpr ScreenPos screenPos(uint8_t row, uint8_t column) {
    return ScreenPos((uint16_t(row) << 8) | column);
}
constexpr uint8_t rowOf(ScreenPos position) { return uint8_t(position >> 8); }
constexpr uint8_t columnOf(ScreenPos position) { return uint8_t(position & 0xFF); }

// Attributes: background in bits 4..6, foreground in bits 0..3.
inline constexpr uint8_t AttrWorkArea = 0x13;     // cyan on blue: work area, boxes, menu entries
inline constexpr uint8_t AttrHighlight = 0x31;    // blue on cyan: title, legend, selected entry
inline constexpr uint8_t AttrBannerText = 0x3F;   // bright white on cyan: banner text, "Test OK!"
inline constexpr uint8_t AttrBannerTitle = 0x39;  // light blue on cyan
inline constexpr uint8_t AttrFailure = 0x34;      // red on cyan
inline constexpr uint8_t AttrPlain = 0x07;        // light grey on black: after the program ends

// Screen rows with a fixed role.
inline constexpr uint8_t kTitleRow = 0;
inline constexpr uint8_t kBannerTitleRow = 22;
inline constexpr uint8_t kBannerTextRow = 23;
inline constexpr uint8_t kLegendRow = 24;

// In writeText texts: the byte after it is the attribute of the characters that follow.
inline constexpr char kAttributeEscape = 0x01;

// Reads of the status register before a character is stored anyway (an adapter whose status
// bits never come must not hang the program).
inline constexpr uint32_t kStatusPollLimit = 65536;

inline constexpr uint16_t kHiddenCursor = 0x2020;
// The version is the build's project version (TESTMV_VERSION), the one source of every version text.
inline constexpr const char* programTitle = "Moravel TestP   Version " TESTMV_VERSION;

extern uint16_t videoSegment;
extern uint16_t videoPortBase;
extern uint16_t savedCursorShape;
extern char titleLine[kLineLength + 1];
extern char statusLine[kLineLength + 1];
extern char legendLine[kLineLength + 1];

void setVideoMode(uint8_t mode);
void setCursorPosition(ScreenPos position, uint8_t page);
// Returns the shape the cursor had before.
uint16_t setCursorShape(uint16_t shape, uint8_t page);
// Blanks the window with the attribute; the corners are clipped to the page.
void clearWindow(ScreenPos topLeft, ScreenPos bottomRight, uint8_t attribute);
// Text past column 79 goes on at the next row; nothing is written past the end of row 24, and a
// start outside the page writes nothing.
void writeText(ScreenPos position, const char* text, uint8_t attribute);
void detectDisplay();
void setUpScreen();
void drawTitleRows();
void restoreScreen();

void resetScreenState();

}  // namespace console
