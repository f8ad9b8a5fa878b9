// SPDX-License-Identifier: GPL-2.0-or-later
// T06: the card raises its interrupt at the vertical sync of the incoming video, for the even and
// for the odd field. A group of two entries that run one sub-test: every pass waits for one fresh
// interrupt of the chosen field, with its own handler hooked on the configured line.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"
#include "harness/protocol.h"

namespace diagnostics {

// Set by the handler; cleared by the sub-test before each wait. Read from memory at every look.
extern volatile int16_t vsyncSeen;

// Shared by both entries of the group.
extern harness::RetryCounter t06RetryCounter;

// Field enables of register 0x09 handed to hookVsyncInterrupt.
inline constexpr uint8_t vsyncEvenField = 0x01;
inline constexpr uint8_t vsyncOddField = 0x02;

// A wait for one interrupt gives up after this many polls (flag test and keyboard status): about
// 131 ms on the machines, longer than two fields.
inline constexpr uint32_t vsyncPollLimit = 65536;

// Routes the card's interrupt to run::cardIrq, enables the field's interrupt in register 0x09,
// takes over the line's vector and unmasks the line. A line the card cannot use (0 among them,
// which would take over the timer's vector) is not hooked and nothing is touched.
void hookVsyncInterrupt(uint8_t fieldEnable);
// Both field enables off, the PIC mask byte back, then the vector back. Nothing when not hooked.
void unhookVsyncInterrupt();
// The interrupt service routine installed by hookVsyncInterrupt.
void vsyncInterruptHandler();

// The sub-test of both entries: index 0 the even field (T0601), 1 the odd field (T0602). wait has
// no use: a run without failure shows no result.
console::ActionCode vsyncInterruptTest(int16_t passes, int16_t wait, int16_t index);

// The catalogue entry: the group's sub-menu.
console::ActionCode t06VsyncInterruptsTest(int16_t passes, int16_t wait);

void resetT06State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t06Descriptor;

}  // namespace diagnostics
