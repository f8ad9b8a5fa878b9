// SPDX-License-Identifier: GPL-2.0-or-later
// T12: the display origin walked over an 8 x 8 grid, 16 pixels a step, over a frame buffer that
// holds a colour fill and the video acquired at one fixed address.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

// The catalogue entry: passes complete sweeps of the grid; wait has no use here.
console::ActionCode t12XyPanningTest(int16_t passes, int16_t wait);

void resetT12State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t12Descriptor;

}  // namespace diagnostics
