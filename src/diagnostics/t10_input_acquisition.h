// SPDX-License-Identifier: GPL-2.0-or-later
// T10: the acquisition address. The frame buffer is filled with one colour, both input scale
// factors set to 0x0A, and the address then walks a 4 x 4 grid of positions, one shown on the
// banner at a time, for the operator to judge on the video output.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

// The catalogue entry; wait has no use here.
console::ActionCode t10InputAcquisitionTest(int16_t passes, int16_t wait);

void resetT10State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t10Descriptor;

}  // namespace diagnostics
