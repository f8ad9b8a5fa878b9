// SPDX-License-Identifier: GPL-2.0-or-later
// T16: four small service checks of the card, run from a group menu over a work area keyed to
// the card's video (colour key 5, magenta background): the port address the card reports, a
// live trace of four sync signals, the palette skew and the display interlace.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

inline constexpr uint8_t t16ColourKey = 5;          // magenta: the work area shows the video
inline constexpr uint8_t t16KeyedArea = 0x53;       // attribute with background colour 5

// Signal trace: four lines of 50 characters, a trace of 30 samples each.
inline constexpr int t16TraceLineCount = 4;
inline constexpr int t16TraceLineLength = 50;
inline constexpr int t16TraceFirst = 19;            // oldest sample
inline constexpr int t16TraceLast = 48;             // newest sample
inline constexpr uint8_t t16TraceHigh = 0xDF;       // upper half block
inline constexpr uint8_t t16TraceLow = 0xDC;        // lower half block
// Iterations of the busy delay after each sample.
inline constexpr uint32_t t16TraceDelayLoops = 0x4123;

console::ActionCode readPortAddressTest(int16_t passes, int16_t wait, int16_t index);  // T1601
console::ActionCode signalTraceTest(int16_t passes, int16_t wait, int16_t index);      // T1602
console::ActionCode paletteSkewTest(int16_t passes, int16_t wait, int16_t index);      // T1603
console::ActionCode interlaceTest(int16_t passes, int16_t wait, int16_t index);        // T1604

console::ActionCode t16MiscellaneousTest(int16_t passes, int16_t wait);

void resetT16State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t16Descriptor;

}  // namespace diagnostics
