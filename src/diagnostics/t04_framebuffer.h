// SPDX-License-Identifier: GPL-2.0-or-later
// T04: the card's video memory and the window decoding of register 0x06. The window moves to
// four megabytes in turn; at each the first 768 KB are written and read back with 0x55 and 0xAA
// through a 32 KB DOS buffer.
#pragma once

#include <cstdint>

#include "card/frame_buffer.h"
#include "console/action.h"
#include "harness/descriptor.h"
#include "harness/protocol.h"

namespace diagnostics {

inline constexpr uint16_t t04BufferParagraphs = 0x800;  // 32 KB
inline constexpr uint16_t t04BlockBytes = 0x8000;
inline constexpr int t04BlocksPerWindow = 24;           // 768 KB of each window
// Bits a pixel word stores; the rest read 0 whatever was written.
inline constexpr uint16_t t04CompareMask = 0xF0FE;

// Error bits of one block: 0 when good, 0x00FF when a block move failed, else the first word's
// differing stored bits. Fills the buffer with the pattern, moves it to the card and back.
uint16_t testBlock(card::FarAddress buffer, uint32_t cardAddress, uint16_t byteCount,
                   uint8_t pattern);

// The compare of a block as read back: the first word's differing stored bits against the
// pattern in both bytes, 0 when every word holds it (an odd last byte is no word).
uint16_t t04FirstDifference(const uint8_t* bytes, uint32_t byteCount, uint8_t pattern);

extern harness::RetryCounter t04RetryCounter;

console::ActionCode t04FramebufferTest(int16_t passes, int16_t wait);

void resetT04State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t04Descriptor;

}  // namespace diagnostics
