// SPDX-License-Identifier: GPL-2.0-or-later
// The shapes everything besides the title row is drawn with: framed list boxes, frames around a
// window, the two-row banner above the legend, the key legend, and the test number in titles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/screen.h"

namespace console {

// Code page 437, single line.
inline constexpr char kBoxTopLeft = char(0xDA);
inline constexpr char kBoxTopRight = char(0xBF);
inline constexpr char kBoxBottomLeft = char(0xC0);
inline constexpr char kBoxBottomRight = char(0xD9);
inline constexpr char kBoxHorizontal = char(0xC4);
inline constexpr char kBoxVertical = char(0xB3);

// List box flags. Within each group the first bit listed that is set wins.
inline constexpr uint8_t BoxCentreOnPosition = 0x01;  // position is the centre
inline constexpr uint8_t BoxEndAtPosition = 0x04;     // position is the last cell of the text area
inline constexpr uint8_t BoxCornerAtPosition = 0x02;  // position is the top-left corner (default)
inline constexpr uint8_t BoxTextCentred = 0x10;
inline constexpr uint8_t BoxTextRight = 0x40;
inline constexpr uint8_t BoxTextLeft = 0x20;  // default

// Key legend items by mask bit.
inline constexpr uint8_t LegendEsc = 0x01;
inline constexpr uint8_t LegendF1 = 0x02;
inline constexpr uint8_t LegendF2 = 0x04;
inline constexpr uint8_t LegendF3 = 0x08;
inline constexpr uint8_t LegendF4 = 0x10;
inline constexpr uint8_t LegendArrows = 0x20;
inline constexpr uint8_t LegendEnter = 0x40;
inline constexpr uint8_t LegendMenu = 0x61;     // Esc, arrows, Enter
inline constexpr uint8_t LegendRunning = 0x1F;  // Esc, F1..F4
inline constexpr uint8_t LegendResult = 0x1D;   // Esc, F2, F3, F4

inline constexpr size_t kBoxLineLength = 82;   // frame, 80 columns, frame
inline constexpr size_t kMaxBoxTextWidth = 78;  // text columns inside a full-width box
inline constexpr size_t kBannerTextLength = 78;

extern char boxLine[kBoxLineLength + 1];
extern ScreenPos lastBoxTopLeft;
extern ScreenPos lastBoxBottomRight;

// Returns the box width including both frame columns, or 0 when nothing was drawn (no entries,
// or nothing to show). Entries wider than 78 are cut, and so is a box at the page's right edge.
int16_t drawListBox(const char* const* entries, ScreenPos position, const char* title,
                    uint8_t attribute, uint8_t flags);
void clearLastBox(uint8_t attribute);
void drawFrame(ScreenPos topLeft, ScreenPos bottomRight, const char* title, uint8_t attribute,
               uint8_t frameAttribute);
// The result is clamped to the page (row 0..24, column 0..79).
ScreenPos offsetPosition(ScreenPos position, int16_t columnOffset, int16_t rowOffset);
void showBanner(const char* title, const char* text, uint8_t attribute);
void showKeyLegend(uint8_t mask);
// Writes test and step (0..99 each) as four digits after the first 'T' or 't' of the title.
void patchTestNumber(char* title, int16_t test, int16_t step);

void resetBoxesState();

}  // namespace console
