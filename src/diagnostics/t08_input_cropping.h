// SPDX-License-Identifier: GPL-2.0-or-later
// T08: the card's input crop logic, shown to the operator on the overlay: crop enable, capture
// inside or outside the window, and a crop window that shrinks step by step. Demonstrations:
// no verdict; every register changed is written back.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

// Register 0x21, the four window edges (low | high << 8) and register 0x30.
struct CropState {
    uint8_t control = 0;
    uint16_t xStart = 0;
    uint16_t yStart = 0;
    uint16_t xEnd = 0;
    uint16_t yEnd = 0;
    uint8_t extra = 0;
};

// Reads 0x21, then each edge low register before high (xStart, yStart, xEnd, yEnd), then 0x30.
void saveCropState(CropState& state);
// Writes 0x21, 0x22 to 0x29 (low, then high byte of each edge), then 0x30.
void restoreCropState(const CropState& state);

// Per-step shrink of the crop window test, applied to both edges.
inline constexpr uint16_t t0803StepX = 0x24;
inline constexpr uint16_t t0803StepY = 0x18;

// Sub-tests. The first two always run ten steps; the crop window test runs ten a pass.
console::ActionCode cropEnableTest(int16_t passes, int16_t wait, int16_t index);
console::ActionCode cropInsideOutsideTest(int16_t passes, int16_t wait, int16_t index);
console::ActionCode cropWindowTest(int16_t passes, int16_t wait, int16_t index);

// The catalogue entry: the group menu over the three sub-tests.
console::ActionCode t08InputCroppingTest(int16_t passes, int16_t wait);

// The unit keeps no state between calls; offered for the harness's reset.
void resetT08State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t08Descriptor;

}  // namespace diagnostics
