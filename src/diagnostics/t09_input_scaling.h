// SPDX-License-Identifier: GPL-2.0-or-later
// T09: the card's input scaler, its enable bits (3-2 of 0x21) and its two factors (0x2D for X,
// 0x2E for Y, with 0x2F always given 0x2E's value). Demonstrations without a verdict; acquisition
// is not frozen around the writes.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

// A factor in step k (0 to 9) of the scaling test: saved x (10 - k) / 10, truncated.
inline constexpr uint8_t t09ScaledFactor(uint8_t saved, int k) {
    return uint8_t(int(saved) * (10 - k) / 10);
}

// Scaling on and off in turn, always ten steps (all three arguments ignored); the banner is
// cleared after each step's wait. 0x21 is given back.
console::ActionCode scalingEnableTest(int16_t passes, int16_t wait, int16_t index);
// Both factors shrink from their saved values in ten steps, once a pass; the enable bits are
// left as they are. 0x2D, 0x2E and 0x2F (with 0x2E's value) are given back.
console::ActionCode scalingTest(int16_t passes, int16_t wait, int16_t index);

// The catalogue entry: the group menu over the two sub-tests.
console::ActionCode t09InputScalingTest(int16_t passes, int16_t wait);

// The unit keeps no state between calls; offered for the harness's reset.
void resetT09State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t09Descriptor;

}  // namespace diagnostics
