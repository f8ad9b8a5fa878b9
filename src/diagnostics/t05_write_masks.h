// SPDX-License-Identifier: GPL-2.0-or-later
// T05: the card's video memory write masks (luma 0x07, chroma 0x08) and their common enable,
// bit 4 of 0x01. Demonstrations: the operator watches the picture while the masks sweep and the
// enable toggles; there is no verdict.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

// Bits cleared from bit 0 upwards, then set again from bit 0 upwards (0x00 twice).
inline constexpr int t05SweepValueCount = 18;
extern const uint8_t maskSweepValues[t05SweepValueCount];

// The sweep's title: " T0501 - Chroma Mask Test " at the start, built again by each sweep with
// Chroma or Luma and its step.
extern harness::StepTitle maskSweepTitle;

// Index 0 sweeps the chroma mask (0x08), 1 the luma mask (0x07), with the masks in force; the
// swept register is left at 0xFF, 0x01 gets its value back. Wait is not used.
console::ActionCode maskSweepTest(int16_t passes, int16_t wait, int16_t index);
// Both masks at 0x55 and the enable on and off, passes x 2 steps; 0x01, 0x07 and 0x08 are given
// back. Wait and index are not used.
console::ActionCode maskEnableTest(int16_t passes, int16_t wait, int16_t index);

// The catalogue entry: the group menu over the three entries. Esc in the sub-menu returns
// ActionExit, which ends the run.
console::ActionCode t05WriteMasksTest(int16_t passes, int16_t wait);

// The sweep's title buffer back to its first text.
void resetT05State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t05Descriptor;

}  // namespace diagnostics
