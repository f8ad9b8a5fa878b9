// SPDX-License-Identifier: GPL-2.0-or-later
// T11: the overlay side of the card. A group of three demonstrations: the display window moved
// over a 4 x 4 grid of the window as found, the colour key stepped through the sixteen text
// colours over colour blocks on the screen, and the shift clock start swept over a blue fill.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

inline constexpr int t11ColourKeyCount = 16;
// The palette register index of each text colour 0..15 in the standard VGA text palette.
inline constexpr uint8_t colourKeySeries[t11ColourKeyCount] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
};

console::ActionCode displayWindowTest(int16_t passes, int16_t wait, int16_t index);  // T1101
console::ActionCode colourKeyingTest(int16_t passes, int16_t wait, int16_t index);   // T1102
console::ActionCode shiftClockTest(int16_t passes, int16_t wait, int16_t index);     // T1103

console::ActionCode t11DisplayControlTest(int16_t passes, int16_t wait);

void resetT11State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t11Descriptor;

}  // namespace diagnostics
