// SPDX-License-Identifier: GPL-2.0-or-later
// T13: the display zoom through x1 and x2 in X and Y, each setting with the display origin that
// belongs to its factors, over a colour fill and live video.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

// The origin for each zoom field value (0: x1, 1: x2).
inline constexpr uint16_t zoomOriginsX[2] = {0x01FE, 0x0048};
inline constexpr uint16_t zoomOriginsY[2] = {0x01DD, 0x0004};

// The catalogue entry: passes runs through the four settings; wait has no use here.
console::ActionCode t13ZoomTest(int16_t passes, int16_t wait);

void resetT13State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t13Descriptor;

}  // namespace diagnostics
