// SPDX-License-Identifier: GPL-2.0-or-later
// Where the program's static buffers sit in its own data segment (platform::Pc::dataSegment()).
// The BIOS block move and DOS-style callers need real segment:offset addresses, so these buffers
// live in the machine's conventional memory rather than in host objects. This is the one place
// that hands out offsets; add new buffers here.
//
//   0x0000-0x1FFF  card access layer
//       0x0000-0x002F  moveDescriptorTable: six 8-byte descriptors for the extended memory move
//       0x0030-0x0FFF  free for the card layer
//       0x1000-0x1FFF  fill line buffer: one 8-byte pixel group repeated 512 times
//   0x2000-0xFFFF  other program buffers
//       0x2000-0x2377  T15's colour band line (888 bytes, diagnostics/t15_input_source.h)
#pragma once

#include <cstdint>

namespace card {

inline constexpr uint16_t cardDataStart = 0x0000;
inline constexpr uint16_t cardDataEnd = 0x2000;  // exclusive: the first offset other units may use

inline constexpr uint16_t moveDescriptorTable = 0x0000;
inline constexpr uint16_t moveDescriptorTableSize = 48;

inline constexpr uint16_t fillLineBuffer = 0x1000;
inline constexpr uint16_t fillLineBufferSize = 0x1000;

static_assert(moveDescriptorTable + moveDescriptorTableSize <= fillLineBuffer);
static_assert(uint32_t(fillLineBuffer) + fillLineBufferSize <= cardDataEnd);

}  // namespace card
