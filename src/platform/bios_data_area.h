// SPDX-License-Identifier: GPL-2.0-or-later
// The BIOS data area at segment 0040: the offsets the program reads and the BIOS keeps.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint16_t kBiosDataSegment = 0x0040;

inline constexpr uint16_t kBiosVideoModeOffset = 0x0049;  // byte: current video mode
inline constexpr uint16_t kBiosColumnsOffset = 0x004A;    // word: text columns
inline constexpr uint16_t kBiosVideoPortOffset = 0x0063;  // word: CRT controller port, 0x3B4 or 0x3D4
// The timer tick count: an unsigned 32-bit count from midnight, 18.2 a second, in two words.
inline constexpr uint16_t kBiosTickLowOffset = 0x006C;
inline constexpr uint16_t kBiosTickHighOffset = 0x006E;
inline constexpr uint16_t kBiosMidnightOffset = 0x0070;  // byte: set when the tick count wrapped

inline constexpr uint32_t kTicksPerDay = 0x1800B0;  // the count goes back to 0 here

}  // namespace platform
