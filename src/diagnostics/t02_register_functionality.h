// SPDX-License-Identifier: GPL-2.0-or-later
// T02: every read/write bit of the main registers stores what is written, and no register
// disturbs another: each byte value is written to all of them, then all are read back.
#pragma once

#include <cstdint>

#include "card/registers.h"
#include "console/action.h"
#include "harness/descriptor.h"
#include "harness/protocol.h"

namespace diagnostics {

// The registers swept and their read/write bits, in sweep order.
inline constexpr const card::RegisterMask* registerMaskTable = card::readWriteMasks;
inline constexpr int registerMaskCount = card::readWriteMaskCount;

extern harness::RetryCounter t02RetryCounter;

console::ActionCode t02RegisterFunctionalityTest(int16_t passes, int16_t wait);

void resetT02State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t02Descriptor;

}  // namespace diagnostics
