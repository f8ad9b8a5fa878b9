// SPDX-License-Identifier: GPL-2.0-or-later
// T07: the card's control of acquisition on register 0x20. Two sub-tests alternate ten times
// between live and frozen video: a plain freeze request, and a single-frame capture that
// freezes by itself. Each verifying step waits for the card to report the freeze.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"
#include "harness/protocol.h"

namespace diagnostics {

// Register 0x20 reads before a verifying step gives up on the freeze.
inline constexpr uint32_t t07FreezeWaitReads = uint32_t(1) << 24;
inline constexpr int16_t t07StepCount = 10;

extern harness::RetryCounter t0701RetryCounter;
extern harness::RetryCounter t0702RetryCounter;

// The freeze wait: 0 when bit 0 of register 0x20 read 0 or a key waits (left in the buffer),
// 1 when every read still showed live video.
int16_t waitForFreeze(uint32_t reads = t07FreezeWaitReads);

// Sub-tests; both ignore their arguments (ten steps each run).
console::ActionCode freezeUnfreezeTest(int16_t passes, int16_t wait, int16_t index);
console::ActionCode singleFrameCaptureTest(int16_t passes, int16_t wait, int16_t index);

// The catalogue entry: the group menu over the two sub-tests.
console::ActionCode t07FreezeControlTest(int16_t passes, int16_t wait);

void resetT07State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t07Descriptor;

}  // namespace diagnostics
