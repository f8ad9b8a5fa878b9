// SPDX-License-Identifier: GPL-2.0-or-later
// The card's 1 MB frame buffer window in the 24-bit bus address space, reached with the BIOS
// extended memory block move (INT 15h AH=87h). One descriptor table in the data segment
// (card/data_segment.h) serves both directions; moves never nest.
#pragma once

#include <cstdint>

namespace card {

// A conventional-memory buffer as segment:offset.
struct FarAddress {
    uint16_t segment;
    uint16_t offset;
};

// Byte offsets inside moveDescriptorTable.
inline constexpr uint16_t sourceDescriptor = 0x10;
inline constexpr uint16_t destinationDescriptor = 0x18;
inline constexpr uint16_t descriptorLimit = 0;   // 2 bytes, little-endian
inline constexpr uint16_t descriptorBase = 2;    // 3 bytes, low first
inline constexpr uint16_t descriptorAccess = 5;  // access rights byte
inline constexpr uint8_t dataSegmentAccess = 0x93;  // present, writable data

// 20-bit linear address of segment:offset, wrapping at 1 MB.
uint32_t linearAddress(FarAddress buffer);

// Window base from register 0x06's value: its megabyte × 0x100000.
uint32_t frameBufferBase(uint8_t windowRegister);
// The same, reading register 0x06.
uint32_t frameBufferBase();

// byteCount bytes (an odd last byte is not moved) between a buffer and the 24-bit card address.
// 1 on success, 0 when the BIOS reports a failure (carry).
int16_t copyToCard(uint32_t cardAddress, FarAddress buffer, uint16_t byteCount);
int16_t copyFromCard(FarAddress buffer, uint32_t cardAddress, uint16_t byteCount);

void resetFrameBufferState();

}  // namespace card
