// SPDX-License-Identifier: GPL-2.0-or-later
// T17: resets the card on the operator's request and brings it back: registers 0x00-0x50 and the
// even mixer registers saved, the reset pulsed through the index port, the card enabled again as
// initialisation does, and the saved values written back.
#pragma once

#include <cstdint>

#include "card/registers.h"
#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

inline constexpr int t17MixerCopyCount = card::lastEvenMixerRegister / 2 + 1;  // 0x00, 0x02 .. 0x2E
static_assert(t17MixerCopyCount == 24);

console::ActionCode t17CardResetTest(int16_t passes, int16_t wait);

void resetT17State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t17Descriptor;

}  // namespace diagnostics
