// SPDX-License-Identifier: GPL-2.0-or-later
// T15: the two video devices on the card's I2C bus. A group of three demonstrations: the input
// source switch and the PAL/NTSC format of the decoder (0x8A), and four colour controls of the
// colour device (0x88) stepped against a still colour band in the frame buffer.
#pragma once

#include <cstdint>

#include "card/data_segment.h"
#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

// The band line lives in the program's data segment (the block move needs a real address):
// the first offset after the card layer's area.
inline constexpr uint16_t t15BandLineOffset = card::cardDataEnd;
inline constexpr uint16_t t15BandLineSize = 888;  // 880 bytes of colour groups, 8 bytes of 0
inline constexpr uint16_t t15BandLineFilled = 880;
static_assert(t15BandLineOffset == 0x2000);
static_assert(uint32_t(t15BandLineOffset) + t15BandLineSize <= 0x10000);

// Where the band sits in the window, and its shape.
inline constexpr uint32_t t15BandOffset = 0x2F218;
inline constexpr int t15BandLines = 180;
inline constexpr uint32_t t15BandPitch = 2048;

inline constexpr int t15ColourControlCount = 4;
// Current level index (0..2) of each colour control; 1 is the resting level.
extern uint8_t colourLevelState[t15ColourControlCount];

// One colour control of device 0x88 to a level (0x00..0xFF); the device takes it as level >> 2.
void writeColourControl(uint8_t subaddress, uint8_t level);
// The whole frame buffer white, then 180 lines of the colour band.
void drawColourBand();

console::ActionCode changeSourceTest(int16_t passes, int16_t wait, int16_t index);   // T1501
console::ActionCode sourceFormatTest(int16_t passes, int16_t wait, int16_t index);   // T1502
console::ActionCode colourControlTest(int16_t passes, int16_t wait, int16_t index);  // T1503

console::ActionCode t15InputSourceTest(int16_t passes, int16_t wait);

void resetT15State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t15Descriptor;

}  // namespace diagnostics
