// SPDX-License-Identifier: GPL-2.0-or-later
// BIOS keyboard codes as INT 16h returns them: scan code in the high byte, character in the low
// byte (US layout). The program compares with them; the machines put them into the BIOS buffer.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint16_t KeyEsc = 0x011B;
inline constexpr uint16_t KeyBackspace = 0x0E08;
inline constexpr uint16_t KeyTab = 0x0F09;
inline constexpr uint16_t KeyEnter = 0x1C0D;
inline constexpr uint16_t KeySpace = 0x3920;
inline constexpr uint16_t KeyF1 = 0x3B00;
inline constexpr uint16_t KeyF2 = 0x3C00;
inline constexpr uint16_t KeyF3 = 0x3D00;
inline constexpr uint16_t KeyF4 = 0x3E00;
inline constexpr uint16_t KeyHome = 0x4700;
inline constexpr uint16_t KeyUp = 0x4800;
inline constexpr uint16_t KeyPgUp = 0x4900;
inline constexpr uint16_t KeyLeft = 0x4B00;
inline constexpr uint16_t KeyRight = 0x4D00;
inline constexpr uint16_t KeyEnd = 0x4F00;
inline constexpr uint16_t KeyDown = 0x5000;
inline constexpr uint16_t KeyPgDn = 0x5100;

}  // namespace platform
