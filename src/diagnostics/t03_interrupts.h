// SPDX-License-Identifier: GPL-2.0-or-later
// T03: each of the card's four interrupt lines stays quiet unasked and fires on request.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"
#include "harness/protocol.h"

namespace diagnostics {

extern harness::RetryCounter t03RetryCounter;

console::ActionCode t03InterruptsTest(int16_t passes, int16_t wait);

void resetT03State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t03Descriptor;

}  // namespace diagnostics
