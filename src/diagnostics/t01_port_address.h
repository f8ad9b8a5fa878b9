// SPDX-License-Identifier: GPL-2.0-or-later
// T01: does a card answer at the configured port? Five parts probe the register file, the
// register access enable, the index port and the mixer pair.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"
#include "harness/protocol.h"

namespace diagnostics {

extern harness::RetryCounter t01RetryCounter;

console::ActionCode t01PortAddressTest(int16_t passes, int16_t wait);

void resetT01State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t01Descriptor;

}  // namespace diagnostics
